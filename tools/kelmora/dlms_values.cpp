/*
 * Turns COSEM values into text and JSON, and builds values from command-line text. valueText and
 * valueJson first try numberText for the numeric tags, then switch on the tag and recurse into
 * arrays and structures through elements. In both, a 12-byte octet-string that passes
 * dateTimeText's field checks is shown as a date-time. ValueStore::parse reads "TYPE:TEXT" or,
 * with no known type prefix, takes the type of a value the meter holds through typeName, then
 * fills the output through the library setters. Bytes for strings, bit-strings and dates live in
 * the store's deque, so each output's Data stays valid while the store lives.
 */
#include "dlms_values.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "report.h"

namespace kel::tools::dlms {

namespace {

// Copies sizeof(T) bytes out of a value's data into a T, so the buffer need not be aligned; the
// bytes are taken in host order as they are stored.
template <typename T>
T host(const void* data) {
  T v;
  std::memcpy(&v, data, sizeof v);
  return v;
}

// Two upper-case hex digits per byte with no separator, e.g. {0x01, 0xFF} gives "01FF"; zero bytes
// give an empty string.
std::string hex(const uint8_t* bytes, size_t n) {
  std::string out;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X", bytes[i]);
    out += b;
  }
  return out;
}

// True only for a non-empty run of bytes from 0x20 to 0x7E, which decides whether valueText also
// quotes an octet-string as text.
bool printable(const uint8_t* bytes, size_t n) {
  if (n == 0) return false;
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i] < 0x20 || bytes[i] > 0x7E) return false;
  }
  return true;
}

// Tries precisions 1 to 17 and returns the first text that strtod reads back to exactly x, e.g.
// 0.5 stops at precision 1 as "0.5". NaN never compares equal, so it falls through to the 17-digit
// text in b.
std::string number(double x) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", x);
  // The shortest text that reads back the same.
  for (int precision = 1; precision <= 17; ++precision) {
    char t[40];
    std::snprintf(t, sizeof t, "%.*g", precision, x);
    if (std::strtod(t, nullptr) == x) return t;
  }
  return b;
}

// The number of a numeric value as text (integers exactly, floats shortest).
bool numberText(const Kel_Dlms_ValueParams& v, std::string& out) {
  // Null data is refused for every tag, so callers go on to their own switch.
  if (v.Data == nullptr) return false;
  switch (v.Tag) {
    // Each tag is read at its own width and signedness, and ENUM shares the 8-bit unsigned read; a
    // FLOAT32 is widened to double before number(), so its text is the shortest for the widened
    // value.
    case KEL_DLMS_TAG_UNSIGNED: case KEL_DLMS_TAG_ENUM: out = std::to_string(host<uint8_t>(v.Data)); return true;
    case KEL_DLMS_TAG_INTEGER: out = std::to_string(host<int8_t>(v.Data)); return true;
    case KEL_DLMS_TAG_LONG_UNSIGNED: out = std::to_string(host<uint16_t>(v.Data)); return true;
    case KEL_DLMS_TAG_LONG: out = std::to_string(host<int16_t>(v.Data)); return true;
    case KEL_DLMS_TAG_DOUBLE_LONG_UNSIGNED: out = std::to_string(host<uint32_t>(v.Data)); return true;
    case KEL_DLMS_TAG_DOUBLE_LONG: out = std::to_string(host<int32_t>(v.Data)); return true;
    case KEL_DLMS_TAG_LONG64_UNSIGNED: out = std::to_string(host<uint64_t>(v.Data)); return true;
    case KEL_DLMS_TAG_LONG64: out = std::to_string(host<int64_t>(v.Data)); return true;
    case KEL_DLMS_TAG_FLOAT32: out = number(host<float>(v.Data)); return true;
    case KEL_DLMS_TAG_FLOAT64: out = number(host<double>(v.Data)); return true;
    default: return false;
  }
}

// Length counts bits, not bytes; bit i comes from byte i/8, most significant bit first, e.g.
// Length 3 over 0xA0 gives "101". Null data gives an empty string.
std::string bitsText(const Kel_Dlms_ValueParams& v) {
  std::string out;
  const auto* b = static_cast<const uint8_t*>(v.Data);
  for (uint32_t i = 0; i < v.Length && b != nullptr; ++i) out += (b[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
  return out;
}

// Zero-pads value to width, or gives width asterisks when it equals the unspecified marker, e.g. a
// year of 0xFFFF gives "****".
std::string field(unsigned value, unsigned unspecified, int width) {
  if (value == unspecified) return std::string(static_cast<size_t>(width), '*');
  char b[8];
  std::snprintf(b, sizeof b, "%0*u", width, value);
  return b;
}

// The year is the big-endian pair b[0..1], then month b[2] and day b[3]; b[4] is not read.
std::string dateText(const uint8_t* b) {
  return field(static_cast<unsigned>(b[0] << 8 | b[1]), 0xFFFF, 4) + "-" + field(b[2], 0xFF, 2) + "-" +
         field(b[3], 0xFF, 2);
}

// Hundredths are added only when b[3] is neither 0xFF nor 0, so whole seconds print as "12:30:05".
std::string timeText(const uint8_t* b) {
  std::string t = field(b[0], 0xFF, 2) + ":" + field(b[1], 0xFF, 2) + ":" + field(b[2], 0xFF, 2);
  if (b[3] != 0xFF && b[3] != 0) t += "." + field(b[3], 0xFF, 2);
  return t;
}

// Used only for array and structure tags, whose Data holds Length child values.
const Kel_Dlms_ValueParams* elements(const Kel_Dlms_ValueParams& v) {
  return static_cast<const Kel_Dlms_ValueParams*>(v.Data);
}

}  // namespace

// Reads month b[2], day b[3], hour b[5], minute b[6] and second b[7]; b[4], b[8] and b[11] are not
// checked. An out-of-range field returns an empty string, which callers use to tell a date-time
// from any other 12-byte octet-string.
std::string dateTimeText(const uint8_t* b) {
  const unsigned month = b[2], day = b[3], hour = b[5], minute = b[6], second = b[7];
  const bool fieldsOk = (month == 0xFF || (month >= 1 && month <= 12) || month == 0xFD || month == 0xFE) &&
                        (day == 0xFF || (day >= 1 && day <= 31) || day == 0xFD || day == 0xFE) &&
                        (hour == 0xFF || hour <= 23) && (minute == 0xFF || minute <= 59) &&
                        (second == 0xFF || second <= 59);
  if (!fieldsOk) return "";
  std::string out = dateText(b) + " " + timeText(b + 5);
  // The deviation is a signed big-endian minute count in b[9..10], and 0x8000 leaves the zone off;
  // for -60 the offset is 60 and the zone is " UTC+01:00".
  const int16_t deviation = static_cast<int16_t>(b[9] << 8 | b[10]);
  if (static_cast<uint16_t>(deviation) != 0x8000) {
    const int offset = -deviation;  // local time + deviation = UTC
    char zone[16];
    std::snprintf(zone, sizeof zone, " UTC%c%02d:%02d", offset < 0 ? '-' : '+', std::abs(offset) / 60,
                  std::abs(offset) % 60);
    out += zone;
  }
  return out;
}

// Numeric tags return their number first; on the other tags null data gives "false" or an empty
// string instead of a read.
std::string valueText(const Kel_Dlms_ValueParams& v) {
  const auto* b = static_cast<const uint8_t*>(v.Data);
  std::string text;
  if (numberText(v, text)) return text;
  switch (v.Tag) {
    case KEL_DLMS_TAG_NULL: return "null";
    case KEL_DLMS_TAG_BOOLEAN: return b != nullptr && b[0] != 0 ? "true" : "false";
    case KEL_DLMS_TAG_BCD: return b != nullptr ? hex(b, 1) : "";
    case KEL_DLMS_TAG_BIT_STRING: return bitsText(v);
    case KEL_DLMS_TAG_VISIBLE_STRING: case KEL_DLMS_TAG_UTF8_STRING:
      return b != nullptr ? std::string(reinterpret_cast<const char*>(b), v.Length) : "";
    case KEL_DLMS_TAG_DATE_TIME: return v.Length == 12 ? dateTimeText(b) : "";
    case KEL_DLMS_TAG_DATE: return v.Length == 5 ? dateText(b) : "";
    case KEL_DLMS_TAG_TIME: return v.Length == 4 ? timeText(b) : "";
    // A 12-byte octet-string that passes the date-time checks is shown as a date-time; otherwise
    // it is shown as hex, followed by the quoted bytes when all are printable, e.g. 41 42 gives
    // 4142 "AB".
    case KEL_DLMS_TAG_OCTET_STRING: {
      if (v.Length == 12) {
        const std::string date = dateTimeText(b);
        if (!date.empty()) return date;
      }
      std::string out = hex(b, v.Length);
      if (printable(b, v.Length)) out += " \"" + std::string(reinterpret_cast<const char*>(b), v.Length) + "\"";
      return out;
    }
    case KEL_DLMS_TAG_ARRAY: case KEL_DLMS_TAG_STRUCTURE: {
      const bool array = v.Tag == KEL_DLMS_TAG_ARRAY;
      std::string out = array ? "[" : "{";
      // Children are rendered recursively with ", " between them, e.g. a structure of an array of
      // 1 and 2 and a true boolean gives {[1, 2], true}.
      for (uint32_t i = 0; i < v.Length; ++i) out += (i ? ", " : "") + valueText(elements(v)[i]);
      return out + (array ? "]" : "}");
    }
    default: return "(type " + std::to_string(v.Tag) + ")";
  }
}

// Integers return numberText's digits as bare JSON numbers, while floats go through jsonNumber
// from the raw value instead of the shortest text. Octet-strings become a quoted date-time or
// quoted hex, structures become JSON arrays like arrays do, and every other tag is valueText as a
// JSON string.
std::string valueJson(const Kel_Dlms_ValueParams& v) {
  const auto* b = static_cast<const uint8_t*>(v.Data);
  std::string text;
  if (numberText(v, text)) {
    if (v.Tag == KEL_DLMS_TAG_FLOAT32 || v.Tag == KEL_DLMS_TAG_FLOAT64) {
      return jsonNumber(v.Tag == KEL_DLMS_TAG_FLOAT32 ? host<float>(v.Data) : host<double>(v.Data));
    }
    return text;
  }
  switch (v.Tag) {
    case KEL_DLMS_TAG_NULL: return "null";
    case KEL_DLMS_TAG_BOOLEAN: return b != nullptr && b[0] != 0 ? "true" : "false";
    case KEL_DLMS_TAG_OCTET_STRING:
      if (v.Length == 12 && !dateTimeText(b).empty()) return jsonString(dateTimeText(b));
      return jsonString(hex(b, v.Length));
    case KEL_DLMS_TAG_ARRAY: case KEL_DLMS_TAG_STRUCTURE: {
      std::string out = "[";
      for (uint32_t i = 0; i < v.Length; ++i) out += (i ? "," : "") + valueJson(elements(v)[i]);
      return out + "]";
    }
    default: return jsonString(valueText(v));
  }
}

// The unit code is the index, so kUnits must keep its order: 30 gives "Wh" and 0 gives an empty
// name. The 58 entries cover codes 0 to 57; 255 is "count" and codes 58 to 254 give an empty name.
std::string unitName(uint8_t unit) {
  static const char* const kUnits[] = {
      "", "a", "mo", "wk", "d", "h", "min", "s", "°", "°C", "currency", "m", "m/s", "m³", "m³", "m³/h", "m³/h",
      "m³/d", "m³/d", "l", "kg", "N", "Nm", "Pa", "bar", "J", "J/h", "W", "VA", "var", "Wh", "VAh", "varh", "A", "C",
      "V", "V/m", "F", "Ω", "Ωm²/m", "Wb", "T", "A/m", "H", "Hz", "1/(Wh)", "1/(varh)", "1/(VAh)", "V²h", "A²h",
      "kg/s", "S", "K", "1/(V²h)", "1/(A²h)", "1/m³", "%", "Ah"};
  if (unit < sizeof kUnits / sizeof kUnits[0]) return kUnits[unit];
  if (unit == 255) return "count";
  return "";
}

// Unlisted codes come back as "result N", so a reply always gets some name.
std::string accessResultName(uint8_t result) {
  switch (result) {
    case 0: return "success";
    case 1: return "hardware-fault";
    case 2: return "temporary-failure";
    case 3: return "read-write-denied";
    case 4: return "object-undefined";
    case 9: return "object-class-inconsistent";
    case 11: return "object-unavailable";
    case 12: return "type-unmatched";
    case 13: return "scope-of-access-violated";
    case 14: return "data-block-unavailable";
    case 15: return "long-get-aborted";
    case 16: return "no-long-get-in-progress";
    case 17: return "long-set-aborted";
    case 18: return "no-long-set-in-progress";
    case 19: return "data-block-number-invalid";
    case 250: return "other-reason";
    default: return "result " + std::to_string(result);
  }
}

// Only 15 and 16 get their own names here; every other code takes its name from accessResultName.
std::string actionResultName(uint8_t result) {
  switch (result) {
    case 15: return "long-action-aborted";
    case 16: return "no-long-action-in-progress";
    default: return accessResultName(result);
  }
}

std::string obisText(const uint8_t* n) {
  char b[32];
  std::snprintf(b, sizeof b, "%u.%u.%u.%u.%u.%u", n[0], n[1], n[2], n[3], n[4], n[5]);
  return b;
}

// The trailing %c makes sscanf return 7 when text follows the sixth number, so only an exact match
// counts. "1-0:1.8.0*255" fails the dotted form and gives 1,0,1,8,0,255 from the second; a part
// above 255 is refused, and name may already hold the parts before it.
bool parseObis(const std::string& text, uint8_t* name) {
  unsigned v[6];
  char tail = 0;
  // A.B.C.D.E.F; the usual "A-B:C.D.E*F" form too.
  if (std::sscanf(text.c_str(), "%u.%u.%u.%u.%u.%u%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) != 6 &&
      std::sscanf(text.c_str(), "%u-%u:%u.%u.%u*%u%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) != 6) {
    return false;
  }
  for (int i = 0; i < 6; ++i) {
    if (v[i] > 255) return false;
    name[i] = static_cast<uint8_t>(v[i]);
  }
  return true;
}

std::string className(uint16_t classId) {
  switch (classId) {
    case 1: return "data";
    case 3: return "register";
    case 4: return "extended register";
    case 5: return "demand register";
    case 7: return "profile generic";
    case 8: return "clock";
    case 9: return "script table";
    case 11: return "special days table";
    case 15: return "association LN";
    case 17: return "SAP assignment";
    case 18: return "image transfer";
    case 20: return "activity calendar";
    case 22: return "single action schedule";
    case 23: return "IEC HDLC setup";
    case 64: return "security setup";
    case 70: return "disconnect control";
    case 71: return "limiter";
    default: return "";
  }
}

const char kValueTypesHelp[] =
    "VALUE is TYPE:TEXT, or for set a TEXT read in the type of the attribute's present value:\n"
    "  null  bool (true, false, 0, 1)  i8 i16 i32 i64  u8 u16 u32 u64  enum  f32 f64\n"
    "  octets (hexadecimal, e.g. octets:0102FF)  text (visible-string)  utf8  bits (e.g. bits:1011)\n"
    "  datetime (\"YYYY-MM-DD HH:MM:SS\", sent as an octet-string of 12, deviation not specified)\n"
    "  date (\"YYYY-MM-DD\")  time (\"HH:MM:SS\")\n";

namespace {

// Base 0 lets strtoll take 0x hex and leading-zero octal, so "0x7F" is 127 and "010" is 8.
// Overflow (errno), trailing characters and values outside lo..hi are refused, and empty text is
// refused before the call.
bool signedIn(const std::string& text, int64_t lo, int64_t hi, int64_t& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

// A leading '-' is refused up front, since strtoull would take it and wrap the value to a large
// unsigned number.
bool unsignedIn(const std::string& text, uint64_t hi, uint64_t& out) {
  if (text.empty() || text[0] == '-') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v > hi) return false;
  out = v;
  return true;
}

// Spaces and colons are dropped before pairing, so "01:02 FF" gives 01 02 FF; an odd digit count
// or a non-hex pair fails. Bytes are appended to out, and empty text succeeds with none.
bool hexBytes(const std::string& text, std::vector<uint8_t>& out) {
  std::string digits;
  for (char c : text) {
    if (c != ' ' && c != ':') digits += c;
  }
  if (digits.size() % 2 != 0) return false;
  for (size_t i = 0; i < digits.size(); i += 2) {
    char* end = nullptr;
    const std::string pair = digits.substr(i, 2);
    const long v = std::strtol(pair.c_str(), &end, 16);
    if (*end != '\0') return false;
    out.push_back(static_cast<uint8_t>(v));
  }
  return true;
}

// "YYYY-MM-DD HH:MM[:SS]" as a local date-time record.
bool dateTime(const std::string& text, Kel_DateTime& out) {
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char tail = 0;
  // Five conversions mean the seconds were left out and s stays 0; seven mean text followed, which
  // is refused.
  const int n = std::sscanf(text.c_str(), "%u-%u-%u %u:%u:%u%c", &y, &mo, &d, &h, &mi, &s, &tail);
  if (n != 5 && n != 6) return false;
  // y is checked before any cast, so a year above 9999 fails even when Kel_Utils_CreateDateTime
  // takes the cast value.
  return !KEL_FAILED(Kel_Utils_CreateDateTime(static_cast<uint16_t>(y), static_cast<uint8_t>(mo),
                                              static_cast<uint8_t>(d), static_cast<uint8_t>(h),
                                              static_cast<uint8_t>(mi), static_cast<uint8_t>(s), 0, &out)) &&
         y <= 9999;
}

// Maps a held value's tag to the type name parse uses. DATE_TIME maps to "datetime25", which is
// not in kTypes, so users cannot type it, but a held date-time is written back under its own tag.
// Arrays, structures and unknown tags give nullptr.
const char* typeName(uint32_t tag) {
  switch (tag) {
    case KEL_DLMS_TAG_BOOLEAN: return "bool";
    case KEL_DLMS_TAG_INTEGER: return "i8";
    case KEL_DLMS_TAG_LONG: return "i16";
    case KEL_DLMS_TAG_DOUBLE_LONG: return "i32";
    case KEL_DLMS_TAG_LONG64: return "i64";
    case KEL_DLMS_TAG_UNSIGNED: return "u8";
    case KEL_DLMS_TAG_LONG_UNSIGNED: return "u16";
    case KEL_DLMS_TAG_DOUBLE_LONG_UNSIGNED: return "u32";
    case KEL_DLMS_TAG_LONG64_UNSIGNED: return "u64";
    case KEL_DLMS_TAG_ENUM: return "enum";
    case KEL_DLMS_TAG_FLOAT32: return "f32";
    case KEL_DLMS_TAG_FLOAT64: return "f64";
    case KEL_DLMS_TAG_OCTET_STRING: return "octets";
    case KEL_DLMS_TAG_VISIBLE_STRING: return "text";
    case KEL_DLMS_TAG_UTF8_STRING: return "utf8";
    case KEL_DLMS_TAG_BIT_STRING: return "bits";
    case KEL_DLMS_TAG_DATE_TIME: return "datetime25";
    case KEL_DLMS_TAG_DATE: return "date";
    case KEL_DLMS_TAG_TIME: return "time";
    case KEL_DLMS_TAG_NULL: return "null";
    default: return nullptr;
  }
}

}  // namespace

bool ValueStore::parse(const std::string& input, const Kel_Dlms_ValueParams* like, Kel_Dlms_ValueParams& out,
                       std::string& message) {
  // out is cleared first, so a refused parse leaves no earlier Data behind.
  out = Kel_Dlms_ValueParams{};
  std::string type, text = input;
  // Only a known type before the first colon splits the input; otherwise the whole input is the
  // text. So "12:30:00", read in the type of a held time, keeps its colons, and "text:a:b" gives
  // the text "a:b".
  const size_t colon = input.find(':');
  static const char* const kTypes[] = {"null", "bool", "i8", "i16", "i32", "i64", "u8", "u16", "u32", "u64", "enum",
                                       "f32", "f64", "octets", "text", "utf8", "bits", "datetime", "date", "time"};
  if (colon != std::string::npos) {
    const std::string head = input.substr(0, colon);
    for (const char* t : kTypes) {
      if (head == t) type = head, text = input.substr(colon + 1);
    }
  }
  if (type.empty()) {
    if (like == nullptr) {
      message = "give the value's type as TYPE:TEXT";
      return false;
    }
    const char* name = typeName(like->Tag);
    // A held 12-byte octet-string that reads as a date-time is written back as "datetime", which
    // keeps the octet-string tag the attribute already has.
    if (like->Tag == KEL_DLMS_TAG_OCTET_STRING && like->Length == 12 &&
        !dateTimeText(static_cast<const uint8_t*>(like->Data)).empty()) {
      name = "datetime";
    }
    if (name == nullptr) {
      message = "the attribute holds a " + std::string(like->Tag == KEL_DLMS_TAG_ARRAY ? "array" : like->Tag == KEL_DLMS_TAG_STRUCTURE ? "structure" : "value") +
                ", which the tool does not write";
      return false;
    }
    type = name;
  }

  auto bad = [&](const char* what) {
    message = "\"" + text + "\" is not " + what;
    return false;
  };
  int64_t i = 0;
  uint64_t u = 0;
  struct Integer {
    const char* name;
    uint32_t tag;
    bool isSigned;
    int64_t lo, hi;
  };
  // The u64 row's hi of -1 stands for UINT64_MAX and is turned back when unsignedIn is called.
  static const Integer kIntegers[] = {
      {"i8", KEL_DLMS_TAG_INTEGER, true, -128, 127},
      {"i16", KEL_DLMS_TAG_LONG, true, -32768, 32767},
      {"i32", KEL_DLMS_TAG_DOUBLE_LONG, true, INT32_MIN, INT32_MAX},
      {"i64", KEL_DLMS_TAG_LONG64, true, INT64_MIN, INT64_MAX},
      {"u8", KEL_DLMS_TAG_UNSIGNED, false, 0, 255},
      {"u16", KEL_DLMS_TAG_LONG_UNSIGNED, false, 0, 65535},
      {"u32", KEL_DLMS_TAG_DOUBLE_LONG_UNSIGNED, false, 0, UINT32_MAX},
      {"u64", KEL_DLMS_TAG_LONG64_UNSIGNED, false, 0, -1},
      {"enum", KEL_DLMS_TAG_ENUM, false, 0, 255},
  };
  for (const Integer& t : kIntegers) {
    if (type != t.name) continue;
    if (t.isSigned) {
      if (!signedIn(text, t.lo, t.hi, i)) return bad(("an " + type + " number").c_str());
      // The setter takes a double, which holds every value up to 32 bits exactly.
      Kel_Dlms_Utils_SetValue(t.tag, &out, static_cast<double>(i));
      if (t.tag == KEL_DLMS_TAG_LONG64) std::memcpy(out.Storage, &i, 8);  // exact beyond a double's 53 bits
    } else {
      if (!unsignedIn(text, t.hi < 0 ? UINT64_MAX : static_cast<uint64_t>(t.hi), u)) {
        return bad(("a " + type + " number").c_str());
      }
      Kel_Dlms_Utils_SetValue(t.tag, &out, static_cast<double>(u));
      if (t.tag == KEL_DLMS_TAG_LONG64_UNSIGNED) std::memcpy(out.Storage, &u, 8);
    }
    return true;
  }
  std::vector<uint8_t> bytes;
  if (type == "null") {
    out.Tag = KEL_DLMS_TAG_NULL;
  } else if (type == "bool") {
    // Only these four spellings are taken; "TRUE" or "yes" is refused.
    if (text != "true" && text != "false" && text != "0" && text != "1") return bad("true, false, 0 or 1");
    Kel_Dlms_Utils_SetValue(KEL_DLMS_TAG_BOOLEAN, &out, text == "true" || text == "1" ? 1 : 0);
  } else if (type == "f32" || type == "f64") {
    char* end = nullptr;
    const double x = std::strtod(text.c_str(), &end);
    // strtod reads nothing from empty text and leaves end at the terminator, so the empty case
    // must be refused on its own.
    if (text.empty() || *end != '\0') return bad("a number");
    Kel_Dlms_Utils_SetValue(type == "f32" ? KEL_DLMS_TAG_FLOAT32 : KEL_DLMS_TAG_FLOAT64, &out, x);
  } else if (type == "octets") {
    if (!hexBytes(text, bytes)) return bad("hexadecimal bytes");
    out.Tag = KEL_DLMS_TAG_OCTET_STRING;
  } else if (type == "text" || type == "utf8") {
    bytes.assign(text.begin(), text.end());
    out.Tag = type == "text" ? KEL_DLMS_TAG_VISIBLE_STRING : KEL_DLMS_TAG_UTF8_STRING;
  } else if (type == "bits") {
    // Every eighth digit starts a new zero byte, filled most significant bit first: "1011" gives
    // one byte 0xB0 with Length 4.
    for (size_t k = 0; k < text.size(); ++k) {
      if (text[k] != '0' && text[k] != '1') return bad("binary digits");
      if (k % 8 == 0) bytes.push_back(0);
      if (text[k] == '1') bytes.back() |= static_cast<uint8_t>(0x80 >> (k % 8));
    }
    // Returns here because Length is the bit count, not the byte count set at the end.
    bytes_.push_back(std::move(bytes));
    out.Tag = KEL_DLMS_TAG_BIT_STRING;
    out.Data = bytes_.back().data();
    out.Length = static_cast<uint32_t>(text.size());
    return true;
  } else if (type == "datetime" || type == "datetime25" || type == "date" || type == "time") {
    Kel_DateTime t{};
    std::string full = text;
    // A date gets midnight and a time gets a fixed date, so the same parser checks both before
    // they are encoded under the date or time tag.
    if (type == "date") full += " 00:00";
    if (type == "time") full = "2000-01-01 " + text;
    if (!dateTime(full, t)) return bad(type == "time" ? "a time HH:MM[:SS]" : "a date-time \"YYYY-MM-DD HH:MM[:SS]\"");
    const uint32_t tag = type == "datetime" ? KEL_DLMS_TAG_OCTET_STRING
                         : type == "datetime25" ? KEL_DLMS_TAG_DATE_TIME
                         : type == "date" ? KEL_DLMS_TAG_DATE : KEL_DLMS_TAG_TIME;
    uint8_t encoded[KEL_DLMS_DATETIME_SIZE];
    if (KEL_FAILED(Kel_Dlms_Utils_SetDateTime(&t, tag, 0, encoded))) return bad("a date-time");
    // encoded[1] is taken as the content length, and that many bytes after the first two become
    // the value's Data.
    bytes.assign(encoded + 2, encoded + 2 + encoded[1]);
    out.Tag = tag;
  } else {
    message = "unknown value type \"" + type + "\"";
    return false;
  }
  // Null keeps no data, and a value whose Data already points into out.Storage keeps it. The rest
  // move their bytes into bytes_, and a deque's push_back leaves earlier elements in place, so
  // Data from earlier parses stays valid.
  if (out.Tag == KEL_DLMS_TAG_NULL || out.Data == out.Storage) return true;
  bytes_.push_back(std::move(bytes));
  out.Data = bytes_.back().data();
  out.Length = static_cast<uint32_t>(bytes_.back().size());
  return true;
}

}  // namespace kel::tools::dlms
