// Single-phase meter layer, events: walks journals 1, 2, 3 and 4 (each sub-journal of 4) from the newest
// entry, maps every entry onto a shared event and keeps those of the requested period and journal type.
// A journal ends at its first empty entry or at the first entry before the period (entries are newest
// first). Journal 5 has no shared events and is not read.
#include <cstring>

#include "meters/single_phase/internal.h"
#include "meters/single_phase/meter_internal.h"

namespace es = kel::energy_shared;
using namespace kel::meters::single_phase;

namespace {

using Sink = es::RecordSink<Kel_EnergyShared_Event>;

constexpr uint8_t kLastIndex = 63;
constexpr uint8_t kLastIndex4 = 200;

enum class Step { kNext, kJournalDone, kFull };

bool journalWanted(uint8_t journal, uint32_t journalType) {
  for (const Kel_Zephran1Phase_EventMap& row : Kel_Zephran1Phase_EventsArray) {
    if (row.Journal == journal && (journalType == 0 || row.JournalType == journalType)) return true;
  }
  return false;
}

struct Filter {
  Kel_EnergyShared_DateRange range;
  uint32_t journalType;

  // What one converted entry means for the walk. emptyEntry: the meter's entry itself was empty.
  Step offer(bool emptyEntry, const Kel_EnergyShared_Event& shared, Sink& sink) const {
    if (emptyEntry) return Step::kJournalDone;
    // An entry that maps onto no shared event (or a time that does not decode) is passed over.
    if (shared.JournalType == 0) return Step::kNext;
    uint8_t position = 0;
    if (Kel_EnergyShared_Events_IsAdd(&shared, &range, &position) == 0) {
      return position == 1 ? Step::kJournalDone : Step::kNext;
    }
    if (journalType != 0 && shared.JournalType != journalType) return Step::kNext;
    return sink.add(shared) ? Step::kNext : Step::kFull;
  }
};

template <typename Read>
uint32_t walkJournal(uint8_t lastIndex, const Filter& filter, Sink& sink, Read read, bool* full) {
  for (uint32_t index = 0; index <= lastIndex; ++index) {
    bool empty = false;
    Kel_EnergyShared_Event shared{};
    const uint32_t r = read(static_cast<uint8_t>(index), &empty, &shared);
    if (r != KEL_OK) return r;
    const Step step = filter.offer(empty, shared, sink);
    if (step == Step::kJournalDone) break;
    if (step == Step::kFull) {
      *full = true;
      break;
    }
  }
  return KEL_OK;
}

uint32_t readEvents(Kel_Zephran1Phase_Client_Context* client, const Kel_EnergyShared_ReadEventsParams& request,
                    Sink& sink) {
  const Filter filter{{request.StartTime, request.EndTime}, request.JournalType};
  bool full = false;
  uint32_t r = KEL_OK;
  const auto entryOf = [&](auto readEntry) {
    return [client, readEntry](uint8_t index, bool* empty, Kel_EnergyShared_Event* shared) -> uint32_t {
      Kel_Zephran1Phase_Event e{};
      const uint32_t read = readEntry(client, index, &e);
      if (read != KEL_OK) return read;
      *empty = e.Code == 0;
      return Kel_Zephran1Phase_Utils_GetEventParams(&e, shared);
    };
  };

  if (journalWanted(1, request.JournalType)) {
    r = walkJournal(kLastIndex, filter, sink, entryOf(Kel_Zephran1Phase_Client_ReadEvent1), &full);
  }
  if (r == KEL_OK && !full && journalWanted(2, request.JournalType)) {
    r = walkJournal(kLastIndex, filter, sink, entryOf(Kel_Zephran1Phase_Client_ReadEvent2), &full);
  }
  if (r == KEL_OK && !full && journalWanted(3, request.JournalType)) {
    r = walkJournal(kLastIndex, filter, sink,
                    [client](uint8_t index, bool* empty, Kel_EnergyShared_Event* shared) -> uint32_t {
                      Kel_Zephran1Phase_StatusEvent e{};
                      const uint32_t read = Kel_Zephran1Phase_Client_ReadEvent3(client, index, &e);
                      if (read != KEL_OK) return read;
                      Kel_Zephran1Phase_StatusEvent zero{};
                      *empty = std::memcmp(&e, &zero, sizeof e) == 0;
                      return Kel_Zephran1Phase_Utils_GetEventParams2(&e, shared);
                    },
                    &full);
  }
  if (journalWanted(4, request.JournalType)) {
    for (uint8_t sub = 0; r == KEL_OK && !full && sub < KEL_ZEPHRAN1PHASE_SUBJOURNALS; ++sub) {
      r = walkJournal(kLastIndex4, filter, sink,
                      [client, sub](uint8_t index, bool* empty, Kel_EnergyShared_Event* shared) -> uint32_t {
                        Kel_Zephran1Phase_Event e{};
                        const uint32_t read = Kel_Zephran1Phase_Client_ReadEvent4(client, index, sub, &e);
                        if (read != KEL_OK) return read;
                        *empty = e.Code == 0;
                        return Kel_Zephran1Phase_Utils_GetEventParams(&e, shared);
                      },
                      &full);
    }
  }
  // Events gathered before a failure stay, in time order like those of a complete read.
  const uint32_t sorted = Kel_EnergyShared_SortEvents(sink.records(), sink.count());
  return r != KEL_OK ? r : sorted;
}

}  // namespace

extern "C" {

KEL_API uint32_t Kel_Zephran1PhaseMeter_ReadEvents(void* meter, const Kel_EnergyShared_ReadEventsParams* request,
                                                   Kel_EnergyShared_Event* events, uint32_t capacity,
                                                   uint32_t* written, uint32_t* truncated) {
  return es::readRecords(meter, kMeterFamily, request, events, capacity, written, truncated,
                         [](void* client, const Kel_EnergyShared_ReadEventsParams& req, Sink& sink) -> uint32_t {
                           return readEvents(clientOf(client), req, sink);
                         });
}

}  // extern "C"
