// Ordering of shared records: values by (ValueType, TariffRate), passport parameters by ParamType, profile
// records by time stamp (whole seconds, undated records last) with the values inside each record sorted too.
// The comparison functions follow the qsort contract and its null rule: both null are equal, a null first
// argument sorts after, a null second argument before.
#include <cstdlib>

#include "energy_shared/values_internal.h"
#include "kelmora/energy_values.h"

namespace {

template <typename T>
int compareKeys(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Returns true with *order set when at least one side is null.
bool nullOrder(const void* a, const void* b, int* order) {
  if (a == nullptr && b == nullptr) {
    *order = 0;
  } else if (a == nullptr) {
    *order = 1;
  } else if (b == nullptr) {
    *order = -1;
  } else {
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

KEL_API int Kel_EnergyShared_ValuesCompare(const void* a, const void* b) {
  int order = 0;
  if (nullOrder(a, b, &order)) return order;
  const auto* x = static_cast<const Kel_EnergyShared_Value*>(a);
  const auto* y = static_cast<const Kel_EnergyShared_Value*>(b);
  order = compareKeys(x->ValueType, y->ValueType);
  return order != 0 ? order : compareKeys(x->TariffRate, y->TariffRate);
}

KEL_API int Kel_EnergyShared_PassportCompare(const void* a, const void* b) {
  int order = 0;
  if (nullOrder(a, b, &order)) return order;
  return compareKeys(static_cast<const Kel_EnergyShared_PassportParam*>(a)->ParamType,
                     static_cast<const Kel_EnergyShared_PassportParam*>(b)->ParamType);
}

KEL_API int Kel_EnergyShared_ProfileCompare(const void* a, const void* b) {
  int order = 0;
  if (nullOrder(a, b, &order)) return order;
  const Kel_DateTime& x = static_cast<const Kel_EnergyShared_ProfileRecord*>(a)->DateTime;
  const Kel_DateTime& y = static_cast<const Kel_EnergyShared_ProfileRecord*>(b)->DateTime;
  bool xEmpty = kel::energy_shared::isEmptyDate(&x);
  bool yEmpty = kel::energy_shared::isEmptyDate(&y);
  if (xEmpty || yEmpty) return compareKeys(xEmpty, yEmpty);
  return compareKeys(x.Seconds, y.Seconds);
}

KEL_API uint32_t Kel_EnergyShared_SortValues(Kel_EnergyShared_Value* values, uint32_t count) {
  if (values == nullptr || count == 0) return KEL_OK;
  std::qsort(values, count, sizeof *values, Kel_EnergyShared_ValuesCompare);
  return KEL_OK;
}

KEL_API uint32_t Kel_EnergyShared_SortProfileRecords(Kel_EnergyShared_ProfileRecord* records, uint32_t count) {
  if (records == nullptr || count == 0) return KEL_OK;
  std::qsort(records, count, sizeof *records, Kel_EnergyShared_ProfileCompare);
  for (uint32_t i = 0; i < count; ++i) {
    // A count above the array's capacity would sort past the record; the array bounds it.
    uint32_t values = records[i].ValuesCount;
    if (values > KEL_ENERGY_SHARED_MAX_PROFILE_VALUES) values = KEL_ENERGY_SHARED_MAX_PROFILE_VALUES;
    Kel_EnergyShared_SortValues(records[i].Values, values);
  }
  return KEL_OK;
}

KEL_API uint32_t Kel_EnergyShared_SortPassportParams(Kel_EnergyShared_PassportParam* params, uint32_t count) {
  if (params == nullptr || count == 0) return KEL_OK;
  std::qsort(params, count, sizeof *params, Kel_EnergyShared_PassportCompare);
  return KEL_OK;
}

}  // extern "C"
