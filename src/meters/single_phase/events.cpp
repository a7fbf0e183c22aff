// Single-phase client, event journals: the entry reads of journals 1 to 5, the change bookkeeping of
// their newest entries, and the mapping of meter event codes onto shared journal and event types.
//
// Entry answers (index 0 = newest):
//   journals 1, 2, 5 (8 bytes):  echo, code, BCD hour, minute, second, day, month, year
//   journal 4 (7 bytes):         echo, [kind (bits 6-7: 1 start, 2 end) | BCD hour (bits 0-5)],
//                                BCD minute, second, day, month, year
//   journal 3 (9 bytes):         echo, flag bytes d1..d5, BCD day, month, year
// An entry is empty when its first time byte is '?' (0x3F) or a time byte is 0xFF.
#include <cstring>

#include "meters/single_phase/internal.h"

using namespace kel::meters::single_phase;

extern "C" {

// Rows are searched front to back. Utils_GetEventParams stops at the first row whose Code matches,
// and Utils_GetEventParams2 at the first row whose code Utils_IsEventType finds set, so row order
// decides which row wins when several match.
const Kel_Zephran1Phase_EventMap Kel_Zephran1Phase_EventsArray[KEL_ZEPHRAN1PHASE_EVENT_ROWS] = {
    {3, 2, 1, 2},    {3, 1, 1, 3},
    {5, 4, 2, 10},   {10, 13, 2, 11}, {5, 3, 2, 12},   {10, 12, 2, 13},
    {10, 29, 4, 40}, {10, 28, 4, 41}, {10, 31, 4, 42}, {10, 30, 4, 43}, {10, 27, 4, 44}, {10, 26, 4, 45},
    {10, 25, 4, 46}, {10, 24, 4, 47}, {10, 53, 4, 50}, {10, 52, 4, 51}, {10, 55, 4, 52}, {10, 54, 4, 53},
    {10, 51, 4, 54}, {10, 50, 4, 55}, {10, 49, 4, 56}, {10, 48, 4, 57},
    {4, 1, 3, 60},   {10, 56, 3, 61}, {4, 3, 3, 62},   {4, 19, 3, 63},  {10, 57, 3, 64}, {4, 4, 3, 65},
    {4, 68, 3, 66},  {10, 58, 3, 67}, {4, 11, 3, 69},  {10, 59, 3, 70}, {10, 60, 3, 71}, {10, 61, 3, 72},
    {4, 12, 3, 73},  {4, 20, 3, 75},  {4, 49, 3, 76},  {4, 7, 3, 77},   {10, 62, 3, 78}, {10, 63, 3, 79},
    {10, 64, 3, 80}, {4, 50, 3, 85},  {10, 65, 3, 86}, {10, 66, 3, 87}, {10, 67, 3, 88}, {10, 68, 3, 89},
    {10, 69, 3, 93}, {10, 70, 3, 94},
};

}  // extern "C"

namespace {

constexpr uint8_t kQuestionMark = 0x3F;
constexpr uint8_t kEmpty = KEL_ZEPHRAN1PHASE_EMPTY;
// Entry indexes run 0..63 for journals 1, 2, 3 and 5, and 0..200 for journal 4, with 0 the newest.
constexpr uint8_t kLastIndex = 63;
constexpr uint8_t kLastIndex4 = 200;

// Journal 3 has no member here: its entries are status records read by ReadEvent3 and tracked in
// context->Journal3 outside markOf.
enum class Journal : uint8_t { k1 = 1, k2 = 2, k4 = 4, k5 = 5 };

// Compares the code and the six time fields, which tells whether the newest entry has moved.
bool sameEvent(const Kel_Zephran1Phase_Event& a, const Kel_Zephran1Phase_Event& b) {
  return a.Code == b.Code && a.Hour == b.Hour && a.Minute == b.Minute && a.Second == b.Second && a.Day == b.Day &&
         a.Month == b.Month && a.Year == b.Year;
}

bool sameStatus(const Kel_Zephran1Phase_StatusEvent& a, const Kel_Zephran1Phase_StatusEvent& b) {
  return std::memcmp(a.Flags, b.Flags, sizeof a.Flags) == 0 && a.Day == b.Day && a.Month == b.Month &&
         a.Year == b.Year;
}

// Changed reflects only the latest index-0 read. A different record is stored and sets it to 1,
// while an equal one sets it to 0, so reading an unchanged newest entry twice clears the flag
// without ResetJournalChange.
template <typename Record, typename Mark, typename Same>
void noteNewest(const Record& record, Mark* mark, Same same) {
  if (same(record, mark->Newest)) {
    mark->Changed = 0;
  } else {
    mark->Newest = record;
    mark->Changed = 1;
  }
}

// Meter event code of an entry's code byte; 0 for an empty entry. false: a code byte the journal cannot
// hold (journal 5 only).
bool eventCode(Journal journal, uint8_t b, uint8_t subJournal, uint32_t* code) {
  // Start codes for the sub-journals of journal 4; each end code is its start code plus 1.
  static const uint32_t kStartCodes[8] = {40, 42, 44, 46, 50, 52, 54, 56};
  *code = 0;
  switch (journal) {
    case Journal::k1:
      // Journal 1 code bytes 0 and 1 become 2 and 3; any other byte leaves 0, which marks an empty
      // entry.
      if (b <= 1) *code = 2u + b;
      return true;
    case Journal::k2:
      // Journal 2 code bytes 0..3 become 10..13; any other byte leaves the entry empty.
      if (b <= 3) *code = 10u + b;
      return true;
    case Journal::k5:
      // Journal 5 is the only strict case: 0..6 become 20..26, 0xFF is empty, and any other byte
      // fails the read.
      if (b <= 6) *code = 20u + b;
      return b <= 6 || b == kEmpty;
    case Journal::k4: {
      const uint8_t kind = static_cast<uint8_t>(b >> 6);
      // For journal 4 the code byte is also the hour byte, and a '?' hour marks an empty entry.
      if ((b & 0x3Fu) == kQuestionMark) return true;
      // Kind 1 is a start and kind 2 an end, so sub-journal 2 gives 44 and 45; kinds 0 and 3 leave
      // the entry empty.
      if (kind == 1) *code = kStartCodes[subJournal];
      if (kind == 2) *code = kStartCodes[subJournal] + 1u;
      return true;
    }
  }
  return true;
}

// Decodes the entry answer d (echo first) into *event: the record stays zero for an empty entry or a
// time that does not decode. KEL_E_BAD_ANSWER for a code the journal cannot hold.
uint32_t decodeEntry(Journal journal, const uint8_t* d, uint8_t subJournal, Kel_Zephran1Phase_Event* event) {
  uint32_t code = 0;
  if (!eventCode(journal, d[1], subJournal, &code)) return KEL_E_BAD_ANSWER;
  if (code == 0) return KEL_OK;
  uint8_t raw[6];  // hour, minute, second, day, month, year
  // Journal 4 keeps its hour in the low six bits of the code byte, so its five remaining time
  // bytes start at d[2]. The other journals carry all six time bytes from d[2].
  if (journal == Journal::k4) {
    raw[0] = static_cast<uint8_t>(d[1] & 0x3Fu);
    std::memcpy(raw + 1, d + 2, 5);
  } else {
    std::memcpy(raw, d + 2, 6);
  }
  if (raw[0] == kQuestionMark) return KEL_OK;
  uint8_t f[6];
  for (int i = 0; i < 6; ++i) {
    if (raw[i] == kEmpty || !bcdByte(raw[i], &f[i])) return KEL_OK;
  }
  Kel_DateTime t{};
  // Utils_GetTime takes year, month, day, hour, minute and second in that order; a zero return
  // leaves the record empty.
  if (Kel_Zephran1Phase_Utils_GetTime(f[5], f[4], f[3], f[0], f[1], f[2], &t) == 0) return KEL_OK;
  event->Code = code;
  event->Hour = f[0];
  event->Minute = f[1];
  event->Second = f[2];
  event->Day = f[3];
  event->Month = f[4];
  event->Year = f[5];
  return KEL_OK;
}

// Journal 3 is not handled here and gives nullptr; IsJournalChange and ResetJournalChange send it
// to context->Journal3 before calling.
Kel_Zephran1Phase_JournalMark* markOf(Kel_Zephran1Phase_Client_Context* context, Journal journal, uint8_t sub) {
  switch (journal) {
    case Journal::k1: return &context->Journal1;
    case Journal::k2: return &context->Journal2;
    case Journal::k4: return &context->Journal4[sub];
    case Journal::k5: return &context->Journal5;
  }
  return nullptr;
}

uint32_t readEntry(Kel_Zephran1Phase_Client_Context* context, Journal journal, uint8_t command, uint8_t index,
                   uint8_t subJournal, Kel_Zephran1Phase_Event* event) {
  if (context == nullptr || event == nullptr) return KEL_E_INVALID_ARG;
  // Zeroed first, so an argument error, a failed read or a code the journal cannot hold all leave
  // an all-zero event.
  std::memset(event, 0, sizeof *event);
  const bool four = journal == Journal::k4;
  if (index > (four ? kLastIndex4 : kLastIndex) || subJournal >= KEL_ZEPHRAN1PHASE_SUBJOURNALS) {
    return KEL_E_INVALID_ARG;
  }
  // Journal 4 sends three request bytes (index, sub-journal, 0) and gets 7 back; the other
  // journals send the index alone and get 8.
  const uint8_t request4[3] = {index, subJournal, 0x00};
  const uint8_t* d = nullptr;
  const uint32_t r = four ? readExact(context, command, request4, 3, 7, KEL_E_BAD_ANSWER, &d)
                          : readExact(context, command, &index, 1, 8, KEL_E_BAD_ANSWER, &d);
  if (r != KEL_OK) return r;
  Kel_Zephran1Phase_Event e{};
  const uint32_t decoded = decodeEntry(journal, d, subJournal, &e);
  // A code the journal cannot hold returns here, before the newest mark is touched.
  if (decoded != KEL_OK) return decoded;
  *event = e;
  // Only the newest entry feeds the change mark. An empty newest entry is compared and stored as
  // all zeros.
  if (index == 0) noteNewest(e, markOf(context, journal, subJournal), sameEvent);
  return KEL_OK;
}

}  // namespace

extern "C" {

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadEvent1(Kel_Zephran1Phase_Client_Context* context, uint8_t index,
                                                    Kel_Zephran1Phase_Event* event) {
  return readEntry(context, Journal::k1, 0x34, index, 0, event);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadEvent2(Kel_Zephran1Phase_Client_Context* context, uint8_t index,
                                                    Kel_Zephran1Phase_Event* event) {
  return readEntry(context, Journal::k2, 0x35, index, 0, event);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadEvent4(Kel_Zephran1Phase_Client_Context* context, uint8_t index,
                                                    uint8_t subJournal, Kel_Zephran1Phase_Event* event) {
  return readEntry(context, Journal::k4, 0x39, index, subJournal, event);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadEvent5(Kel_Zephran1Phase_Client_Context* context, uint8_t index,
                                                    Kel_Zephran1Phase_Event* event) {
  return readEntry(context, Journal::k5, 0x3A, index, 0, event);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadEvent3(Kel_Zephran1Phase_Client_Context* context, uint8_t index,
                                                    Kel_Zephran1Phase_StatusEvent* event) {
  if (context == nullptr || event == nullptr) return KEL_E_INVALID_ARG;
  std::memset(event, 0, sizeof *event);
  if (index > kLastIndex) return KEL_E_INVALID_ARG;
  const uint8_t* d = nullptr;
  // The index is the request; the 9-byte answer follows the layout at the top of the file.
  const uint32_t r = readExact(context, 0x36, &index, 1, 9, KEL_E_BAD_ANSWER, &d);
  if (r != KEL_OK) return r;
  Kel_Zephran1Phase_StatusEvent e{};
  uint8_t day = 0, month = 0, year = 0;
  Kel_DateTime t{};
  // Flags are kept only when the day, month and year decode and Utils_GetTime accepts them;
  // otherwise the whole record, flags included, stays zero.
  if (d[6] != kEmpty && d[7] != kEmpty && d[8] != kEmpty && bcdByte(d[6], &day) && bcdByte(d[7], &month) &&
      bcdByte(d[8], &year) && Kel_Zephran1Phase_Utils_GetTime(year, month, day, 0, 0, 0, &t) != 0) {
    // The five flag bytes are stored as d2, d1, d3, d5, d4, which swaps each pair;
    // Utils_IsEventType indexes Flags in this stored order.
    const uint8_t flags[5] = {d[2], d[1], d[3], d[5], d[4]};
    std::memcpy(e.Flags, flags, sizeof flags);
    e.Day = day;
    e.Month = month;
    e.Year = year;
  }
  *event = e;
  // Journal 3 keeps its own mark, compared with sameStatus.
  if (index == 0) noteNewest(e, &context->Journal3, sameStatus);
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran1Phase_Client_IsJournalChange(Kel_Zephran1Phase_Client_Context* context, uint8_t journal,
                                                         uint8_t subJournal, uint32_t* changed) {
  // subJournal must be in range for every journal, even though only journal 4 uses it.
  if (context == nullptr || changed == nullptr || journal < 1 || journal > 5 ||
      subJournal >= KEL_ZEPHRAN1PHASE_SUBJOURNALS) {
    return KEL_E_INVALID_ARG;
  }
  *changed = journal == 3 ? context->Journal3.Changed
                          : markOf(context, static_cast<Journal>(journal), subJournal)->Changed;
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ResetJournalChange(Kel_Zephran1Phase_Client_Context* context,
                                                            uint8_t journal, uint8_t subJournal) {
  if (context == nullptr || journal < 1 || journal > 5 || subJournal >= KEL_ZEPHRAN1PHASE_SUBJOURNALS) {
    return KEL_E_INVALID_ARG;
  }
  if (journal == 3) {
    context->Journal3.Changed = 0;
  } else {
    markOf(context, static_cast<Journal>(journal), subJournal)->Changed = 0;
  }
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran1Phase_Utils_IsEventType(const uint8_t flags[5], uint32_t code) {
  if (flags == nullptr) return 0;
  // bit(byte, n) tests bit n of Flags[byte]; code 61 with Flags[3] = 0x02 gives 1.
  const auto bit = [flags](int byte, int n) { return ((flags[byte] >> n) & 1u) != 0; };
  bool set = false;
  switch (code) {
    // Codes 60, 69 and 77 are set by either of two bits. Any code outside this switch, including
    // every code below 60, gives 0.
    case 60: set = bit(3, 0) || bit(4, 0); break;
    case 61: set = bit(3, 1); break;
    case 62: set = bit(3, 2); break;
    case 63: set = bit(3, 3); break;
    case 64: set = bit(3, 4); break;
    case 65: set = bit(3, 5); break;
    case 66: set = bit(3, 6); break;
    case 67: set = bit(3, 7); break;
    case 69: set = bit(4, 1) || bit(0, 0); break;
    case 70: set = bit(4, 2); break;
    case 71: set = bit(4, 3); break;
    case 72: set = bit(4, 4); break;
    case 73: set = bit(4, 5); break;
    case 75: set = bit(4, 7); break;
    case 76: set = bit(2, 0); break;
    case 77: set = bit(2, 1) || bit(1, 0); break;
    case 78: set = bit(2, 2); break;
    case 79: set = bit(2, 3); break;
    case 80: set = bit(2, 4); break;
    case 85: set = bit(0, 1); break;
    case 86: set = bit(0, 2); break;
    case 87: set = bit(0, 3); break;
    case 88: set = bit(0, 4); break;
    case 89: set = bit(0, 5); break;
    case 93: set = bit(1, 1); break;
    case 94: set = bit(1, 2); break;
    default: break;
  }
  return set ? 1u : 0u;
}

KEL_API uint32_t Kel_Zephran1Phase_Utils_GetEventParams(const Kel_Zephran1Phase_Event* event,
                                                       Kel_EnergyShared_Event* shared) {
  if (event == nullptr || shared == nullptr) return KEL_E_INVALID_ARG;
  std::memset(shared, 0, sizeof *shared);
  // An empty event maps to an all-zero shared event.
  if (event->Code == 0) return KEL_OK;
  for (const Kel_Zephran1Phase_EventMap& row : Kel_Zephran1Phase_EventsArray) {
    if (row.Code != event->Code) continue;
    Kel_DateTime t{};
    // A matching row whose time Utils_GetTime refuses still ends the search, leaving the shared
    // event zero.
    if (Kel_Zephran1Phase_Utils_GetTime(event->Year, event->Month, event->Day, event->Hour, event->Minute,
                                        event->Second, &t) != 0) {
      shared->JournalType = row.JournalType;
      shared->EventType = row.EventType;
      shared->Time = t;
    }
    break;
  }
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran1Phase_Utils_GetEventParams2(const Kel_Zephran1Phase_StatusEvent* event,
                                                        Kel_EnergyShared_Event* shared) {
  if (event == nullptr || shared == nullptr) return KEL_E_INVALID_ARG;
  std::memset(shared, 0, sizeof *shared);
  Kel_DateTime t{};
  // An invalid date leaves the shared event zero without looking at the flags.
  if (Kel_Zephran1Phase_Utils_GetTime(event->Year, event->Month, event->Day, 0, 0, 0, &t) == 0) return KEL_OK;
  // Only the first row in table order with a set flag is reported, even when several flags are
  // set. Rows below code 60 never match, because Utils_IsEventType gives 0 for them.
  for (const Kel_Zephran1Phase_EventMap& row : Kel_Zephran1Phase_EventsArray) {
    if (Kel_Zephran1Phase_Utils_IsEventType(event->Flags, row.Code) == 0) continue;
    shared->JournalType = row.JournalType;
    shared->EventType = row.EventType;
    shared->Time = t;
    break;
  }
  return KEL_OK;
}

}  // extern "C"
