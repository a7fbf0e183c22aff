// English names and units of the shared value types, for the tool's tables and JSON.
#pragma once

#include <cstdint>
#include <string>

namespace kel::tools {

struct ValueDescription {
  std::string name;   // "A+ active energy, import"; "type 217" when the type has no name here
  std::string unit;   // "Wh", "V", ...; empty when unknown or dimensionless
  int precision = 3;  // digits after the point worth showing; negative: as many as needed, up to 3
  bool tarificated = false;  // energies (types 1 to 78) carry a tariff number
};

ValueDescription describeValueType(uint32_t type);

}  // namespace kel::tools
