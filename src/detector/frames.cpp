// Probe frames of the detector and the checks of the answers. Every frame goes out between two flags,
// built one byte into the buffer so the opening flag fits before it:
//
//   7E | A0 len | 02 (lower shl 1)|1 | (client shl 1)|1 | control | HCS | [information | FCS] | 7E
//
//   DISC  control 53, no information               SNRM  control 93, link parameters
//   AARQ  I-frame, LN context, no authentication   GET   I-frame, 1 / 0.0.42.0.0.255 / 2
//
// Answers come back with the client as a one-byte destination and the server as a two-byte source.
// HCS and FCS are the FCS-16 of IEC 62056-46, least significant byte first.
#include <cstring>

#include "detector/frames.h"
#include "dlms/stack/link.h"

namespace kel::detector {

namespace {

using kel::dlms::stack::hdlc_crc16;

constexpr uint16_t kGoodResidue = 0x0F47;
constexpr size_t kHeaderLength = 8;  // format, destination (2), source, control, HCS

// SNRM information field: maximum information field 255 both ways, windows of 1.
constexpr uint8_t kSnrmInfo[] = {0x81, 0x80, 0x12, 0x05, 0x01, 0xFF, 0x06, 0x01, 0xFF, 0x07, 0x04, 0x00,
                                 0x00, 0x00, 0x01, 0x08, 0x04, 0x00, 0x00, 0x00, 0x01};
// LLC header and AARQ: logical-name referencing, no authentication, conformance 0xFFFFFF, PDU 256.
constexpr uint8_t kAarqInfo[] = {0xE6, 0xE6, 0x00, 0x60, 0x21, 0x80, 0x02, 0x02, 0x84, 0xA1, 0x09, 0x06, 0x07,
                                 0x60, 0x85, 0x74, 0x05, 0x08, 0x01, 0x01, 0xBE, 0x10, 0x04, 0x0E, 0x01, 0x00,
                                 0x00, 0x00, 0x06, 0x5F, 0x1F, 0x04, 0x00, 0xFF, 0xFF, 0xFF, 0x01, 0x00};
// LLC header and get-request-normal, invoke id 0x81: class 1, 0.0.42.0.0.255, attribute 2.
constexpr uint8_t kGetNameInfo[] = {0xE6, 0xE6, 0x00, 0xC0, 0x01, 0x81, 0x00, 0x01,
                                    0x00, 0x00, 0x2A, 0x00, 0x00, 0xFF, 0x02, 0x00};
// LLC header and get-response-normal with the same invoke id and data.
constexpr uint8_t kGetAnswerStart[] = {0xE6, 0xE7, 0x00, 0xC4, 0x01, 0x81, 0x00};
constexpr uint8_t kOctetString = 0x09;

constexpr uint16_t frameLength(size_t information) {
  return static_cast<uint16_t>(kHeaderLength + (information > 0 ? information + 2 : 0));
}

// Header bytes other than the control field's sequence counters: format, destination, source.
void putAddresses(Kel_MeterDetector& record, uint16_t length, uint8_t address, uint8_t client) {
  w2buff(record.Buffer + 1, static_cast<uint16_t>(0xA000 | length));
  record.Buffer[3] = 0x02;  // upper address 1
  record.Buffer[4] = static_cast<uint8_t>(address << 1 | 1);
  record.Buffer[5] = static_cast<uint8_t>(client << 1 | 1);
}

void putHcs(Kel_MeterDetector& record) {
  Kel_MeterDetector_word2buff(record.Buffer + 7, hdlc_crc16(record.Buffer + 1, 6));
}

// Information field after the header, its FCS, both flags and the count.
void finish(Kel_MeterDetector& record, const uint8_t* information, size_t informationLength) {
  const uint16_t length = frameLength(informationLength);
  if (informationLength > 0) {
    memcpy(record.Buffer + 1 + kHeaderLength, information, informationLength);
    Kel_MeterDetector_word2buff(record.Buffer + 1 + length - 2, hdlc_crc16(record.Buffer + 1, length - 2u));
  }
  record.Buffer[0] = kFlag;
  record.Buffer[1 + length] = kFlag;
  record.Count = static_cast<uint16_t>(length + 2);
}

void iFrameMake(Kel_MeterDetector& record, uint8_t address, const uint8_t* information, size_t length) {
  Kel_MeterDetector_make_i_header(&record, address, kPublicClient, frameLength(length));
  finish(record, information, length);
}

}  // namespace

void w2buff(uint8_t* buffer, uint16_t value) {
  buffer[0] = static_cast<uint8_t>(value >> 8);
  buffer[1] = static_cast<uint8_t>(value);
}

uint16_t buff2w(const uint8_t* buffer) { return static_cast<uint16_t>(buffer[0] << 8 | buffer[1]); }

void aarqMake(Kel_MeterDetector& record, uint8_t address) {
  iFrameMake(record, address, kAarqInfo, sizeof kAarqInfo);
}

void getNameMake(Kel_MeterDetector& record, uint8_t address) {
  iFrameMake(record, address, kGetNameInfo, sizeof kGetNameInfo);
}

bool meter_rx_frame_ready(Kel_MeterDetector& record) {
  uint8_t* const b = record.Buffer;
  size_t lead = 0;
  while (lead < record.Count && b[lead] == kFlag) ++lead;
  if (lead > 0) {
    memmove(b, b + lead, record.Count - lead);
    record.Count = static_cast<uint16_t>(record.Count - lead);
  }
  const size_t count = record.Count;
  if (count < kHeaderLength + 1 || b[count - 1] != kFlag || (b[0] & 0xF0) != 0xA0) return false;
  const uint16_t length = static_cast<uint16_t>(buff2w(b) & 0x07FF);
  if (length != count - 1) return false;
  const uint8_t destination = b[2];
  if ((destination & 1) == 0 || destination < 2 || destination == 0xFF) return false;
  if ((b[3] & 1) != 0 || (b[4] & 1) == 0) return false;
  if (hdlc_crc16(b, kHeaderLength) != kGoodResidue || hdlc_crc16(b, length) != kGoodResidue) return false;
  record.RxLength = length;
  record.RxSegmented = static_cast<uint8_t>((b[0] >> 3) & 1);
  record.RxControl = b[5];
  return true;
}

const uint8_t* nameInGetAnswer(const Kel_MeterDetector& record) {
  if (record.RxLength < kHeaderLength + 2) return nullptr;
  const uint8_t* info = record.Buffer + kHeaderLength;
  const size_t infoLength = record.RxLength - kHeaderLength - 2u;
  constexpr size_t kStart = sizeof kGetAnswerStart;
  if (infoLength < kStart + 2 || memcmp(info, kGetAnswerStart, kStart) != 0 || info[kStart] != kOctetString) {
    return nullptr;
  }
  const uint8_t* name = info + kStart + 1;
  if (name[0] < kNameMin || name[0] > kNameMax || infoLength < kStart + 2u + name[0]) return nullptr;
  return name;
}

void meter_detector_set_ldn(Kel_MeterDetector& record, const uint8_t* octetString) {
  const uint8_t length = octetString[0];
  const uint8_t* last8 = octetString + 1 + length - 8;
  uint8_t* ids = record.MeterIds;
  ids[0] = 0x01;
  ids[1] = 0x01;
  for (int i = 0; i < 4; ++i) {
    // Two characters to one byte: packed BCD for digits.
    ids[2 + i] = static_cast<uint8_t>((last8[2 * i] * 16) | (last8[2 * i + 1] - 0x30));
  }
  memcpy(ids + 6, ids, 6);
  ids[6] |= 0x02;
  memset(record.LogicalDeviceName, 0, sizeof record.LogicalDeviceName);
  memcpy(record.LogicalDeviceName, octetString, 1u + length);
}

}  // namespace kel::detector

extern "C" {

KEL_API void Kel_MeterDetector_word2buff(uint8_t* buffer, uint16_t value) {
  if (buffer == nullptr) return;
  buffer[0] = static_cast<uint8_t>(value);
  buffer[1] = static_cast<uint8_t>(value >> 8);
}

KEL_API uint32_t Kel_MeterDetector_disc_make(Kel_MeterDetector* record, uint8_t address, uint8_t client) {
  if (record == nullptr) return KEL_E_INVALID_ARG;
  const uint16_t length = kel::detector::frameLength(0);
  kel::detector::putAddresses(*record, length, address, client);
  record->Buffer[6] = 0x53;  // DISC, poll
  kel::detector::putHcs(*record);
  kel::detector::finish(*record, nullptr, 0);
  return KEL_OK;
}

KEL_API uint32_t Kel_MeterDetector_snrm_make(Kel_MeterDetector* record, uint8_t address) {
  if (record == nullptr) return KEL_E_INVALID_ARG;
  const uint16_t length = kel::detector::frameLength(sizeof kel::detector::kSnrmInfo);
  kel::detector::putAddresses(*record, length, address, kel::detector::kPublicClient);
  record->Buffer[6] = 0x93;  // SNRM, poll
  kel::detector::putHcs(*record);
  kel::detector::finish(*record, kel::detector::kSnrmInfo, sizeof kel::detector::kSnrmInfo);
  return KEL_OK;
}

KEL_API uint32_t Kel_MeterDetector_make_i_header(Kel_MeterDetector* record, uint8_t address, uint8_t client,
                                                 uint16_t length) {
  if (record == nullptr || length > KEL_METER_DETECTOR_FRAME_SIZE) return KEL_E_INVALID_ARG;
  kel::detector::putAddresses(*record, length, address, client);
  record->Buffer[6] = static_cast<uint8_t>((record->RecvSeq & 7) << 5 | (record->SendSeq & 7) << 1 | 0x10);
  record->SendSeq = static_cast<uint8_t>((record->SendSeq + 1) & 7);
  record->RecvSeq = static_cast<uint8_t>((record->RecvSeq + 1) & 7);
  kel::detector::putHcs(*record);
  return KEL_OK;
}

}  // extern "C"
