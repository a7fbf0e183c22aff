/*
 * Builds DLMS client requests for the SPODES meter tests and reads their answers. associate opens
 * the test link and authenticates at one of three levels chosen by client address. get, set and
 * action then send APDUs with invoke byte 0xC1 over that link and return the result code and the
 * decoded value. wait reuses the link, client address and PDU size that associate saved to
 * associate again when moving the clock would end the association. The free helpers encode
 * date-times and the selective-access parameters that get takes.
 */
#include "spodes_test_support.h"

#include <openssl/evp.h>

namespace kel::sim::test {

namespace {

// Encrypts one 16-byte block with AES-128-ECB and no padding. The buffer is made 32 bytes for the
// cipher call and cut back to the one 16-byte block. Both HLS passes use it: the reply to the
// server challenge and the check on the server's reply.
Bytes aesEcb(const Bytes& key, const uint8_t* block) {
  Bytes out(32);
  int n = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, out.data(), &n, block, 16);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(16);
  return out;
}

// Attribute or method descriptor: class id high byte first, then the logical-name bytes, then the
// index. Class 15 starts 00 0F.
Bytes descriptor(uint16_t classId, const dlms::Obis& ln, uint8_t index) {
  Bytes out = {static_cast<uint8_t>(classId >> 8), static_cast<uint8_t>(classId)};
  out.insert(out.end(), ln.begin(), ln.end());
  out.push_back(index);
  return out;
}

}  // namespace

Bytes encoded(const dlms::Value& value) { return dlms::encode(value); }

dlms::Value dateTimeValue(int64_t localSeconds, int16_t deviation, uint8_t status) {
  uint8_t b[12];
  dlms::dateTimeFromSeconds(b, localSeconds, deviation, status);
  return dlms::Value::octetString(Bytes(b, b + 12));
}

// Returns -1 for anything but 12 bytes. Deviation and status are not read, so the result is local
// seconds.
int64_t secondsOf(const dlms::Value& dateTime) {
  if (dateTime.bytes.size() != 12) return -1;
  dlms::DateTimeFields f = dlms::getDateTime(dateTime.bytes.data());
  return dlms::civilToSeconds(f.year, f.month, f.day, f.hour, f.minute, f.second);
}

// The fixed prefix comes first. Each bound then follows as tag, length and 12 date-time bytes: a
// negative bound takes default fields, any other bound its seconds at deviation -180 with status
// 0xFF.
Bytes rangeAccess(int64_t from, int64_t to) {
  Bytes a = hex("01 02 04 02 04 12 00 08 09 06 00 00 01 00 00 FF 0F 02 12 00 00");
  for (int64_t t : {from, to}) {
    uint8_t b[12];
    if (t < 0) {
      dlms::DateTimeFields none;
      dlms::putDateTime(b, none);
    } else {
      dlms::dateTimeFromSeconds(b, t, -180, 0xFF);
    }
    a.push_back(0x09);
    a.push_back(0x0C);
    a.insert(a.end(), b, b + 12);
  }
  a.push_back(0x01);
  a.push_back(0x00);  // every column
  return a;
}

Bytes entryAccess(uint32_t from, uint32_t to, uint16_t fromColumn, uint16_t toColumn) {
  dlms::Value v = dlms::Value::structure({dlms::Value::doubleLongUnsigned(from), dlms::Value::doubleLongUnsigned(to),
                                          dlms::Value::longUnsigned(fromColumn), dlms::Value::longUnsigned(toColumn)});
  // Selector 2, followed by the encoded structure of the four unsigned fields.
  return concat({0x02}, dlms::encode(v));
}

int SpodesFixture::associate(uint8_t clientAddress, uint16_t pdu) {
  client = clientAddress;
  maxPdu = pdu;
  link = std::make_unique<TestLink>(*this, clientAddress);
  // The connect must answer with control 0x73, otherwise -1 is returned before any AARQ is sent.
  if (link->connect(2048, 2048).control != 0x73) return -1;
  // Client 16 sends no authentication value and 32 sends the fixed password. Any other client uses
  // mechanism 2 with a fixed 16-byte client challenge.
  if (clientAddress == 16) return aareResult(link->exchange(aarq(0, {}, pdu)));
  const Bytes password = {'1', '2', '3', '4', '5', '6', '7', '8'};
  if (clientAddress == 32) return aareResult(link->exchange(aarq(1, password, pdu)));
  const Bytes challenge = {'S', 'P', 'O', 'D', 'E', 'S', 'c', 'l', 'i', 'e', 'n', 't', 'C', 'h', 'a', 'l'};
  Bytes aare = link->exchange(aarq(2, challenge, pdu));
  if (aareResult(aare) != 0) return aareResult(aare);
  // Pass 3: the AARE challenge must be 16 bytes, otherwise -2. The reply is that challenge
  // encrypted with the client's configured secret, sent as method 1 of the class-15 object.
  const dlms::ClientConfig* cfg = server->state().client(clientAddress);
  Bytes secret(cfg->secret.begin(), cfg->secret.end());
  Bytes serverChallenge = aareChallenge(aare);
  if (serverChallenge.size() != 16) return -2;
  Bytes reply = aesEcb(secret, serverChallenge.data());
  Result r = action(15, dlms::obis(0, 0, 40, 0, 0, 255), 1, dlms::Value::octetString(reply));
  // Pass 4: the server's return value must equal the client challenge encrypted with the same
  // secret, otherwise -3.
  if (r.code != 0 || r.value.bytes != aesEcb(secret, challenge.data())) return -3;
  return 0;
}

void SpodesFixture::wait(int64_t ms) {
  now += ms;
  const dlms::Association* a = server->association(client);
  // Associates again with the saved client and PDU size when the server has no association for the
  // client, the association is not associated, or the link is down. Nothing happens before the
  // first associate, while link is empty.
  if (link && (a == nullptr || a->status != dlms::Association::kAssociated || !server->linkConnected())) {
    associate(client, maxPdu);
  } else if (link && server->state().inactivityMs > 0 && ms > server->state().inactivityMs / 2) {
    associate(client, maxPdu);
  }
}

Result SpodesFixture::get(uint16_t classId, const dlms::Obis& ln, uint8_t attribute, const Bytes& access) {
  Result result;
  Bytes response = link->exchange(getRequest(classId, ln, attribute, 0xC1, access));
  Bytes data;
  // Normal response: byte 3 chooses between an access result in byte 4 and data from byte 4 on.
  if (response.size() >= 5 && response[0] == 0xC4 && response[1] == 0x01) {
    if (response[3] == 0x01) {
      result.code = response[4];
      return result;
    }
    data.assign(response.begin() + 4, response.end());
  } else {
    // Block response: the last-block flag, then a 32-bit block number that must count up from 1,
    // then a choice byte. A non-zero choice carries the result code; zero carries a length and the
    // raw bytes. Any mismatch returns code 0xFF.
    for (uint32_t expected = 1;; ++expected) {
      if (response.size() < 10 || response[0] != 0xC4 || response[1] != 0x02) return result;
      dlms::Reader r(response.data() + 3, response.size() - 3);
      const bool last = r.byte() != 0;
      if (r.u32() != expected) return result;
      if (r.byte() != 0) {
        result.code = r.byte();
        return result;
      }
      size_t n = r.length();
      const uint8_t* raw = r.take(n);
      if (raw == nullptr) return result;
      data.insert(data.end(), raw, raw + n);
      if (last) break;
      // GET-Request-Next repeats the block number just received, high byte first.
      response = link->exchange({0xC0, 0x02, 0xC1, static_cast<uint8_t>(expected >> 24),
                                 static_cast<uint8_t>(expected >> 16), static_cast<uint8_t>(expected >> 8),
                                 static_cast<uint8_t>(expected)});
    }
  }
  // The code stays 0xFF unless the joined data decode into one value.
  if (dlms::decode(data, result.value)) result.code = 0;
  return result;
}

uint8_t SpodesFixture::set(uint16_t classId, const dlms::Obis& ln, uint8_t attribute, const dlms::Value& value) {
  // SET-Request-Normal with selective access absent, followed by the encoded value.
  Bytes request = concat(concat({0xC1, 0x01, 0xC1}, descriptor(classId, ln, attribute)), {0x00});
  Bytes response = link->exchange(concat(request, dlms::encode(value)));
  // Only a 4-byte normal set response counts, and its last byte is the result. Anything else gives
  // 0xFF.
  if (response.size() != 4 || response[0] != 0xC5 || response[1] != 0x01) return 0xFF;
  return response[3];
}

Result SpodesFixture::action(uint16_t classId, const dlms::Obis& ln, uint8_t method, const dlms::Value* parameter) {
  Result result;
  // The parameter flag is 0 on its own, or 1 followed by the encoded parameter.
  Bytes request = concat({0xC3, 0x01, 0xC1}, descriptor(classId, ln, method));
  if (parameter == nullptr) {
    request.push_back(0x00);
  } else {
    request.push_back(0x01);
    request = concat(request, dlms::encode(*parameter));
  }
  Bytes response = link->exchange(request);
  if (response.size() < 5 || response[0] != 0xC7 || response[1] != 0x01) return result;
  result.code = response[3];
  // Return parameters are decoded only when byte 4 flags them and byte 5 is the data choice. A
  // failed decode keeps the code and leaves the value empty.
  if (response[4] == 0x01 && response.size() > 6 && response[5] == 0x00) {
    dlms::Value v;
    if (dlms::decode(Bytes(response.begin() + 6, response.end()), v)) result.value = v;
  }
  return result;
}

}  // namespace kel::sim::test
