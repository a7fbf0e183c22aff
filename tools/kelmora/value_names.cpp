/*
 * Turns numeric value types into an English name, a unit, a count of decimals and a tariff flag.
 * describeValueType takes the name and unit from the ranges in describeUnscaled, then takes the
 * decimals from the unit alone through decimalsOfUnit, so a name and its decimals cannot disagree.
 * blockPosition splits each 24-type block of energies and powers into a total part and three phase
 * parts. journalName and eventName give fixed names where the tool knows them and a numbered label
 * otherwise.
 */
#include "value_names.h"

namespace kel::tools {

namespace {

// Within every block of 24 energy or power types: total import, total export, quadrants 1 to 4, then
// the same six for phase 1, phase 2 and phase 3.
std::string blockPosition(uint32_t offset) {
  // offset must be below 24, and both callers ensure this with % 24. E.g. offset 14 is group 2 and
  // kind 2, which gives "phase 2, quadrant 1".
  static const char* const kKinds[6] = {"import", "export", "quadrant 1", "quadrant 2", "quadrant 3",
                                        "quadrant 4"};
  uint32_t group = offset / 6;
  std::string where = group == 0 ? "total" : "phase " + std::to_string(group);
  return where + ", " + kKinds[offset % 6];
}

}  // namespace

namespace {

// Maps ranges of types to names and units. Types that reach no branch, such as 201 to 217, get
// "type N", an empty unit and no tariff flag.
ValueDescription describeUnscaled(uint32_t type) {
  ValueDescription d;
  if (type >= 1 && type <= 72) {
    static const char* const kQuantity[3] = {"active energy", "reactive energy", "apparent energy"};
    static const char* const kUnit[3] = {"Wh", "varh", "VAh"};
    // Three blocks of 24 types: e.g. type 30 is block 1 at offset 5, which gives "reactive energy,
    // total, quadrant 4" in varh.
    uint32_t block = (type - 1) / 24;
    d.name = std::string(kQuantity[block]) + ", " + blockPosition((type - 1) % 24);
    d.unit = kUnit[block];
    d.tarificated = true;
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
    return d;
  }
  if (type >= 79 && type <= 150) {
    static const char* const kQuantity[3] = {"active power", "reactive power", "apparent power"};
    static const char* const kUnit[3] = {"W", "var", "VA"};
    // Same layout as the energies, shifted by 78: e.g. type 79 is "active power, total, import" in
    // W.
    uint32_t block = (type - 79) / 24;
    d.name = std::string(kQuantity[block]) + ", " + blockPosition((type - 79) % 24);
    d.unit = kUnit[block];
    return d;
  }
  if (type >= 151 && type <= 162) {
    static const char* const kDirection[6] = {"P import", "P export", "Q import", "Q export", "S import",
                                              "S export"};
    static const char* const kUnit[6] = {"W", "W", "var", "var", "VA", "VA"};
    // Types 151 to 156 are averages and 157 to 162 maxima, six of each in the same order. E.g. 158
    // gives i = 1, "maximum power over the period, P export".
    uint32_t i = (type - 151) % 6;
    d.name = std::string(type < 157 ? "average" : "maximum") + " power over the period, " + kDirection[i];
    d.unit = kUnit[i];
    return d;
  }
  if (type >= 163 && type <= 166) {
    // The last of the four is the neutral; 163 to 165 are phases 1 to 3.
    d.name = type == 166 ? "current, neutral" : "current, phase " + std::to_string(type - 162);
    d.unit = "A";
    return d;
  }
  if (type >= 167 && type <= 170) {
    d.name = type == 170 ? "voltage, neutral" : "voltage, phase " + std::to_string(type - 166);
    d.unit = "V";
    return d;
  }
  if (type >= 171 && type <= 174) {
    // Here the first type is the total, so 172 to 174 are phases 1 to 3. With no unit, their
    // decimals come out as 3.
    d.name = type == 171 ? "power factor, total" : "power factor, phase " + std::to_string(type - 171);
    return d;
  }
  // Single types are handled before the remaining ranges. None of these ranges overlaps them, so
  // the order changes no result.
  switch (type) {
    case 175: d.name = "line voltage U12"; d.unit = "V"; return d;
    case 176: d.name = "line voltage U23"; d.unit = "V"; return d;
    case 177: d.name = "line voltage U13"; d.unit = "V"; return d;
    case 178: d.name = "frequency"; d.unit = "Hz"; return d;
    case 179: d.name = "temperature"; d.unit = "C"; return d;
    case 186: d.name = "angle U1-U2"; d.unit = "deg"; return d;
    case 187: d.name = "angle U2-U3"; d.unit = "deg"; return d;
    case 188: d.name = "angle U1-U3"; d.unit = "deg"; return d;
    case 222: d.name = "converter temperature"; d.unit = "C"; return d;
    default: break;
  }
  if (type >= 180 && type <= 185) {
    static const char* const kNames[6] = {"angle I1-U1", "angle I2-U2", "angle I3-U3",
                                          "angle I1-I2", "angle I2-I3", "angle I1-I3"};
    d.name = kNames[type - 180];
    d.unit = "deg";
    return d;
  }
  if (type >= 189 && type <= 194) {
    // 189 to 191 are currents and 192 to 194 voltages, and the phase is (type - 189) % 3 + 1, e.g.
    // 193 gives phase 2.
    d.name = std::string(type <= 191 ? "phase shift of current, phase " : "phase shift of voltage, phase ") +
             std::to_string((type - 189) % 3 + 1);
    d.unit = "deg";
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
    return d;
  }
  if (type >= 218 && type <= 221) {
    d.name = "reactive energy over the period, quadrant " + std::to_string(type - 217);
    d.unit = "varh";
    d.tarificated = true;
    return d;
  }
  d.name = "type " + std::to_string(type);
  return d;
}

}  // namespace

ValueDescription describeValueType(uint32_t type) {
  ValueDescription d = describeUnscaled(type);
  // The decimals follow from the unit alone, so every type with the same unit is shown alike.
  d.decimals = decimalsOfUnit(d.unit);
  return d;
}

// Units not listed here, such as V, W, Hz, deg and %, fall through to the last line.
int decimalsOfUnit(const std::string& unit) {
  if (unit == "Wh" || unit == "varh" || unit == "VAh") return 2;
  if (unit == "A") return 3;
  if (unit == "C") return 1;
  // An empty unit, as with power factors and unnamed types, gives 3 decimals.
  if (unit.empty()) return 3;
  return 2;
}

std::string journalName(uint32_t journalType) {
  // Types 1 to 9 and 11 are the journals of the DLMS event-log objects 0.0.99.98.(type - 1).255 and
  // 0.0.99.98.9.255; type 10 holds the maker's own events.
  switch (journalType) {
    case 1: return "voltage";
    case 2: return "current";
    case 3: return "power on/off";
    case 4: return "data correction";
    case 5: return "external impact";
    case 6: return "communication";
    case 7: return "access control";
    case 8: return "self-diagnostics";
    case 9: return "reactive power";
    case 10: return "maker's events";
    case 11: return "power quality";
    default: return "journal " + std::to_string(journalType);
  }
}

std::string eventName(uint32_t journalType, uint32_t eventType) {
  // Only the two events of journal 3 have names; every other pair gets the numbered fallback.
  if (journalType == 3 && eventType == 1) return "power on";
  if (journalType == 3 && eventType == 2) return "power off";
  return "event " + std::to_string(eventType);
}

}  // namespace kel::tools
