// Instant-value results: bounded append and the "which types were asked for" test of a request.
#include "energy_shared/meter_frame.h"

namespace kel::energy_shared {

uint32_t addInstantValue(Kel_EnergyShared_InstantValues* result, const Kel_EnergyShared_Value& value) {
  if (result == nullptr) return KEL_E_INVALID_ARG;
  if (result->ValuesCount >= KEL_ENERGY_SHARED_MAX_INSTANT_VALUES) return KEL_E_TOO_BIG;
  result->Values[result->ValuesCount++] = value;
  return KEL_OK;
}

bool instantRequested(const Kel_EnergyShared_ReadInstantsParams& request, uint32_t valueType) {
  if (request.TypesCount == 0) return true;
  uint32_t count = request.TypesCount;
  if (count > KEL_ENERGY_SHARED_MAX_INSTANT_VALUES) count = KEL_ENERGY_SHARED_MAX_INSTANT_VALUES;
  return Kel_EnergyShared_Utils_IsExistValueType(valueType, request.Types, count) != 0;
}

}  // namespace kel::energy_shared
