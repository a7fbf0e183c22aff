// English names and units of the shared value types, for the tool's tables and JSON.
#pragma once

#include <cstdint>
#include <string>

namespace kel::tools {

struct ValueDescription {
  std::string name;   // "A+ active energy, import"; "type 217" when the type has no name here
  std::string unit;   // "Wh", "V", ...; empty when unknown or dimensionless
  int decimals = 3;   // fixed decimals of the unit (decimalsOfUnit)
  bool tarificated = false;  // energies (types 1 to 78) carry a tariff number
};

ValueDescription describeValueType(uint32_t type);

// Decimals shown for a unit, the same in every format: energies 2 (0.02 Wh is the finest count step
// of a meter), powers, voltages, frequency, angles and percentages 2, currents 3, temperatures 1,
// values without a unit (power factors) 3.
int decimalsOfUnit(const std::string& unit);

// Names of the shared event journals (JournalType of an event record) and of the events in them that
// this tool can name; "journal 13", "event 68" otherwise.
std::string journalName(uint32_t journalType);
std::string eventName(uint32_t journalType, uint32_t eventType);

}  // namespace kel::tools
