// The one shape of a flat three-phase function: find the slot's client, refuse a null output, run one
// client operation, and pass its result up with the detail bits of a success cleared.
#pragma once

#include <cstdint>
#include <type_traits>

#include "api/slot_table.h"

namespace kel::api {

using Client = Kel_Zephran3Phase_Client_Context;

inline Client* clientOf(int32_t slot) {
  SlotRecord* record = slotAt(slot);
  return record != nullptr ? &record->Zephran3Phase : nullptr;
}

inline uint32_t done(uint32_t r) { return KEL_FAILED(r) ? r : KEL_KIND(r); }

template <typename T>
bool isNull(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return value == nullptr;
  } else {
    return false;
  }
}

// Runs operation(client, args...) for the slot. Every pointer argument is checked before anything is
// sent. The flat functions take wider integers than the client operations; each argument is converted
// to the operation's parameter type here, in one place (a value check per argument would go here too).
template <typename... Params, typename... Args>
uint32_t callClient(int32_t slot, uint32_t (*operation)(Client*, Params...), Args... args) {
  static_assert(sizeof...(Params) == sizeof...(Args), "one argument per parameter of the operation");
  Client* client = clientOf(slot);
  if (client == nullptr) return KEL_E_INVALID_ARG;
  if ((isNull(args) || ...)) return KEL_E_INVALID_ARG;
  return done(operation(client, static_cast<Params>(args)...));
}

}  // namespace kel::api
