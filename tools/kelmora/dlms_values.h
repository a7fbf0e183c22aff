// DLMS values for the kelmora tool: COSEM values shown by type (numbers, texts, octet-strings as
// hexadecimal, dates as dates, arrays and structures), as text and as JSON, and values given on the
// command line ("TYPE:TEXT", or a text read in the type of a value the meter holds).
#pragma once

#include <kelmora/dlms.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace kel::tools::dlms {

// A value as text for people and as a JSON literal.
std::string valueText(const Kel_Dlms_ValueParams& value);
std::string valueJson(const Kel_Dlms_ValueParams& value);
// A COSEM date-time (12 bytes) as "YYYY-MM-DD HH:MM:SS" (unspecified fields as '*', a specified
// deviation as " UTC+hh:mm"); empty when the bytes are not a date-time.
std::string dateTimeText(const uint8_t* bytes);

// Names of the COSEM unit enumeration ("Wh", "V" ...; empty for an unknown code), of a
// Data-Access-Result and of an Action-Result.
std::string unitName(uint8_t unit);
std::string accessResultName(uint8_t result);
std::string actionResultName(uint8_t result);
// "A.B.C.D.E.F"
std::string obisText(const uint8_t* name);
bool parseObis(const std::string& text, uint8_t* name);
// Names of the interface classes the tool knows ("register" ...), empty for others.
std::string className(uint16_t classId);

// A value built from the command line; the references point into storage it owns.
class ValueStore {
 public:
  // "TYPE:TEXT" (types: null bool i8 i16 i32 i64 u8 u16 u32 u64 enum f32 f64 octets text utf8 bits
  // datetime date time); without a type the text is read in the type of `like` (null: refused).
  // Returns false with a message naming what is wrong.
  bool parse(const std::string& text, const Kel_Dlms_ValueParams* like, Kel_Dlms_ValueParams& out,
             std::string& message);

 private:
  std::deque<std::vector<uint8_t>> bytes_;
};

// The types ValueStore::parse takes, for the help text.
extern const char kValueTypesHelp[];

}  // namespace kel::tools::dlms
