// Three-phase identity commands: serial number and manufacture date, firmware version, variant and
// identification block, meter type, software texts, transformer ratios, features and model.
#include <cstdio>
#include <cstring>

#include "kelmora/three_phase.h"
#include "meters/three_phase/internal.h"

using namespace kel::meters::three_phase;

namespace {

// Requests parameter 0x01 with a single zero sub-byte and demands exactly 24 bytes. Each of the
// three variant-option readers calls it on its own, so each makes a separate request, and they
// index as far as byte 19 of the answer.
uint32_t readIdentification(Kel_Zephran3Phase_Client_Context* ctx, const uint8_t** d) {
  const uint8_t sub = 0;
  return readParameterExact(ctx, 0x01, &sub, 24, d);
}

void setText(Kel_Zephran3Phase_Feature& f, const char* text) {
  // snprintf with the field's own size truncates over-long text and always terminates it, so Text
  // stays a valid string whatever is passed.
  std::snprintf(f.Text, sizeof(f.Text), "%s", text);
}

// Meter constant by the low nibble of variant byte 1; 0 for a code the meter does not define.
uint32_t meterConstantOf(uint8_t code) {
  // Indexed by the low nibble of variant byte 1. For example, byte 0x23 gives code 3 and so 500.
  // Codes 6..15 fall outside the table and give 0.
  static const uint32_t kConstants[6] = {5000, 25000, 1250, 500, 1000, 250};
  return code <= 5 ? kConstants[code] : 0u;
}

// Decodes feature number n (1..36) from the six variant bytes.
bool decodeFeature(const uint8_t* v, uint32_t n, Kel_Zephran3Phase_Feature& f) {
  // Indexed by a two-bit code, so every index 0..3 has an entry. Features 1 and 2 read this table
  // from different bit pairs of byte 0.
  static const double kClass[4] = {0.2, 0.5, 1.0, 2.0};
  // Zeroing the record first leaves at zero every member a case does not set, such as Unit for
  // flags and enumerations and FloatValue for flags.
  std::memset(&f, 0, sizeof(f));
  f.Number = n;
  // A flag writes the same value into Flag and IntValue, so readers of either member agree.
  auto flag = [&](uint32_t value) {
    f.Kind = KEL_ZEPHRAN3PHASE_FEATURE_FLAG;
    f.Flag = value;
    f.IntValue = static_cast<int32_t>(value);
  };
  auto floating = [&](double value, uint32_t unit) {
    f.Kind = KEL_ZEPHRAN3PHASE_FEATURE_FLOAT;
    f.FloatValue = value;
    f.Unit = unit;
  };
  // An integer fills IntValue and FloatValue alike, so a caller may read it as either.
  auto integer = [&](int32_t value, uint32_t unit) {
    f.Kind = KEL_ZEPHRAN3PHASE_FEATURE_INTEGER;
    f.IntValue = value;
    f.FloatValue = value;
    f.Unit = unit;
  };
  // An enumeration sets only IntValue; FloatValue and Unit stay zero from the memset.
  auto enumeration = [&](int32_t value) {
    f.Kind = KEL_ZEPHRAN3PHASE_FEATURE_ENUM;
    f.IntValue = value;
  };
  switch (n) {
    // Bits 7..6 of byte 0 select the class. Byte 0x90 gives (0x90 >> 6) & 3 = 2, so 1.0; for
    // feature 2, (0x90 >> 4) & 3 = 1 gives 0.5.
    case 1: floating(kClass[(v[0] >> 6) & 3u], 3); return true;
    case 2: floating(kClass[(v[0] >> 4) & 3u], 3); return true;
    // Bits 3..2 of byte 0: only code 0 gives 57.7, and any of the other three codes gives 230.0.
    case 3: floating((v[0] & 0x0Cu) == 0 ? 57.7 : 230.0, 1); return true;
    case 4: {
      static const double kCurrent[4] = {5.0, 1.0, 10.0, 0.0};  // code 3 has no defined current
      floating(kCurrent[v[0] & 3u], 2);
      return true;
    }
    // Byte 1 above 127 means its top bit is set, which gives 1; otherwise 2.
    case 5: integer(v[1] > 127 ? 1 : 2, 0); return true;
    case 6: floating(bit(v[1], 6) ? -40.0 : -20.0, 4); return true;
    case 7: flag(bit(v[1], 5)); return true;
    case 8: integer(bit(v[1], 4) ? 1 : 3, 0); return true;
    case 9: integer(static_cast<int32_t>(meterConstantOf(v[1] & 0x0Fu)), 5); return true;
    case 10: enumeration(static_cast<int32_t>(bit(v[2], 7))); return true;
    case 11: enumeration(bit(v[2], 6) ? 2 : 3); return true;
    case 12:
      f.Kind = KEL_ZEPHRAN3PHASE_FEATURE_TEXT;
      // If either of bits 5..4 of byte 2 is set the text is "A"; if both are clear it is "AR".
      // ReadModel applies the same test to its designation suffix.
      setText(f, (v[2] & 0x30u) != 0 ? "A" : "AR");
      return true;
    case 13: integer(v[2] & 0x0F, 0); return true;
    // The top bit of byte 3 picks 1048; a clear top bit picks 524.
    case 14: integer(v[3] > 127 ? 1048 : 524, 0); return true;
    case 15: flag(bit(v[3], 6)); return true;
    case 16: flag(bit(v[3], 5)); return true;
    case 17: flag(bit(v[3], 4)); return true;
    case 18: {
      // Bits 3..2 of byte 3 give four codes. Codes 0 and 1 become text, while codes 2 and 3 become
      // enumeration values 4 and 5, so Kind depends on the code.
      const uint8_t code = (v[3] >> 2) & 3u;
      if (code == 0) {
        f.Kind = KEL_ZEPHRAN3PHASE_FEATURE_TEXT;
        setText(f, "CAN");
      } else if (code == 1) {
        f.Kind = KEL_ZEPHRAN3PHASE_FEATURE_TEXT;
        setText(f, "RS-485");
      } else {
        enumeration(code == 2 ? 4 : 5);
      }
      return true;
    }
    case 19: flag(bit(v[3], 1)); return true;
    case 20: flag(bit(v[3], 0)); return true;
    default:
      // Features 21..28: variant byte 4 bits 0..7; 29..36: byte 5 bits 0..7.
      if (n >= 21 && n <= 28) {
        // The bit index is n - 21, so feature 23 reads bit 2 of byte 4. Features 29..36 use n - 29
        // the same way on byte 5.
        flag(bit(v[4], static_cast<int>(n - 21)));
        return true;
      }
      if (n >= 29 && n <= 36) {
        flag(bit(v[5], static_cast<int>(n - 29)));
        return true;
      }
      // Numbers 0 and above 36 decode nothing. ReadFeatures never passes them, since its loop runs
      // only over 1..36.
      return false;
  }
}

// The brand word that begins every designation, UTF-8.
constexpr const char* kBrand = "\xD0\x97\xD0\xB5\xD1\x84\xD1\x80\xD0\xB0\xD0\xBD\xD0\xB5\xD1\x86";

// Model designations by meter type identifier (parameter 0x26 bytes 0 and 1).
struct ModelEntry {
  // Compared with be16 of the first two bytes of parameter 0x26, high byte first. Bytes 0x01, 0x07
  // give 0x0107, which is "233".
  uint16_t id;
  const char* number;
  // In every entry the family equals the low byte of id. ReadModel keeps 0 for identifiers this
  // table lacks.
  uint32_t family;
};
// Searched linearly by ReadModel; the ids are distinct.
constexpr ModelEntry kModels[] = {
    {0x0104, "230", 4},  {0x0105, "231", 5},  {0x0106, "232", 6},  {0x0107, "233", 7},
    {0x0108, "234", 8},  {0x0109, "235", 9},  {0x010A, "236", 10}, {0x010B, "237", 11},
    {0x010C, "238", 12}, {0x010D, "239", 13},
};

}  // namespace

extern "C" {

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadSerial(Kel_Zephran3Phase_Client_Context* ctx, char* text,
                                                    uint16_t capacity, Kel_DateTime* date) {
  // A zero capacity is rejected before the memset, so the memset never gets a zero-length buffer
  // from a valid call.
  if (ctx == nullptr || text == nullptr || date == nullptr || capacity == 0) return KEL_E_INVALID_ARG;
  std::memset(text, 0, capacity);
  *date = Kel_DateTime{0, 0};
  const uint8_t* d = nullptr;
  // The seven bytes hold the serial in bytes 0..3 and the date in bytes 4..6.
  const uint32_t r = readParameterExact(ctx, 0x00, nullptr, 7, &d, 1);
  if (mustEnd(r)) return r;
  // Capacity is checked only after the read. Eight digits plus the terminator need 9 bytes.
  if (capacity < 9) return KEL_E_TOO_BIG;
  for (int i = 0; i < 4; ++i) {
    // Each byte carries two decimal digits. A value above 99 would need three, so the partly built
    // text is cleared and KEL_E_TOO_BIG is returned.
    if (d[i] > 99) {
      std::memset(text, 0, capacity);
      return KEL_E_TOO_BIG;
    }
    // Size 3 writes two digits and a NUL, and the next pass overwrites that NUL; the last one
    // lands at text[8]. Bytes 12, 34, 5, 67 give "12340567".
    std::snprintf(text + 2 * i, 3, "%02d", d[i]);
  }
  // Bytes 6, 5 and 4 are passed in that order, with 2000 added to byte 6. A combination
  // CreateDateTime rejects gives KEL_E_BAD_ANSWER, but the serial text is left filled.
  if (KEL_FAILED(Kel_Utils_CreateDateTime(static_cast<uint16_t>(d[6] + 2000), d[5], d[4], 0, 0, 0, 0, date))) {
    return KEL_E_BAD_ANSWER;
  }
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadMetrologyFirmwareVersion(Kel_Zephran3Phase_Client_Context* ctx,
                                                                      uint8_t* a, uint8_t* b, uint8_t* c) {
  if (ctx == nullptr || a == nullptr || b == nullptr || c == nullptr) return KEL_E_INVALID_ARG;
  *a = *b = *c = 0;
  // The outputs were zeroed before the request, so a failed read leaves 0, 0, 0. On success the
  // three answer bytes are copied in order.
  const uint8_t* d = nullptr;
  const uint32_t r = readParameterExact(ctx, 0x03, nullptr, 3, &d);
  if (mustEnd(r)) return r;
  *a = d[0];
  *b = d[1];
  *c = d[2];
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadLinkNumber(Kel_Zephran3Phase_Client_Context* ctx, uint8_t* address) {
  if (ctx == nullptr || address == nullptr) return KEL_E_INVALID_ARG;
  *address = 0;
  const uint8_t* d = nullptr;
  // The answer has two bytes; only the second is returned and the first is ignored.
  const uint32_t r = readParameterExact(ctx, 0x05, nullptr, 2, &d);
  if (mustEnd(r)) return r;
  *address = d[1];
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadVariantOption(Kel_Zephran3Phase_Client_Context* ctx, uint8_t* x,
                                                           uint8_t* y) {
  if (ctx == nullptr || x == nullptr || y == nullptr) return KEL_E_INVALID_ARG;
  *x = *y = 0;
  const uint8_t* d = nullptr;
  // Bytes 18 and 19 of the 24-byte identification block go to x and y.
  const uint32_t r = readIdentification(ctx, &d);
  if (mustEnd(r)) return r;
  *x = d[18];
  *y = d[19];
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadVariantOption2(Kel_Zephran3Phase_Client_Context* ctx, uint8_t* x) {
  if (ctx == nullptr || x == nullptr) return KEL_E_INVALID_ARG;
  *x = 0;
  const uint8_t* d = nullptr;
  // Only the low nibble of byte 12 is kept; the high nibble is dropped.
  const uint32_t r = readIdentification(ctx, &d);
  if (mustEnd(r)) return r;
  *x = d[12] & 0x0Fu;
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadVariantOption3(Kel_Zephran3Phase_Client_Context* ctx, uint8_t* flag) {
  if (ctx == nullptr || flag == nullptr) return KEL_E_INVALID_ARG;
  *flag = 0;
  const uint8_t* d = nullptr;
  // Bit 4 of byte 11 is returned on its own.
  const uint32_t r = readIdentification(ctx, &d);
  if (mustEnd(r)) return r;
  *flag = static_cast<uint8_t>(bit(d[11], 4));
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadID(Kel_Zephran3Phase_Client_Context* ctx, uint8_t* a, uint8_t* b) {
  if (ctx == nullptr || a == nullptr || b == nullptr) return KEL_E_INVALID_ARG;
  *a = *b = 0;
  const uint8_t* d = nullptr;
  // This is the same request ReadModel makes. a is the high byte and b the low byte of the
  // identifier it matches against kModels.
  const uint32_t r = readParameterExact(ctx, 0x26, nullptr, 2, &d);
  if (mustEnd(r)) return r;
  *a = d[0];
  *b = d[1];
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadRealSoftwareVersions(Kel_Zephran3Phase_Client_Context* ctx,
                                                                  uint8_t* sixteenBytes) {
  if (ctx == nullptr || sixteenBytes == nullptr) return KEL_E_INVALID_ARG;
  std::memset(sixteenBytes, 0, 16);
  const uint8_t sub = 0;
  const uint8_t* d = nullptr;
  // With a zero sub-byte, the same parameter 0x26 must answer 16 bytes instead of 2. The caller's
  // buffer must hold 16 bytes and is zeroed first.
  const uint32_t r = readParameterExact(ctx, 0x26, &sub, 16, &d);
  if (mustEnd(r)) return r;
  std::memcpy(sixteenBytes, d, 16);
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadRemoteDisplaySerial(Kel_Zephran3Phase_Client_Context* ctx,
                                                                 uint32_t* serial) {
  if (ctx == nullptr || serial == nullptr) return KEL_E_INVALID_ARG;
  *serial = 0;
  // Reads four bytes at memory address 357 through the application layer rather than
  // readParameterExact, so the answer length is checked here.
  const uint32_t r = Kel_Zephran3Phase_Application_ReadMemory2(&ctx->Application, 357, 4);
  if (mustEnd(r)) return r;
  if (ctx->Application.AnswerLength != 4) return KEL_E_METER_REFUSED;
  // Assembled big-endian: bytes 00 01 E2 40 give 123456.
  const uint8_t* d = ctx->Application.Answer;
  *serial = (static_cast<uint32_t>(d[0]) << 24) | (static_cast<uint32_t>(d[1]) << 16) |
            (static_cast<uint32_t>(d[2]) << 8) | d[3];
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadTransformRatio(Kel_Zephran3Phase_Client_Context* ctx,
                                                            Kel_Zephran3Phase_TransformRatio* ratios) {
  if (ctx == nullptr || ratios == nullptr) return KEL_E_INVALID_ARG;
  ratios->First = ratios->Second = 0;
  const uint8_t* d = nullptr;
  const uint32_t r = readParameterExact(ctx, 0x02, nullptr, 4, &d);
  if (mustEnd(r)) return r;
  // Second comes from bytes 0..1 and First from bytes 2..3, each big-endian. Bytes 00 0A 00 64
  // give Second 10 and First 100.
  ratios->First = be16(d + 2);
  ratios->Second = be16(d);
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Client_WriteTransformRatio(Kel_Zephran3Phase_Client_Context* ctx, uint32_t value) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  uint8_t data[4];
  // The high half is written first: value 0x000A0064 becomes bytes 00 0A 00 64, sent as parameter
  // 0x1B.
  putBe16(data, value >> 16);
  putBe16(data + 2, value & 0xFFFFu);
  return passUp(writeParameter(ctx, 0x1B, data, sizeof(data)));
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadFeatures(Kel_Zephran3Phase_Client_Context* ctx,
                                                      Kel_Zephran3Phase_Feature* features, uint16_t capacity,
                                                      uint16_t* count) {
  if (ctx == nullptr || features == nullptr || count == nullptr) return KEL_E_INVALID_ARG;
  *count = 0;
  const uint8_t* d = nullptr;
  const uint32_t r = readParameterExact(ctx, 0x12, nullptr, 6, &d);
  if (mustEnd(r)) return r;
  uint8_t v[6];
  std::memcpy(v, d, sizeof(v));
  // Features are decoded in order 1..36 until capacity is reached. A capacity of 10 yields
  // features 1..10, and a capacity of 0 returns KEL_OK with count 0. Count restarts at 0 on each
  // call, so earlier contents are overwritten.
  for (uint32_t n = 1; n <= 36 && *count < capacity; ++n) {
    if (decodeFeature(v, n, features[*count])) ++*count;
  }
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_ReadModel(Kel_Zephran3Phase_Client_Context* ctx, Kel_Zephran3Phase_Model* model) {
  if (ctx == nullptr || model == nullptr) return KEL_E_INVALID_ARG;
  // Zeroing first means any early return leaves an empty designation and family 0.
  std::memset(model, 0, sizeof(*model));
  const uint8_t* d = nullptr;
  uint32_t r = readParameterExact(ctx, 0x26, nullptr, 2, &d);
  if (mustEnd(r)) return r;
  const uint16_t id = be16(d);
  const ModelEntry* entry = nullptr;
  // The loop has no break, but the ids are distinct, so the result is the same as stopping at the
  // first match.
  for (const ModelEntry& e : kModels) {
    if (e.id == id) entry = &e;
  }
  if (entry == nullptr) {
    // A model this table does not know is still a meter of the brand: its passport must not be lost
    // for want of a designation. The identifier stands in for the number; family 0 asks for no
    // interface preparation.
    std::snprintf(model->Designation, 50, "%s 0x%04X", kBrand, static_cast<unsigned>(id));
    model->Family = 0;
    return KEL_OK;
  }
  // The second request is made only for a known model. It reads the same six variant bytes
  // ReadFeatures uses.
  r = readParameterExact(ctx, 0x12, nullptr, 6, &d);
  if (mustEnd(r)) return r;
  uint8_t v[6];
  std::memcpy(v, d, sizeof(v));
  // Suffix letters: measured energies (A or AR), nominal current, relay.
  const char* energies = (v[2] & 0x30u) != 0 ? "A" : "AR";
  // Mirrors feature 4: code 3 has no current, so no digits are added.
  static const char* const kCurrent[4] = {"5", "1", "10", ""};
  const char* relay = bit(v[1], 5) ? "-R" : "";
  // For id 0x0107, byte 2 with bits 5..4 clear, byte 0 with low bits 0 and byte 1 with bit 5 set,
  // the result is the brand followed by "233 AR5-R". The output is cut at 50 bytes.
  std::snprintf(model->Designation, 50, "%s %s %s%s%s", kBrand, entry->number, energies, kCurrent[v[0] & 3u], relay);
  model->Family = entry->family;
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_ReadDeviceCode(Kel_Zephran3Phase_Client_Context* ctx, char* text,
                                                 uint16_t capacity) {
  // Requiring 50 bytes means the designation, which is itself limited to 50 bytes, always fits in
  // text.
  if (ctx == nullptr || text == nullptr || capacity < 50) return KEL_E_INVALID_ARG;
  std::memset(text, 0, capacity);
  Kel_Zephran3Phase_Model model;
  const uint32_t r = Kel_Zephran3Phase_ReadModel(ctx, &model);
  if (mustEnd(r)) return r;
  std::snprintf(text, capacity, "%s", model.Designation);
  return KEL_OK;
}

}  // extern "C"
