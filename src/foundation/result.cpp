// Names and meanings of the result codes, generated from the one list in result.h (KEL_RESULT_CODES).
#include "kelmora/result.h"

#include <cstdint>

namespace {

// Each constant must have the value of its row: a #define edited without its row stops the build.
#define KEL_CHECK_ROW(name, value, meaning) static_assert(name == value, #name " differs from its row");
KEL_RESULT_CODES(KEL_CHECK_ROW)
#undef KEL_CHECK_ROW

struct ResultRow {
  uint32_t code;
  const char* name;
  const char* meaning;
};

#define KEL_ROW(name, value, meaning) {value, #name, meaning},
constexpr ResultRow kResultRows[] = {KEL_RESULT_CODES(KEL_ROW)};
#undef KEL_ROW

const ResultRow* findRow(uint32_t code) {
  const uint32_t kind = KEL_KIND(code);
  for (const ResultRow& row : kResultRows) {
    if (row.code == kind) return &row;
  }
  return nullptr;
}

}  // namespace

extern "C" KEL_API const char* Kel_Result_Name(uint32_t code) {
  const ResultRow* row = findRow(code);
  return row ? row->name : "KEL_UNKNOWN";
}

extern "C" KEL_API const char* Kel_Result_Text(uint32_t code) {
  const ResultRow* row = findRow(code);
  return row ? row->meaning : "unknown result code";
}
