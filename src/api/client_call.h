// The one shape of a flat three-phase function: find the slot's client, refuse a null output or a value
// that does not fit, run one client operation under the channel's lock, and pass its result up with the
// detail bits of a success cleared.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "api/slot_table.h"
#include "energy_shared/meter_frame.h"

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

// Runs body() under the lock of the client's channel: a flat operation that exchanges frames holds its
// device's lock for the whole operation, waiting at most flatLockTimeoutMs() for it (a thread that
// holds it already enters again). A client without a channel runs unlocked, and fails inside.
template <typename Body>
uint32_t underChannelLock(Client* client, Body&& body) {
  return kel::energy_shared::withChannelLock(client->Application.Transport.Channel, flatLockTimeoutMs(), body);
}

// True when value keeps its value in the operation's parameter type. The flat functions take wider
// integers than the meter's fields: 70000 for a 16-bit setting would otherwise go out as 4464.
template <typename To, typename From>
constexpr bool fits(From value) {
  if constexpr (std::is_integral_v<To> && std::is_integral_v<From>) {
    return std::in_range<To>(value);
  } else {
    return true;
  }
}

// Runs operation(client, args...) for the slot. Every pointer argument is checked and every integer
// must fit the operation's parameter (KEL_E_INVALID_ARG otherwise), before anything is sent; then each
// argument is converted to the operation's parameter type, in this one place.
template <typename... Params, typename... Args>
uint32_t callClient(int32_t slot, uint32_t (*operation)(Client*, Params...), Args... args) {
  static_assert(sizeof...(Params) == sizeof...(Args), "one argument per parameter of the operation");
  Client* client = clientOf(slot);
  if (client == nullptr) return KEL_E_INVALID_ARG;
  if ((isNull(args) || ...)) return KEL_E_INVALID_ARG;
  if (!(fits<Params>(args) && ...)) return KEL_E_INVALID_ARG;
  return done(underChannelLock(client, [&] { return operation(client, static_cast<Params>(args)...); }));
}

}  // namespace kel::api
