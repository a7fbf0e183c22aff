#include "value_names.h"

namespace kel::tools {

namespace {

// Within every block of 24 energy or power types: total import, total export, quadrants 1 to 4, then
// the same six for phase 1, phase 2 and phase 3.
std::string blockPosition(uint32_t offset) {
  static const char* const kKinds[6] = {"import", "export", "quadrant 1", "quadrant 2", "quadrant 3",
                                        "quadrant 4"};
  uint32_t group = offset / 6;
  std::string where = group == 0 ? "total" : "phase " + std::to_string(group);
  return where + ", " + kKinds[offset % 6];
}

}  // namespace

ValueDescription describeValueType(uint32_t type) {
  ValueDescription d;
  if (type >= 1 && type <= 72) {
    static const char* const kQuantity[3] = {"active energy", "reactive energy", "apparent energy"};
    static const char* const kUnit[3] = {"Wh", "varh", "VAh"};
    uint32_t block = (type - 1) / 24;
    d.name = std::string(kQuantity[block]) + ", " + blockPosition((type - 1) % 24);
    d.unit = kUnit[block];
    d.tarificated = true;
    d.precision = -1;
    return d;
  }
  if (type >= 73 && type <= 78) {
    static const char* const kNames[6] = {"active energy over the period, import",
                                          "active energy over the period, export",
                                          "reactive energy over the period, import",
                                          "reactive energy over the period, export",
                                          "apparent energy over the period, import",
                                          "apparent energy over the period, export"};
    static const char* const kUnit[6] = {"Wh", "Wh", "varh", "varh", "VAh", "VAh"};
    d.name = kNames[type - 73];
    d.unit = kUnit[type - 73];
    d.tarificated = true;
    d.precision = -1;
    return d;
  }
  if (type >= 79 && type <= 150) {
    static const char* const kQuantity[3] = {"active power", "reactive power", "apparent power"};
    static const char* const kUnit[3] = {"W", "var", "VA"};
    uint32_t block = (type - 79) / 24;
    d.name = std::string(kQuantity[block]) + ", " + blockPosition((type - 79) % 24);
    d.unit = kUnit[block];
    d.precision = 2;
    return d;
  }
  if (type >= 151 && type <= 162) {
    static const char* const kDirection[6] = {"P import", "P export", "Q import", "Q export", "S import",
                                              "S export"};
    static const char* const kUnit[6] = {"W", "W", "var", "var", "VA", "VA"};
    uint32_t i = (type - 151) % 6;
    d.name = std::string(type < 157 ? "average" : "maximum") + " power over the period, " + kDirection[i];
    d.unit = kUnit[i];
    d.precision = 2;
    return d;
  }
  if (type >= 163 && type <= 166) {
    d.name = type == 166 ? "current, neutral" : "current, phase " + std::to_string(type - 162);
    d.unit = "A";
    return d;
  }
  if (type >= 167 && type <= 170) {
    d.name = type == 170 ? "voltage, neutral" : "voltage, phase " + std::to_string(type - 166);
    d.unit = "V";
    d.precision = 2;
    return d;
  }
  if (type >= 171 && type <= 174) {
    d.name = type == 171 ? "power factor, total" : "power factor, phase " + std::to_string(type - 171);
    d.precision = 3;
    return d;
  }
  switch (type) {
    case 175: d.name = "line voltage U12"; d.unit = "V"; d.precision = 2; return d;
    case 176: d.name = "line voltage U23"; d.unit = "V"; d.precision = 2; return d;
    case 177: d.name = "line voltage U13"; d.unit = "V"; d.precision = 2; return d;
    case 178: d.name = "frequency"; d.unit = "Hz"; d.precision = 2; return d;
    case 179: d.name = "temperature"; d.unit = "C"; d.precision = 0; return d;
    case 186: d.name = "angle U1-U2"; d.unit = "deg"; d.precision = 2; return d;
    case 187: d.name = "angle U2-U3"; d.unit = "deg"; d.precision = 2; return d;
    case 188: d.name = "angle U1-U3"; d.unit = "deg"; d.precision = 2; return d;
    case 222: d.name = "converter temperature"; d.unit = "C"; d.precision = 0; return d;
    default: break;
  }
  if (type >= 180 && type <= 185) {
    static const char* const kNames[6] = {"angle I1-U1", "angle I2-U2", "angle I3-U3",
                                          "angle I1-I2", "angle I2-I3", "angle I1-I3"};
    d.name = kNames[type - 180];
    d.unit = "deg";
    d.precision = 2;
    return d;
  }
  if (type >= 189 && type <= 194) {
    d.name = std::string(type <= 191 ? "phase shift of current, phase " : "phase shift of voltage, phase ") +
             std::to_string((type - 189) % 3 + 1);
    d.unit = "deg";
    d.precision = 2;
    return d;
  }
  if (type >= 195 && type <= 197) {
    d.name = "differential current, phase " + std::to_string(type - 194);
    d.unit = "A";
    return d;
  }
  if (type >= 198 && type <= 200) {
    d.name = "voltage distortion, phase " + std::to_string(type - 197);
    d.unit = "%";
    d.precision = 2;
    return d;
  }
  if (type >= 218 && type <= 221) {
    d.name = "reactive energy over the period, quadrant " + std::to_string(type - 217);
    d.unit = "varh";
    d.tarificated = true;
    d.precision = -1;
    return d;
  }
  d.name = "type " + std::to_string(type);
  return d;
}

}  // namespace kel::tools
