// Date ranges: widening a range to include a date, and testing whether a requested period misses a range.
// Times are compared in whole seconds; an empty date is an open bound.
#include "energy_shared/values_internal.h"
#include "kelmora/energy_values.h"

using kel::energy_shared::isEmptyDate;

extern "C" {

KEL_API uint32_t Kel_EnergyShared_SetDateRange(const Kel_DateTime* date, Kel_EnergyShared_DateRange* range) {
  if (date == nullptr || range == nullptr) return KEL_E_INVALID_ARG;
  if (isEmptyDate(date)) return KEL_OK;
  if (isEmptyDate(&range->Start) || range->Start.Seconds > date->Seconds) range->Start = *date;
  if (isEmptyDate(&range->End) || range->End.Seconds < date->Seconds) range->End = *date;
  return KEL_OK;
}

KEL_API uint32_t Kel_EnergyShared_IsOutOfRange(const Kel_DateTime* requestStart, const Kel_DateTime* requestEnd,
                                               const Kel_EnergyShared_DateRange* range, uint32_t* outOfRange) {
  if (requestStart == nullptr || requestEnd == nullptr || range == nullptr || outOfRange == nullptr) {
    return KEL_E_INVALID_ARG;
  }
  *outOfRange = 0;
  if (isEmptyDate(&range->Start) || isEmptyDate(&range->End)) return KEL_OK;
  if (!isEmptyDate(requestEnd) && requestEnd->Seconds < range->Start.Seconds) {
    *outOfRange = 1;
  } else if (!isEmptyDate(requestStart) && range->End.Seconds < requestStart->Seconds) {
    *outOfRange = 1;
  }
  return KEL_OK;
}

}  // extern "C"
