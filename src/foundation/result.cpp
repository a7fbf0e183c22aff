// The one table of result codes: name and meaning for every kind declared in result.h.
#include "kelmora/result.h"

#include <cstdint>

namespace {

struct ResultRow {
  uint32_t code;
  const char* name;
  const char* meaning;
};

#define KEL_ROW(code, meaning) {code, #code, meaning}
constexpr ResultRow kResultRows[] = {
    KEL_ROW(KEL_OK, "success"),
    KEL_ROW(KEL_STOP_REQUESTED, "stop requested by the host"),
    KEL_ROW(KEL_WAIT_TIMED_OUT, "wait ended by time-out"),
    KEL_ROW(KEL_FAMILY_STATUS, "success with a family-specific status"),
    KEL_ROW(KEL_E_NOT_AVAILABLE, "information not available from the system"),
    KEL_ROW(KEL_E_SYSTEM, "a system call failed"),
    KEL_ROW(KEL_E_NO_MEMORY, "out of memory or buffer exhausted"),
    KEL_ROW(KEL_E_CANNOT_OPEN, "a resource cannot be opened or created"),
    KEL_ROW(KEL_E_CONNECTION, "connection failed"),
    KEL_ROW(KEL_E_TIMEOUT, "time-out"),
    KEL_ROW(KEL_E_TOO_BIG, "data does not fit the buffer or limit"),
    KEL_ROW(KEL_E_NOT_IMPLEMENTED, "operation not implemented"),
    KEL_ROW(KEL_E_INVALID_ARG, "invalid argument"),
    KEL_ROW(KEL_E_NOT_READY, "object not ready"),
    KEL_ROW(KEL_E_EXISTS, "object already exists"),
    KEL_ROW(KEL_E_RING_FULL, "ring buffer full"),
    KEL_ROW(KEL_E_REFUSED, "the meter or the data refused the operation"),
    KEL_ROW(KEL_E_SESSION_REFUSED, "the meter answers the test request but refuses the session"),
    KEL_ROW(KEL_E_NO_ANSWER, "no usable answer to a session or test request"),
    KEL_ROW(KEL_E_SILENCE, "nothing arrived within the answer time-out"),
    KEL_ROW(KEL_E_NO_FRAME, "bytes arrived but no valid frame for this meter"),
    KEL_ROW(KEL_E_LINK_FAILED, "the link failed after the allowed recoveries"),
    KEL_ROW(KEL_E_BAD_ANSWER, "answer of unexpected length or content"),
    KEL_ROW(KEL_E_METER_REFUSED, "the meter refused the request"),
    KEL_ROW(KEL_E_ACCESS_DENIED, "access or verification refused"),
    KEL_ROW(KEL_E_WRITE_STATUS4, "parameter write answered with status 4"),
    KEL_ROW(KEL_E_NOT_OFFERED, "the meter or its variant does not offer the item"),
};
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
