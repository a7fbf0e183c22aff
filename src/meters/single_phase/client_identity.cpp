// Single-phase client, identity: addresses, serial number, model, firmware, production date, modem.
#include <cstdio>
#include <cstring>

#include "meters/single_phase/internal.h"

using namespace kel::meters::single_phase;

namespace {

// Sub-parameter sent with 0x86 to ask for the model; ReadModel requires the answer to echo it in
// byte 1.
constexpr uint8_t kModelSub = 0xFF;
constexpr uint32_t kModelAnswer = 4;  // echo, 0xFF, model code, variant code (the meter may add more)
// ReadModemAddressLevel sends 0x6C at most this many times.
constexpr uint32_t kModemAttempts = 3;

// Brand text of the model designations.
constexpr const char* kBrand = "Зефранец";

// Maps a model code to its designation; a code not listed leaves the model text empty.
struct ModelRow {
  uint8_t model;
  const char* designation;
};
constexpr ModelRow kModels[] = {{2, "L-11"}, {4, "L-12"}, {6, "L-12A"}, {8, "L-15"}, {10, "L-17"}};

// Up to three feature texts, with unused slots null from aggregate initialisation. relay becomes
// the model's RelayFlag.
struct VariantRow {
  uint8_t model;
  uint8_t variant;
  const char* features[3];
  uint32_t relay;
};
// Matched on the model and variant pair. A variant not listed keeps the bare designation and
// RelayFlag 0.
constexpr VariantRow kVariants[] = {
    {4, 1, {"реле"}, 1},
    {4, 3, {"100(L)"}, 0},
    {6, 1, {"реле"}, 1},
    {6, 3, {"100(L)"}, 0},
    {8, 1, {"RS485"}, 0},
    {8, 2, {"RS485", "реле"}, 1},
    {8, 3, {"PLC", "реле"}, 1},
    {8, 4, {"RS485", "реле", "автовкл."}, 1},
    {8, 5, {"PLC", "реле", "автовкл."}, 1},
    {10, 3, {"реле"}, 0},
};

// Appends at the current end of text. It does nothing once only the terminator fits, and snprintf
// cuts longer pieces, so text stays terminated.
void appendText(char* text, size_t size, const char* piece) {
  const size_t used = std::strlen(text);
  if (used + 1 >= size) return;
  std::snprintf(text + used, size - used, "%s", piece);
}

// Every row is scanned. Model 8 with variant 2 gives the brand text, then L-15, then ", RS485" and
// the second feature, with RelayFlag 1. An unknown model leaves out as ReadModel zeroed it.
void modelText(uint8_t model, uint8_t variant, Kel_Zephran1Phase_Model* out) {
  const char* designation = nullptr;
  for (const ModelRow& row : kModels) {
    if (row.model == model) designation = row.designation;
  }
  if (designation == nullptr) return;
  std::snprintf(out->Text, sizeof out->Text, "%s %s", kBrand, designation);
  for (const VariantRow& row : kVariants) {
    if (row.model != model || row.variant != variant) continue;
    for (const char* feature : row.features) {
      if (feature == nullptr) break;
      appendText(out->Text, sizeof out->Text, ", ");
      appendText(out->Text, sizeof out->Text, feature);
    }
    out->RelayFlag = row.relay;
  }
}

// The address goes out as four big-endian bytes, so 0x00012345 is sent as 00 01 23 45.
uint32_t writeAddress(Kel_Zephran1Phase_Client_Context* context, uint8_t command, uint32_t address) {
  if (context == nullptr) return KEL_E_INVALID_ARG;
  uint8_t data[4];
  putBe32(data, address);
  return writeCommand(context, command, data, sizeof data);
}

}  // namespace

extern "C" {

KEL_API uint32_t Kel_Zephran1Phase_Client_WriteNewAddress(Kel_Zephran1Phase_Client_Context* context, uint32_t address) {
  return writeAddress(context, 0x00, address);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_WriteGroupAddress(Kel_Zephran1Phase_Client_Context* context,
                                                           uint32_t address) {
  return writeAddress(context, 0x01, address);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadGroupAddress(Kel_Zephran1Phase_Client_Context* context,
                                                          uint32_t* address) {
  if (context == nullptr || address == nullptr) return KEL_E_INVALID_ARG;
  *address = 0;
  const uint8_t* d = nullptr;
  // The 5-byte answer is a leading byte followed by the big-endian group address.
  const uint32_t r = readExact(context, 0x20, nullptr, 0, 5, KEL_E_BAD_ANSWER, &d);
  if (r != KEL_OK) return r;
  *address = be32(d + 1);
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadSerial(Kel_Zephran1Phase_Client_Context* context, char* text,
                                                    uint32_t size) {
  // Sizes below 9 are refused because eight digits plus a terminator are written, and nothing past
  // the ninth byte. For example, 123456789 gives "23456789" and 42 gives "00000042".
  if (context == nullptr || text == nullptr || size < 9) return KEL_E_INVALID_ARG;
  std::memset(text, 0, size);
  const uint8_t* d = nullptr;
  const uint32_t r = readExact(context, 0x2F, nullptr, 0, 5, KEL_E_BAD_ANSWER, &d);
  if (r != KEL_OK) return r;
  // Exactly eight digits: a number of nine digits keeps its last eight.
  std::snprintf(text, 9, "%08u", static_cast<unsigned>(be32(d + 1) % 100000000u));
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadFirmwareVersion(Kel_Zephran1Phase_Client_Context* context,
                                                             Kel_Zephran1Phase_FirmwareVersion* version) {
  if (context == nullptr || version == nullptr) return KEL_E_INVALID_ARG;
  std::memset(version, 0, sizeof *version);
  const uint8_t* d = nullptr;
  // In the 7-byte answer, bytes 1 and 2 are copied raw and Bytes[2] is the fixed value 20. BCD
  // bytes 6, 5 and 4 fill Bytes[3] to Bytes[5] in reverse order, and byte 3 is not used.
  const uint32_t r = readExact(context, 0x28, nullptr, 0, 7, KEL_E_BAD_ANSWER, &d);
  if (r != KEL_OK) return r;
  Kel_Zephran1Phase_FirmwareVersion v{};
  v.Bytes[0] = d[1];
  v.Bytes[1] = d[2];
  v.Bytes[2] = 20;
  if (!bcdByte(d[6], &v.Bytes[3]) || !bcdByte(d[5], &v.Bytes[4]) || !bcdByte(d[4], &v.Bytes[5])) {
    return KEL_E_INVALID_ARG;
  }
  *version = v;
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadProdDate(Kel_Zephran1Phase_Client_Context* context, Kel_DateTime* date) {
  if (context == nullptr || date == nullptr) return KEL_E_INVALID_ARG;
  *date = Kel_DateTime{};
  const uint8_t* d = nullptr;
  // This read passes KEL_E_METER_REFUSED where the other reads pass KEL_E_BAD_ANSWER.
  const uint32_t r = readExact(context, 0x66, nullptr, 0, 4, KEL_E_METER_REFUSED, &d);
  if (r != KEL_OK) return r;
  uint8_t day = 0, month = 0, year = 0;
  // The answer holds day, month and year in BCD. The two-digit year goes to centuryDateTime with a
  // zero time of day.
  if (!bcdByte(d[1], &day) || !bcdByte(d[2], &month) || !bcdByte(d[3], &year)) return KEL_E_INVALID_ARG;
  return centuryDateTime(year, month, day, 0, 0, 0, date);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadDesignVariant(Kel_Zephran1Phase_Client_Context* context,
                                                           uint16_t* value) {
  if (context == nullptr || value == nullptr) return KEL_E_INVALID_ARG;
  *value = 0;
  const uint8_t* d = nullptr;
  // The 3-byte answer is a leading byte and a big-endian 16-bit value.
  const uint32_t r = readExact(context, 0x65, nullptr, 0, 3, KEL_E_BAD_ANSWER, &d);
  if (r != KEL_OK) return r;
  *value = be16(d + 1);
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadFirmwareCRC(Kel_Zephran1Phase_Client_Context* context, uint16_t* value) {
  if (context == nullptr || value == nullptr) return KEL_E_INVALID_ARG;
  *value = 0;
  const uint8_t* d = nullptr;
  // The answer must be 17 bytes, but only bytes 1 and 2 are used, as a big-endian value.
  const uint32_t r = readExact(context, 0x87, nullptr, 0, 17, KEL_E_BAD_ANSWER, &d);
  if (r != KEL_OK) return r;
  *value = be16(d + 1);
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadModemAddressLevel(Kel_Zephran1Phase_Client_Context* context,
                                                               uint16_t* address, uint8_t* level) {
  if (context == nullptr || address == nullptr || level == nullptr) return KEL_E_INVALID_ARG;
  *address = 0;
  *level = 0;
  const uint8_t* d = nullptr;
  uint32_t r = KEL_OK;
  // Only KEL_E_BAD_ANSWER with an empty answer repeats the request. Any other result, success
  // included, ends the loop, and after three empty tries the last error is returned.
  for (uint32_t attempt = 0; attempt < kModemAttempts; ++attempt) {
    r = readExact(context, 0x6C, nullptr, 0, 4, KEL_E_BAD_ANSWER, &d);
    // The modem may not have an answer ready yet: ask again while nothing comes back.
    if (r == KEL_E_BAD_ANSWER && context->Application.AnswerLength == 0) continue;
    break;
  }
  if (r != KEL_OK) return r;
  *address = be16(d + 1);
  *level = d[3];
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadModel(Kel_Zephran1Phase_Client_Context* context,
                                                   Kel_Zephran1Phase_Model* model) {
  if (context == nullptr || model == nullptr) return KEL_E_INVALID_ARG;
  std::memset(model, 0, sizeof *model);
  Kel_Zephran1Phase_Application_Context* app = appOf(context);
  const uint8_t sub = kModelSub;
  // readExpecting is used here instead of readExact, so longer answers get through. The next check
  // needs at least 4 bytes and the echo of 0x86 and 0xFF.
  const uint32_t r = readExpecting(context, 0x86, &sub, 1, kModelAnswer);
  if (mustEnd(r)) return r;
  if (app->AnswerLength < kModelAnswer || app->Answer[0] != 0x86 || app->Answer[1] != kModelSub) return KEL_E_BAD_ANSWER;
  // An unknown model code still returns KEL_OK, with empty Text and RelayFlag 0.
  modelText(app->Answer[2], app->Answer[3], model);
  return KEL_OK;
}

}  // extern "C"
