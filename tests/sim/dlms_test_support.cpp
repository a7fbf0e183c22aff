/*
 * Helpers the DLMS simulator tests share for building and reading wire bytes. hex and toHex turn
 * spaced hex text into bytes and back, concat joins buffers, and parseFrames splits an HDLC byte
 * stream into frames with their address, control, information field and checksum result. TestLink
 * builds client frames in its configured address form and keeps the send and receive sequence
 * numbers. connect negotiates sizes and windows and resets those numbers. exchange segments an
 * APDU window by window and gathers the segmented response, acknowledging each window with RR.
 * aarq and getRequest assemble request APDUs, and the aare helpers pull single fields out of an
 * AARE.
 */
#include "dlms_test_support.h"

#include <cstdio>

namespace kel::sim::test {

// Characters other than hex digits are skipped, so spaces may separate bytes. Two digits make a
// byte, high nibble first, and a lone trailing digit is dropped.
Bytes hex(const std::string& text) {
  Bytes out;
  int high = -1;
  for (char c : text) {
    int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

std::string toHex(const Bytes& bytes) {
  std::string s;
  // Four bytes hold two digits, the space and the terminating NUL; the last trailing space is
  // removed below.
  char b[4];
  for (uint8_t x : bytes) {
    std::snprintf(b, sizeof(b), "%02X ", x);
    s += b;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Each frame starts at a 0x7E flag, and runs of flags or bytes before a flag are skipped. The
// closing flag is left in place so it can open the next frame.
std::vector<HdlcFrame> parseFrames(const Bytes& stream) {
  std::vector<HdlcFrame> frames;
  size_t pos = 0;
  while (pos < stream.size()) {
    while (pos < stream.size() && stream[pos] != 0x7E) ++pos;
    while (pos + 1 < stream.size() && stream[pos + 1] == 0x7E) ++pos;
    // At least the flag and the two format bytes must be present.
    if (pos + 3 > stream.size()) break;
    const uint8_t* f = stream.data() + pos + 1;
    // The length is the low 3 bits of the first format byte and all of the second. It counts from
    // the format bytes to the FCS and excludes both flags.
    size_t length = ((f[0] & 7u) << 8) | f[1];
    // Parsing stops unless the closing flag at f[length] lies inside the stream.
    if (pos + 1 + length >= stream.size()) break;
    HdlcFrame frame;
    frame.segmented = (f[0] & 0x08) != 0;
    frame.client = f[2];
    size_t i = 3;
    while (i < length && !(f[i] & 1)) frame.source.push_back(f[i++]);
    frame.source.push_back(f[i++]);
    frame.control = f[i++];
    // The HCS covers format, addresses and control and is stored low byte first.
    uint16_t hcs = dlms::fcs16(f, i);
    bool ok = f[i] == (hcs & 0xFF) && f[i + 1] == (hcs >> 8);
    i += 2;
    // Only frames longer than the header carry information, followed by an FCS over everything
    // before it.
    if (length > i) {
      uint16_t fcs = dlms::fcs16(f, length - 2);
      ok = ok && f[length - 2] == (fcs & 0xFF) && f[length - 1] == (fcs >> 8);
      frame.info.assign(f + i, f + length - 2);
    }
    frame.valid = ok && f[length] == 0x7E;
    frames.push_back(frame);
    // Moves to the closing flag, which the next round may reuse as an opening flag.
    pos += 1 + length;
  }
  return frames;
}

// The server address is written in size_ bytes, each value shifted left one bit, with the last
// byte's low bit set to end it. For example, upper 1 alone is 03, and upper 1 with lower 17 is 02
// 23.
Bytes TestLink::frame(uint8_t control, const Bytes& info, bool segmented) const {
  Bytes address;
  if (size_ == 1) {
    address = {static_cast<uint8_t>((upper_ << 1) | 1)};
  } else if (size_ == 2) {
    address = {static_cast<uint8_t>(upper_ << 1), static_cast<uint8_t>((lower_ << 1) | 1)};
  } else {
    address = {static_cast<uint8_t>((upper_ >> 7) << 1), static_cast<uint8_t>(upper_ << 1),
               static_cast<uint8_t>((lower_ >> 7) << 1), static_cast<uint8_t>((lower_ << 1) | 1)};
  }
  Bytes f = {0, 0};
  f.insert(f.end(), address.begin(), address.end());
  f.push_back(static_cast<uint8_t>((client_ << 1) | 1));
  f.push_back(control);
  // Length counts format bytes, addresses, client, control and HCS, plus the information and FCS
  // when present. A SNRM with a two-byte address is 2+2+1+1+2 = 8.
  size_t length = f.size() + 2 + (info.empty() ? 0 : info.size() + 2);
  // Bit 0x08 marks that more segments follow, and the top three length bits go in the low bits.
  f[0] = static_cast<uint8_t>(0xA0 | (segmented ? 0x08 : 0) | ((length >> 8) & 7));
  f[1] = static_cast<uint8_t>(length);
  // The HCS is computed over the header so far, and the FCS over header, HCS and information.
  uint16_t hcs = dlms::fcs16(f.data(), f.size());
  f.push_back(static_cast<uint8_t>(hcs));
  f.push_back(static_cast<uint8_t>(hcs >> 8));
  if (!info.empty()) {
    f.insert(f.end(), info.begin(), info.end());
    uint16_t fcs = dlms::fcs16(f.data(), f.size());
    f.push_back(static_cast<uint8_t>(fcs));
    f.push_back(static_cast<uint8_t>(fcs >> 8));
  }
  Bytes out = {0x7E};
  out.insert(out.end(), f.begin(), f.end());
  out.push_back(0x7E);
  return out;
}

// Sends SNRM, with a parameter group when asked, and reads the negotiated values back from the UA.
HdlcFrame TestLink::connect(uint16_t txProposal, uint16_t rxProposal, uint8_t winTx, uint8_t winRx, bool parameters) {
  Bytes info;
  if (parameters) {
    Bytes group;
    auto put = [&](uint8_t id, uint32_t v, int width) {
      group.push_back(id);
      group.push_back(static_cast<uint8_t>(width));
      for (int i = width - 1; i >= 0; --i) group.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    // Information sizes take one byte up to 255 and two above, and the windows are written in four
    // bytes.
    put(0x05, txProposal, txProposal > 255 ? 2 : 1);
    put(0x06, rxProposal, rxProposal > 255 ? 2 : 1);
    put(0x07, winTx, 4);
    put(0x08, winRx, 4);
    // 81 80 and the group length head the parameter field, as in the UA the negotiation test
    // expects.
    info = {0x81, 0x80, static_cast<uint8_t>(group.size())};
    info.insert(info.end(), group.begin(), group.end());
  }
  auto frames = parseFrames(f_.send(frame(0x93, info)));
  // SNRM restarts both sequence counters at 0.
  vs = vr = 0;
  // A missing or doubled answer yields a default frame, which the tests read as not answered.
  if (frames.size() != 1) return {};
  // Negotiated values from the UA.
  const Bytes& p = frames[0].info;
  // Parsing skips the 3-byte head and walks id, length and value. The UA's values are the
  // server's, so its transmit size (05) is this client's receive limit and its receive size (06)
  // the client's transmit limit, and the same holds for the windows.
  for (size_t i = 3; i + 1 < p.size();) {
    uint8_t id = p[i], len = p[i + 1];
    uint32_t v = 0;
    // The bound on k keeps a value that claims more bytes than remain from reading past the field.
    for (uint8_t k = 0; k < len && i + 2 + k < p.size(); ++k) v = (v << 8) | p[i + 2 + k];
    if (id == 0x05) maxInfoRx = static_cast<uint16_t>(v);
    if (id == 0x06) maxInfoTx = static_cast<uint16_t>(v);
    if (id == 0x07) windowRx = static_cast<uint8_t>(v);
    if (id == 0x08) windowTx = static_cast<uint8_t>(v);
    i += 2 + len;
  }
  return frames[0];
}

HdlcFrame TestLink::disconnect() {
  auto frames = parseFrames(f_.send(frame(0x53)));
  return frames.size() == 1 ? frames[0] : HdlcFrame{};
}

// Prefixes the E6 E6 00 LLC header and sends the message in windows. For example, 1508 bytes at
// maxInfoTx 128 and windowTx 3 make 12 frames in four windows, each closed by the poll bit.
Bytes TestLink::exchange(const Bytes& apdu) {
  frames_.clear();
  Bytes message = {0xE6, 0xE6, 0x00};
  message.insert(message.end(), apdu.begin(), apdu.end());
  // Send in segments of maxInfoTx, windowTx frames per transmission, the poll bit on the last.
  size_t offset = 0;
  Bytes answer;
  while (offset < message.size()) {
    Bytes transmission;
    for (uint8_t k = 0; k < windowTx && offset < message.size(); ++k) {
      size_t n = std::min<size_t>(maxInfoTx, message.size() - offset);
      // All segments but the last carry the segmentation bit, and the poll bit also closes a full
      // window.
      bool last = offset + n == message.size();
      bool poll = last || k + 1 == windowTx;
      uint8_t control = static_cast<uint8_t>((vr << 5) | (vs << 1) | (poll ? 0x10 : 0));
      Bytes frameBytes = frame(control, Bytes(message.begin() + offset, message.begin() + offset + n), !last);
      transmission.insert(transmission.end(), frameBytes.begin(), frameBytes.end());
      vs = (vs + 1) & 7;
      offset += n;
    }
    answer = f_.send(transmission);
    // After a window that is not the last, the server must acknowledge with RR naming the next
    // V(S).
    if (offset < message.size()) {
      auto frames = parseFrames(answer);
      EXPECT_EQ(frames.size(), 1u);
      if (frames.size() != 1 || frames[0].control != static_cast<uint8_t>((vs << 5) | 0x11)) {
        ADD_FAILURE() << "expected RR(" << int(vs) << ") after a window, got " << toHex(answer);
        return {};
      }
    }
  }
  // Collect the response, acknowledging each window with RR.
  Bytes response;
  // The guard bounds the loop, so a server that keeps sending segmented frames cannot hang the
  // test.
  for (int guard = 0; guard < 100000; ++guard) {
    auto frames = parseFrames(answer);
    if (frames.empty()) {
      ADD_FAILURE() << "no answer";
      return {};
    }
    bool more = false;
    for (const auto& fr : frames) {
      frames_.push_back(fr);
      EXPECT_TRUE(fr.valid);
      // An I-frame has a clear low bit in its control byte, so anything else here means the answer
      // was not an information frame.
      if (fr.control & 1) {
        ADD_FAILURE() << "unexpected control " << int(fr.control);
        return {};
      }
      EXPECT_EQ((fr.control >> 1) & 7, vr) << "N(S)";
      vr = (vr + 1) & 7;
      EXPECT_LE(fr.info.size(), maxInfoRx);
      response.insert(response.end(), fr.info.begin(), fr.info.end());
      // The segmentation bit of the last frame decides whether another RR poll is needed.
      more = fr.segmented;
    }
    if (!more) break;
    EXPECT_TRUE(frames.back().control & 0x10) << "window ends with the final bit";
    answer = f_.send(frame(static_cast<uint8_t>((vr << 5) | 0x11)));
  }
  // Answers carry the E6 E7 00 LLC header, which is removed before returning.
  if (response.size() < 3 || response[0] != 0xE6 || response[1] != 0xE7 || response[2] != 0x00) {
    ADD_FAILURE() << "LLC header missing: " << toHex(response);
    return {};
  }
  return Bytes(response.begin() + 3, response.end());
}

// Builds an AARQ as tag 0x60 with a one-byte length. Its elements come in this order: application
// context, optional calling title, optional mechanism and authentication value, then user
// information.
Bytes aarq(uint8_t mechanism, const Bytes& auth, uint16_t maxPdu, uint32_t conformance, uint8_t context,
           const Bytes& callingTitle, const Bytes& userInformation) {
  Bytes body = {0xA1, 0x09, 0x06, 0x07, 0x60, 0x85, 0x74, 0x05, 0x08, 0x01, context};
  if (!callingTitle.empty()) {
    body.insert(body.end(), {0xA6, 0x0A, 0x04, 0x08});
    body.insert(body.end(), callingTitle.begin(), callingTitle.end());
  }
  // Mechanism 0 leaves out the authentication elements. Otherwise the value is wrapped as an
  // element of auth.size() + 2 bytes holding 80, the length and the bytes.
  if (mechanism != 0) {
    body.insert(body.end(), {0x8A, 0x02, 0x07, 0x80, 0x8B, 0x07, 0x60, 0x85, 0x74, 0x05, 0x08, 0x02, mechanism});
    body.push_back(0xAC);
    body.push_back(static_cast<uint8_t>(auth.size() + 2));
    body.push_back(0x80);
    body.push_back(static_cast<uint8_t>(auth.size()));
    body.insert(body.end(), auth.begin(), auth.end());
  }
  // A caller's userInformation replaces the generated initiate request, whose conformance is
  // written as three bytes and maxPdu as two, both big-endian.
  Bytes initiate = userInformation;
  if (initiate.empty()) {
    initiate = {0x01, 0x00, 0x00, 0x00, 0x06, 0x5F, 0x1F, 0x04, 0x00, static_cast<uint8_t>(conformance >> 16),
                static_cast<uint8_t>(conformance >> 8), static_cast<uint8_t>(conformance),
                static_cast<uint8_t>(maxPdu >> 8), static_cast<uint8_t>(maxPdu)};
  }
  body.push_back(0xBE);
  body.push_back(static_cast<uint8_t>(initiate.size() + 2));
  body.push_back(0x04);
  body.push_back(static_cast<uint8_t>(initiate.size()));
  body.insert(body.end(), initiate.begin(), initiate.end());
  Bytes out = {0x60, static_cast<uint8_t>(body.size())};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Writes 0xC0 0x01, the invoke byte, the class id, the logical name and the attribute. The access
// flag follows as 00, or as 01 with the caller's access bytes. The segmentation test strips the
// first three bytes to reuse the rest as a list item.
Bytes getRequest(uint16_t classId, const dlms::Obis& ln, uint8_t attribute, uint8_t invoke, const Bytes& access) {
  Bytes out = {0xC0, 0x01, invoke, static_cast<uint8_t>(classId >> 8), static_cast<uint8_t>(classId)};
  out.insert(out.end(), ln.begin(), ln.end());
  out.push_back(attribute);
  if (access.empty()) {
    out.push_back(0x00);
  } else {
    out.push_back(0x01);
    out.insert(out.end(), access.begin(), access.end());
  }
  return out;
}

namespace {
// Walks the top-level elements of an AARE after its tag and length, which is one byte or 0x81 then
// one byte. It returns the payload of the first element with the given tag. Each element length is
// read as one byte, and an element running past the end gives nullptr.
const uint8_t* findElement(const Bytes& aare, uint8_t tag, size_t& length) {
  if (aare.size() < 2 || aare[0] != 0x61) return nullptr;
  size_t pos = aare[1] == 0x81 ? 3 : 2;
  while (pos + 2 <= aare.size()) {
    uint8_t t = aare[pos];
    size_t n = aare[pos + 1];
    if (pos + 2 + n > aare.size()) return nullptr;
    if (t == tag) {
      length = n;
      return aare.data() + pos + 2;
    }
    pos += 2 + n;
  }
  return nullptr;
}
}  // namespace

int aareResult(const Bytes& aare) {
  size_t n = 0;
  const uint8_t* p = findElement(aare, 0xA2, n);
  // The result element must be 3 bytes long, and its last byte is the value; -1 means absent.
  return p != nullptr && n == 3 ? p[2] : -1;
}

int aareDiagnostic(const Bytes& aare) {
  size_t n = 0;
  const uint8_t* p = findElement(aare, 0xA3, n);
  // The diagnostic is read from the fifth byte of a 5-byte element.
  return p != nullptr && n == 5 ? p[4] : -1;
}

Bytes aareChallenge(const Bytes& aare) {
  size_t n = 0;
  const uint8_t* p = findElement(aare, 0xAA, n);
  // The first two payload bytes are an inner header and the challenge is the rest; it is empty
  // when missing.
  if (p == nullptr || n < 2) return {};
  return Bytes(p + 2, p + n);
}

}  // namespace kel::sim::test
