// Ordering of shared records: values by (ValueType, TariffRate), passport parameters by ParamType, profile
// records by time stamp (whole seconds, undated records last) with the values inside each record sorted too.
// The comparison functions follow the qsort contract and its null rule: both null are equal, a null first
// argument sorts after, a null second argument before.
//
// The sorts run in place and take no memory: the C library's qsort takes a heap buffer for arrays above
// about a kilobyte (a profile record alone is nearly two), and these sorts run on the meter exchange
// paths. They are stable, as that qsort's merge sort is: records with equal keys keep their order.
#include <algorithm>
#include <cstddef>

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

// Stable sort in place without extra memory: insertion sort of short runs, then merges of neighbouring
// runs by rotation (SymMerge: O(n log n) comparisons, O(n log^2 n) element moves). Runs already in order
// are not merged, so sorted input costs one pass.
template <typename T, typename Less>
class StableSort {
 public:
  StableSort(T* items, Less less) : a_(items), less_(less) {}

  void run(size_t count) {
    constexpr size_t kRun = 12;
    for (size_t from = 0; from < count; from += kRun) insertion(from, std::min(from + kRun, count));
    for (size_t width = kRun; width < count; width *= 2) {
      for (size_t from = 0; from + width < count; from += 2 * width) {
        merge(from, from + width, std::min(from + 2 * width, count));
      }
    }
  }

 private:
  void insertion(size_t from, size_t to) {
    for (size_t i = from + 1; i < to; ++i) {
      for (size_t j = i; j > from && less_(a_[j], a_[j - 1]); --j) std::swap(a_[j], a_[j - 1]);
    }
  }

  // Merges the sorted runs [from, mid) and [mid, to).
  void merge(size_t from, size_t mid, size_t to) {
    if (from >= mid || mid >= to || !less_(a_[mid], a_[mid - 1])) return;
    if (mid - from == 1) {
      // One element before: it goes in front of the first element of the run that is not less than it.
      size_t lo = mid, hi = to;
      while (lo < hi) {
        const size_t h = lo + (hi - lo) / 2;
        if (less_(a_[h], a_[from])) {
          lo = h + 1;
        } else {
          hi = h;
        }
      }
      std::rotate(a_ + from, a_ + mid, a_ + lo);
      return;
    }
    if (to - mid == 1) {
      // One element after: it goes behind the last element of the run that is not greater than it.
      size_t lo = from, hi = mid;
      while (lo < hi) {
        const size_t h = lo + (hi - lo) / 2;
        if (!less_(a_[mid], a_[h])) {
          lo = h + 1;
        } else {
          hi = h;
        }
      }
      std::rotate(a_ + lo, a_ + mid, a_ + to);
      return;
    }
    const size_t half = from + (to - from) / 2;
    const size_t n = half + mid;
    size_t start = 0, r = 0;
    if (mid > half) {
      start = n - to;
      r = half;
    } else {
      start = from;
      r = mid;
    }
    const size_t p = n - 1;
    while (start < r) {
      const size_t c = start + (r - start) / 2;
      if (!less_(a_[p - c], a_[c])) {
        start = c + 1;
      } else {
        r = c;
      }
    }
    const size_t end = n - start;
    if (start < mid && mid < end) std::rotate(a_ + start, a_ + mid, a_ + end);
    if (from < start && start < half) merge(from, start, half);
    if (half < end && end < to) merge(half, end, to);
  }

  T* a_;
  Less less_;
};

template <typename T>
void stableSort(T* items, uint32_t count, int (*compare)(const void*, const void*)) {
  auto less = [compare](const T& x, const T& y) { return compare(&x, &y) < 0; };
  StableSort<T, decltype(less)>(items, less).run(count);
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
  stableSort(values, count, Kel_EnergyShared_ValuesCompare);
  return KEL_OK;
}

KEL_API uint32_t Kel_EnergyShared_SortProfileRecords(Kel_EnergyShared_ProfileRecord* records, uint32_t count) {
  if (records == nullptr || count == 0) return KEL_OK;
  stableSort(records, count, Kel_EnergyShared_ProfileCompare);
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
  stableSort(params, count, Kel_EnergyShared_PassportCompare);
  return KEL_OK;
}

}  // extern "C"
