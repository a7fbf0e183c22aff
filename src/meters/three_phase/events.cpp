// Three-phase event journals: journal classes, journal reads, change detection, newest entries and the
// journal-to-event table.
//
// Journal classes (entry stride in block reads, block sub-bytes, entries):
//   A  1-6, 18, 19, 20, 23-26   12 bytes   0xFE (120 bytes)              10
//   B  7-17, 21, 22              6 bytes   0xFE (60 bytes)               10
//   C  32-47                    12 bytes   0xFE .. 0xFA (240 bytes each) 100
// Old firmware (below 2.2.2) was read entry by entry (sub-bytes 0..9) for journals 1-18: it is asked for
// the block first, and a meter that refuses it, answers it short or not at all is read entry by entry,
// remembered in the client context (JournalBlockLimit) so that it is not asked again. Both give the same entries.
#include <cstdio>
#include <cstring>

#include "kelmora/three_phase_events.h"
#include "meters/three_phase/events_internal.h"
#include "meters/three_phase/internal.h"
#include "meters/three_phase/profile_internal.h"

namespace kel::meters::three_phase {

namespace {

// Firmware gates compared with app->FirmwareVersion: journals above 17 need the first value, and
// journals from 19 need the second.
constexpr uint32_t kVersionJournalsAbove17 = 2001000;
constexpr uint32_t kVersionJournalsFrom19 = 9000000;
constexpr uint32_t kVersionBlocks = 2002002;  // block reads of journals 1-18, the ten-entry cover journal
// Journal 18, whose summary becomes a ten-entry block when the meter reports ExtraEvents.
constexpr uint8_t kCoverJournal = 18;
// Sub-byte of the first block. Class C blocks count down from it (0xFE, 0xFD, … 0xFA).
constexpr uint8_t kBlockSub = 0xFE;
// Ten entries of 12 bytes each.
constexpr uint32_t kCoverBlock = 120;
// Twenty entries of 12 bytes each; five such blocks give the 100 class C entries.
constexpr uint32_t kClassCBlock = 240;
constexpr uint32_t kClassCBlocks = 5;
constexpr uint32_t kEntriesPerClassCBlock = 20;

enum class JournalClass { kNone, kA, kB, kC };

// Journals 0, 27..31 and those above 47 are kNone, which readJournal answers with no entries.
JournalClass classOf(uint8_t journal) {
  if ((journal >= 1 && journal <= 6) || journal == 18 || journal == 19 || journal == 20 ||
      (journal >= 23 && journal <= 26)) {
    return JournalClass::kA;
  }
  if ((journal >= 7 && journal <= 17) || journal == 21 || journal == 22) return JournalClass::kB;
  if (journal >= 32 && journal <= 47) return JournalClass::kC;
  return JournalClass::kNone;
}

// Journals whose newest-entry summary is one 6-byte start time and a count byte.
bool startOnlySummary(uint8_t journal) {
  // The class B journals, whose summary answer is 7 bytes instead of 13.
  return (journal >= 7 && journal <= 17) || journal == 21 || journal == 22;
}

// An all-zero time means the field holds no recorded time.
bool isEmpty(const Kel_DateTime& t) { return t.Seconds == 0 && t.Microseconds == 0; }

// Newest-entry choice: an entry replaces the kept one unless the kept one ends (or starts) later.
void keepNewest(const Kel_Zephran3Phase_EventParams& entry, Kel_Zephran3Phase_EventParams* kept) {
  // An entry with neither time is ignored. Its mark is the start time, or the end time when it has
  // no start.
  const bool hasStart = !isEmpty(entry.StartTime);
  const bool hasEnd = !isEmpty(entry.EndTime);
  if (!hasStart && !hasEnd) return;
  const Kel_DateTime& mark = hasStart ? entry.StartTime : entry.EndTime;
  // Example: with a kept entry of 300..400, an entry starting at 250 is dropped (400 > 250). One
  // starting at 350 replaces it at once because the kept start is earlier. With equal marks and no
  // kept end (300 vs 300), the entry replaces it, so the later one read wins.
  if (isEmpty(kept->StartTime) || kept->StartTime.Seconds >= mark.Seconds) {
    const Kel_DateTime& t = isEmpty(kept->EndTime) ? kept->StartTime : kept->EndTime;
    if (t.Seconds > mark.Seconds) return;
  }
  *kept = entry;
}

// Every journal request goes through the client's application context, so events->Client must be
// non-null; the public functions check this with usable.
Kel_Zephran3Phase_Application_Context* appOf(Kel_Zephran3Phase_Events_Context* events) {
  return &events->Client->Application;
}

// length is the expected answer size handed to ReadArray. Entry-by-entry reads pass 0.
uint32_t readBlock(Kel_Zephran3Phase_Application_Context* app, uint8_t journal, uint8_t sub, uint32_t length) {
  return Kel_Zephran3Phase_Application_ReadArray(app, journal, &sub, length);
}

// Asks sub-bytes 0..9 one entry at a time. count grows after each entry, so a stop part-way leaves
// count at the entries read. A negative AnswerLength is treated as 0, which leaves that entry
// empty.
uint32_t readEntryByEntry(Kel_Zephran3Phase_Application_Context* app, uint8_t journal,
                          Kel_Zephran3Phase_EventParams* entries, uint16_t* count) {
  for (uint8_t i = 0; i < 10; ++i) {
    const uint32_t r = readBlock(app, journal, i, 0);
    if (mustEnd(r)) return r;
    decodeEntry(journal, app->Answer, static_cast<uint32_t>(app->AnswerLength > 0 ? app->AnswerLength : 0),
                &entries[i]);
    *count = static_cast<uint16_t>(i + 1);
  }
  return KEL_OK;
}

// Whether a block of `length` bytes may be asked for: no larger block of this meter was refused.
bool blockServed(const Kel_Zephran3Phase_Events_Context* events, uint32_t length) {
  // A limit of 0 means no block has been refused yet. Otherwise it is the smallest refused length,
  // and only shorter blocks are asked for: limit 60 stops both 60- and 120-byte requests, while
  // limit 120 still allows 60.
  const uint32_t limit = events->Client->JournalBlockLimit;
  return limit == 0 || length < limit;
}

void rememberRefusedBlock(Kel_Zephran3Phase_Events_Context* events, uint32_t length) {
  // Only lowers the limit: refusing 60 after 120 sets 60, and refusing 120 after 60 keeps 60.
  if (blockServed(events, length)) events->Client->JournalBlockLimit = length;
}

}  // namespace

// Clears the entry first, so a buffer too short leaves its times empty. Journal 19 entries hold
// one 3-byte time, journal 20 only a start, and the others a start in bytes 0..5 and an end in
// bytes 6..11.
void decodeEntry(uint8_t journal, const uint8_t* b, uint32_t length, Kel_Zephran3Phase_EventParams* entry) {
  *entry = Kel_Zephran3Phase_EventParams{};
  if (journal == 19) {
    if (length >= 3) decodeTime(0, 0, 0, b[0], b[1], b[2], &entry->StartTime);
    return;
  }
  if (length >= 6) Kel_Zephran3Phase_Utils_EventDateTimeFromBuffer(b, &entry->StartTime);
  if (journal != 20 && length >= 12) Kel_Zephran3Phase_Utils_EventDateTimeFromBuffer(b + 6, &entry->EndTime);
}

uint32_t readJournal(Kel_Zephran3Phase_Events_Context* events, uint8_t journal,
                     Kel_Zephran3Phase_EventParams* entries, uint16_t capacity, uint16_t* count) {
  // entries must hold capacity elements. All are zeroed and count is reset, so every return,
  // including the gates, leaves a defined, possibly empty result.
  std::memset(entries, 0, sizeof(*entries) * capacity);
  *count = 0;
  const JournalClass kind = classOf(journal);
  if (kind == JournalClass::kNone) return KEL_OK;
  Kel_Zephran3Phase_Application_Context* app = appOf(events);
  // The gates need the firmware version and the variant, known once a session has been opened.
  uint32_t r = ensureSession(app);
  if (mustEnd(r)) return r;
  const uint32_t version = app->FirmwareVersion;
  // Journals the firmware or the variant lacks return KEL_OK with count 0 rather than an error.
  if (journal > 17 && version < kVersionJournalsAbove17) return KEL_OK;
  if (journal >= 19 && version < kVersionJournalsFrom19) return KEL_OK;
  if (kind == JournalClass::kC && (app->ExtendedJournals == 0 || version < kVersionBlocks)) return KEL_OK;

  const uint16_t needed = kind == JournalClass::kC ? KEL_ZEPHRAN3PHASE_JOURNAL_ENTRIES : 10;
  // Class C needs KEL_ZEPHRAN3PHASE_JOURNAL_ENTRIES slots and the others 10, whatever the meter
  // actually holds.
  if (capacity < needed) return KEL_E_TOO_BIG;

  if (kind == JournalClass::kC) {
    for (uint32_t block = 0; block < kClassCBlocks; ++block) {
      // Block b asks sub-byte 0xFE - b (block 4 asks 0xFA) and fills entries 20b..20b+19.
      r = readBlock(app, journal, static_cast<uint8_t>(kBlockSub - block), kClassCBlock);
      if (mustEnd(r)) return r;
      if (app->AnswerLength <= 1) break;  // a status: no more entries
      // A block of another length is skipped. count, set after a later full block, still spans the
      // skipped block's 20 empty slots.
      if (app->AnswerLength != static_cast<int32_t>(kClassCBlock)) continue;
      for (uint32_t i = 0; i < kEntriesPerClassCBlock; ++i) {
        decodeEntry(journal, app->Answer + i * 12, 12, &entries[block * kEntriesPerClassCBlock + i]);
      }
      *count = static_cast<uint16_t>((block + 1) * kEntriesPerClassCBlock);
    }
    return KEL_OK;
  }

  // Class A then asks for 120-byte blocks and class B for 60-byte blocks.
  const uint32_t stride = kind == JournalClass::kA ? 12 : 6;
  // These meters are asked for the block directly, and the refusal limit is neither checked nor
  // updated here.
  if (journal >= 19 || version >= kVersionBlocks) {
    r = readBlock(app, journal, kBlockSub, stride * 10);
    if (r == KEL_E_LINK_FAILED && app->Transport.ChannelType == 3) {
      r = KEL_OK;  // such lines do not recover; the entries are asked for one by one instead
      app->AnswerLength = 0;
    }
    if (mustEnd(r)) return r;
    // Any other answer length falls through to entry-by-entry reading.
    if (app->AnswerLength == static_cast<int32_t>(stride * 10)) {
      for (uint32_t i = 0; i < 10; ++i) decodeEntry(journal, app->Answer + i * stride, stride, &entries[i]);
      *count = 10;
      return KEL_OK;
    }
  } else if (blockServed(events, stride * 10)) {
    // One request instead of ten, where the meter serves it.
    r = readArrayLarge(app, journal, kBlockSub, stride * 10);
    // Only a stop request ends here; any other failure falls through to entry-by-entry reading.
    if (r == KEL_STOP_REQUESTED) return r;
    if (!KEL_FAILED(r) && app->AnswerLength == static_cast<int32_t>(stride * 10)) {
      for (uint32_t i = 0; i < 10; ++i) decodeEntry(journal, app->Answer + i * stride, stride, &entries[i]);
      *count = 10;
      return KEL_OK;
    }
    // A status "nothing recorded" says nothing about the block; a refusal, a short answer or none does.
    if (KEL_FAILED(r) || app->AnswerLength != 1) rememberRefusedBlock(events, stride * 10);
  }
  // Reached when no full block came back, or when this meter already refused blocks of this size.
  return readEntryByEntry(app, journal, entries, count);
}

uint32_t isJournalChange(Kel_Zephran3Phase_Events_Context* events, uint8_t journal, uint8_t* changed) {
  *changed = 1;
  Kel_Zephran3Phase_Application_Context* app = appOf(events);
  uint32_t r = ensureSession(app);
  if (mustEnd(r)) return r;
  const uint32_t version = app->FirmwareVersion;
  if (version < kVersionJournalsAbove17) return KEL_OK;
  uint8_t sub = 0xFF;
  uint32_t length = 13;
  // The default summary is 13 bytes at sub 0xFF, and class B uses 7. Journal 18 with ExtraEvents
  // compares its whole 120-byte block, kept in a separate cache.
  uint8_t* row = events->ChangeCache[journal];
  if (startOnlySummary(journal)) {
    length = 7;
  } else if (journal == kCoverJournal && app->ExtraEvents != 0) {
    if (version < kVersionBlocks) return KEL_OK;
    sub = kBlockSub;
    length = kCoverBlock;
    row = events->CoverChangeCache;
  }
  r = readBlock(app, journal, sub, length);
  if (mustEnd(r)) return r;
  if (app->AnswerLength != static_cast<int32_t>(length)) return KEL_OK;
  const uint8_t* answer = app->Answer;
  // The cache holds the last answer. After a reset or a new context it is zero, so the next answer
  // that differs reports a change.
  const bool same = std::memcmp(row, answer, length) == 0;
  if (!same) std::memcpy(row, answer, length);
  *changed = same ? 0 : 1;
  // Journal 19 answers this fixed pattern while it has never recorded anything.
  static const uint8_t kNeverRecorded[7] = {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
  // Reads answer bytes 4..10, inside the 13-byte summary that journal 19 always gets here.
  if (journal == 19 && std::memcmp(answer + 4, kNeverRecorded, sizeof(kNeverRecorded)) == 0) *changed = 0;
  return KEL_OK;
}

uint32_t readLastEvent(Kel_Zephran3Phase_Events_Context* events, uint8_t journal,
                       Kel_Zephran3Phase_EventParams* event) {
  *event = Kel_Zephran3Phase_EventParams{};
  Kel_Zephran3Phase_Application_Context* app = appOf(events);
  uint32_t r = ensureSession(app);
  if (mustEnd(r)) return r;
  const uint32_t version = app->FirmwareVersion;
  // Unlike readJournal, an unsupported summary is reported as KEL_E_NOT_OFFERED.
  if (version < kVersionJournalsAbove17) return KEL_E_NOT_OFFERED;
  uint8_t sub = 0xFF;
  uint32_t length = 13;
  uint32_t entries = 1;
  uint32_t entryBytes = 12;
  // Summary layouts: one 12-byte entry in 13 bytes; a 6-byte start in 7 bytes for class B; or ten
  // 12-byte entries, from which keepNewest keeps the newest.
  if (startOnlySummary(journal)) {
    length = 7;
    entryBytes = 6;
  } else if (journal == kCoverJournal && app->ExtraEvents != 0) {
    if (version < kVersionBlocks) return KEL_E_NOT_OFFERED;
    sub = kBlockSub;
    length = kCoverBlock;
    entries = 10;
  }
  r = readBlock(app, journal, sub, length);
  if (mustEnd(r)) return r;
  if (app->AnswerLength <= 1) return KEL_E_INVALID_ARG;  // the meter holds no such entry
  // A longer answer is accepted, and only its first entries are decoded.
  if (app->AnswerLength < static_cast<int32_t>(length)) return KEL_E_METER_REFUSED;
  for (uint32_t i = 0; i < entries; ++i) {
    Kel_Zephran3Phase_EventParams entry{};
    decodeEntry(journal, app->Answer + i * entryBytes, entryBytes, &entry);
    keepNewest(entry, event);
  }
  return KEL_OK;
}

uint32_t readLastCoverEvents(Kel_Zephran3Phase_Events_Context* events, Kel_Zephran3Phase_EventParams* coverA,
                             Kel_Zephran3Phase_EventParams* coverB) {
  *coverA = Kel_Zephran3Phase_EventParams{};
  *coverB = Kel_Zephran3Phase_EventParams{};
  Kel_Zephran3Phase_Application_Context* app = appOf(events);
  uint32_t r = ensureSession(app);
  if (mustEnd(r)) return r;
  const uint32_t version = app->FirmwareVersion;
  // Without ExtraEvents only coverB is filled, from the 13-byte summary, and coverA stays empty.
  if (app->ExtraEvents == 0) {
    if (version < kVersionJournalsAbove17) return KEL_E_NOT_OFFERED;
    r = readBlock(app, kCoverJournal, 0xFF, 13);
    if (mustEnd(r)) return r;
    if (app->AnswerLength <= 1) return KEL_E_INVALID_ARG;
    if (app->AnswerLength < 13) return KEL_E_METER_REFUSED;
    decodeEntry(kCoverJournal, app->Answer, 12, coverB);
    return KEL_OK;
  }
  if (version < kVersionBlocks) return KEL_E_NOT_OFFERED;
  r = readBlock(app, kCoverJournal, kBlockSub, kCoverBlock);
  if (mustEnd(r)) return r;
  if (app->AnswerLength <= 1) return KEL_E_INVALID_ARG;
  if (app->AnswerLength < static_cast<int32_t>(kCoverBlock)) return KEL_E_METER_REFUSED;
  for (uint32_t i = 0; i < 10; ++i) {
    Kel_Zephran3Phase_EventParams entry{};
    decodeEntry(kCoverJournal, app->Answer + i * 12, 12, &entry);
    // Entries 0..4 go to coverA and 5..9 to coverB, each reduced to its newest.
    keepNewest(entry, i < 5 ? coverA : coverB);
  }
  return KEL_OK;
}

}  // namespace kel::meters::three_phase

using namespace kel::meters::three_phase;

namespace {

bool usable(const Kel_Zephran3Phase_Events_Context* events) {
  // Both the events context and its client are needed before any request.
  return events != nullptr && events->Client != nullptr;
}

// A null event is skipped, and eventType is kept in 8 bits.
void setEvent(Kel_EnergyShared_Event* event, uint32_t journalType, uint32_t eventType) {
  if (event == nullptr) return;
  event->JournalType = journalType;
  event->EventType = static_cast<uint8_t>(eventType);
}

// Writes "-" for an empty or undecodable time, and "YYYY-MM-DD hh:mm:ss" otherwise. On a cut it
// sets *used to size - 1, the end of the terminated text, and returns KEL_E_TOO_BIG.
uint32_t appendTime(char* text, uint32_t size, const Kel_DateTime& t, uint32_t* used) {
  uint16_t year = 0, ms = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int n = 0;
  if (Kel_Utils_IsEmptyDate(&t) != 0 ||
      KEL_FAILED(Kel_Utils_DecodeDateTime(&t, &year, &month, &day, &hour, &minute, &second, &ms))) {
    n = std::snprintf(text + *used, size - *used, "-");
  } else {
    n = std::snprintf(text + *used, size - *used, "%04u-%02u-%02u %02u:%02u:%02u", year, month, day, hour, minute,
                      second);
  }
  if (n < 0 || static_cast<uint32_t>(n) >= size - *used) {
    *used = size - 1;
    return KEL_E_TOO_BIG;
  }
  *used += static_cast<uint32_t>(n);
  return KEL_OK;
}

// Same cut rule as appendTime.
uint32_t appendText(char* text, uint32_t size, const char* piece, uint32_t* used) {
  const int n = std::snprintf(text + *used, size - *used, "%s", piece);
  if (n < 0 || static_cast<uint32_t>(n) >= size - *used) {
    *used = size - 1;
    return KEL_E_TOO_BIG;
  }
  *used += static_cast<uint32_t>(n);
  return KEL_OK;
}

// Produces "start - end", so an entry with no times gives "- - -".
uint32_t appendEntry(char* text, uint32_t size, const Kel_Zephran3Phase_EventParams& e, uint32_t* used) {
  uint32_t r = appendTime(text, size, e.StartTime, used);
  if (KEL_FAILED(r)) return r;
  r = appendText(text, size, " - ", used);
  if (KEL_FAILED(r)) return r;
  return appendTime(text, size, e.EndTime, used);
}

}  // namespace

extern "C" {

KEL_API uint32_t Kel_Zephran3Phase_Events_CreateContext(Kel_Zephran3Phase_Events_Context* events,
                                                       Kel_Zephran3Phase_Client_Context* client) {
  if (events == nullptr) return KEL_E_INVALID_ARG;
  // Zeroing clears both change caches, so the first IsJournalChange of each journal compares
  // against zeros.
  std::memset(events, 0, sizeof(*events));
  events->Client = client;
  if (client != nullptr) client->JournalBlockLimit = 0;  // a new journal context asks for blocks again
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Events_ReadJournal(Kel_Zephran3Phase_Events_Context* events, uint8_t journal,
                                                     Kel_Zephran3Phase_EventParams* entries, uint16_t capacity,
                                                     uint16_t* count) {
  // entries may be null only when capacity is 0.
  if (!usable(events) || count == nullptr || (entries == nullptr && capacity > 0)) return KEL_E_INVALID_ARG;
  return passUp(readJournal(events, journal, entries, capacity, count));
}

KEL_API uint32_t Kel_Zephran3Phase_Events_IsJournalChange(Kel_Zephran3Phase_Events_Context* events, uint8_t journal,
                                                         uint8_t* changed) {
  // The journal bound keeps the ChangeCache index in range.
  if (!usable(events) || changed == nullptr || journal >= KEL_ZEPHRAN3PHASE_JOURNALS) return KEL_E_INVALID_ARG;
  return passUp(isJournalChange(events, journal, changed));
}

KEL_API uint32_t Kel_Zephran3Phase_Events_ResetJournalChange(Kel_Zephran3Phase_Events_Context* events,
                                                            uint8_t journal) {
  if (events == nullptr || journal >= KEL_ZEPHRAN3PHASE_JOURNALS) return KEL_E_INVALID_ARG;
  // Needs no client. The next IsJournalChange compares against zeros again.
  std::memset(events->ChangeCache[journal], 0, sizeof(events->ChangeCache[journal]));
  if (journal == 18) std::memset(events->CoverChangeCache, 0, sizeof(events->CoverChangeCache));
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Events_ReadLastEvent(Kel_Zephran3Phase_Events_Context* events, uint8_t journal,
                                                       Kel_Zephran3Phase_EventParams* event) {
  // Cleared before the argument check, so the caller never keeps stale data on an error.
  if (event != nullptr) *event = Kel_Zephran3Phase_EventParams{};
  if (!usable(events) || event == nullptr) return KEL_E_INVALID_ARG;
  return passUp(readLastEvent(events, journal, event));
}

KEL_API uint32_t Kel_Zephran3Phase_Events_ReadLastCoverEvents(Kel_Zephran3Phase_Events_Context* events,
                                                             Kel_Zephran3Phase_EventParams* coverA,
                                                             Kel_Zephran3Phase_EventParams* coverB) {
  if (coverA != nullptr) *coverA = Kel_Zephran3Phase_EventParams{};
  if (coverB != nullptr) *coverB = Kel_Zephran3Phase_EventParams{};
  if (!usable(events) || coverA == nullptr || coverB == nullptr) return KEL_E_INVALID_ARG;
  return passUp(readLastCoverEvents(events, coverA, coverB));
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadJournal(Kel_Zephran3Phase_Client_Context* ctx, uint8_t journal,
                                                     Kel_Zephran3Phase_EventParams* entries, uint16_t capacity,
                                                     uint16_t* count) {
  // Uses the events context inside ctx. Its Client must be non-null, as Events_CreateContext sets
  // it, or the call returns KEL_E_INVALID_ARG.
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  return Kel_Zephran3Phase_Events_ReadJournal(&ctx->Events, journal, entries, capacity, count);
}

KEL_API uint32_t Kel_Zephran3Phase_Client_IsJournalChange(Kel_Zephran3Phase_Client_Context* ctx, uint8_t journal,
                                                         uint8_t* changed) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  return Kel_Zephran3Phase_Events_IsJournalChange(&ctx->Events, journal, changed);
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadLastEvent(Kel_Zephran3Phase_Client_Context* ctx, uint8_t journal,
                                                       Kel_Zephran3Phase_EventParams* event) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  return Kel_Zephran3Phase_Events_ReadLastEvent(&ctx->Events, journal, event);
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadLastCoverEvents(Kel_Zephran3Phase_Client_Context* ctx,
                                                             Kel_Zephran3Phase_EventParams* coverA,
                                                             Kel_Zephran3Phase_EventParams* coverB) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  return Kel_Zephran3Phase_Events_ReadLastCoverEvents(&ctx->Events, coverA, coverB);
}

KEL_API uint32_t Kel_Zephran3Phase_Utils_GetJournalEvents(const Kel_Zephran3Phase_Client_Context* client,
                                                         uint8_t journal, uint8_t entryIndex,
                                                         Kel_EnergyShared_Event* startEvent,
                                                         Kel_EnergyShared_Event* endEvent) {
  // Both events are zeroed first, so an unknown journal, or a journal without an end, leaves them
  // zero. The return is 0 only for journals outside the handled ranges.
  if (startEvent != nullptr) std::memset(startEvent, 0, sizeof(*startEvent));
  if (endEvent != nullptr) std::memset(endEvent, 0, sizeof(*endEvent));
  // Start and end (journal type, event type) of journals 1..26; 0 = none.
  static const uint8_t kTable[27][4] = {
      {0, 0, 0, 0},     {3, 2, 3, 1},     {4, 68, 10, 1},   {1, 2, 1, 1},     {1, 4, 1, 3},    {1, 6, 1, 5},
      {10, 2, 10, 3},   {4, 7, 0, 0},     {4, 49, 0, 0},    {10, 4, 0, 0},    {10, 5, 0, 0},   {10, 6, 0, 0},
      {10, 7, 0, 0},    {10, 8, 0, 0},    {10, 9, 0, 0},    {4, 19, 0, 0},    {10, 10, 0, 0},  {10, 11, 0, 0},
      {0, 0, 0, 0},     {10, 14, 0, 0},   {10, 15, 0, 0},   {10, 16, 0, 0},   {10, 17, 0, 0},  {10, 18, 10, 19},
      {10, 20, 10, 21}, {10, 22, 10, 23}, {5, 1, 5, 2},
  };
  // Journal 18 depends on the entry. With ExtraEvents, entries 0..4 (the ones readLastCoverEvents
  // assigns to coverA) give (5, 3) and (10, 12); all others give (5, 4) and (10, 13).
  if (journal == 18) {
    const bool extra = client != nullptr && client->Application.ExtraEvents != 0;
    if (extra && entryIndex <= 4) {
      setEvent(startEvent, 5, 3);
      setEvent(endEvent, 10, 12);
    } else {
      setEvent(startEvent, 5, 4);
      setEvent(endEvent, 10, 13);
    }
    return 1;
  }
  if (journal >= 1 && journal <= 26) {
    // The row index is the journal. Journal 2 gives start (4, 68) and end (10, 1); journal 7 gives
    // only a start, (4, 7). Rows 0 and 18 are never reached.
    const uint8_t* row = kTable[journal];
    setEvent(startEvent, row[0], row[1]);
    if (row[2] != 0) setEvent(endEvent, row[2], row[3]);
    return 1;
  }
  if (journal >= 32 && journal <= 47) {
    // Journal 32 gives event types 24 and 25, and journal 47 gives 54 and 55.
    setEvent(startEvent, KEL_ENERGYSHARED_JOURNAL_MAKER, 24u + 2u * (journal - 32u));
    setEvent(endEvent, KEL_ENERGYSHARED_JOURNAL_MAKER, 25u + 2u * (journal - 32u));
    return 1;
  }
  return 0;
}

KEL_API uint32_t Kel_Zephran3Phase_Utils_EventParamsToStr(const Kel_Zephran3Phase_EventParams* event, char* text,
                                                         uint32_t size) {
  if (event == nullptr || text == nullptr || size == 0) return KEL_E_INVALID_ARG;
  // The whole buffer is zeroed so the text stays terminated after any cut.
  std::memset(text, 0, size);
  uint32_t used = 0;
  return appendEntry(text, size, *event, &used);
}

KEL_API uint32_t Kel_Zephran3Phase_Utils_CoverEventsToStr(const Kel_Zephran3Phase_EventParams* coverA,
                                                         const Kel_Zephran3Phase_EventParams* coverB, char* text,
                                                         uint32_t size) {
  if (coverA == nullptr || coverB == nullptr || text == nullptr || size == 0) return KEL_E_INVALID_ARG;
  std::memset(text, 0, size);
  uint32_t used = 0;
  // Gives "A: start - end; B: start - end" and stops at the first piece that does not fit.
  uint32_t r = appendText(text, size, "A: ", &used);
  if (!KEL_FAILED(r)) r = appendEntry(text, size, *coverA, &used);
  if (!KEL_FAILED(r)) r = appendText(text, size, "; B: ", &used);
  if (!KEL_FAILED(r)) r = appendEntry(text, size, *coverB, &used);
  return r;
}

}  // extern "C"
