// What the journal, tariff, limiter, firmware and display operations of the SPODES client share: the
// layout of their working area inside the client context (Kel_Spodes_Client::Work) and small helpers over
// the typed client.
#pragma once

#include <cstdint>
#include <new>

#include "kelmora/spodes.h"
#include "meters/spodes/internal.h"

namespace kel::spodes {

// Journal types 1..14 (those without an object are never loaded).
inline constexpr uint32_t kJournalTypes = 14;
// Capture objects of all journals of one client.
inline constexpr uint32_t kJournalObjectsMax = 95;

// Per-client journal state: whether a journal's capture objects were read (or the meter lacks it), and
// where they sit in the pool. All zero (as the context is at creation) means nothing loaded.
inline constexpr uint8_t kJournalLoaded = 1;
inline constexpr uint8_t kJournalLacking = 2;
struct JournalState {
  uint8_t loaded[kJournalTypes + 1];
  uint8_t first[kJournalTypes + 1];
  uint8_t count[kJournalTypes + 1];
  uint32_t poolCount;
  Kel_Dlms_CosemObject pool[kJournalObjectsMax];
};

struct WorkArea {
  JournalState journals;
};

static_assert(sizeof(WorkArea) <= sizeof(static_cast<Kel_Spodes_Client*>(nullptr)->Work),
              "the working area must fit the client's Work words");
static_assert(alignof(WorkArea) <= alignof(uint64_t), "the Work words align the working area");

inline WorkArea& workOf(Kel_Spodes_Client* ctx) {
  return *std::launder(reinterpret_cast<WorkArea*>(ctx->Work));
}

inline Kel_Dlms_Client* dlmsOf(Kel_Spodes_Client* ctx) { return &ctx->Dlms; }

// A number as a value reference of the given tag. The reference points into its own Storage, so it is
// built in place and never copied (a copy would point into the original).
class Number {
 public:
  Number(uint32_t tag, double number) { Kel_Dlms_Utils_SetValue(tag, &value_, number); }
  Number(const Number&) = delete;
  Number& operator=(const Number&) = delete;
  const Kel_Dlms_ValueParams& value() const { return value_; }
  const Kel_Dlms_ValueParams* operator&() const { return &value_; }

 private:
  Kel_Dlms_ValueParams value_{};
};

// True when `number` (a raw value, already divided by the scaler) fits the integer type of `tag` after
// truncation toward zero; float types take any finite number.
bool fitsTag(uint32_t tag, double number);

// The scaler and unit of a register (class 3) from the client's register scaler cache (read once per
// context). *readable = 0 when the meter has no readable scaler for it (scaler 0, unit 0 then).
uint32_t registerScale(Kel_Spodes_Client* ctx, const Kel_Dlms_CosemObject& reg, int8_t* scaler, uint8_t* unit,
                       uint32_t* readable);

}  // namespace kel::spodes
