// Fuzz harness for the shared-record decoders: the flat form of a tariff schedule, the typed items of
// an event's Data area, and the text forms of arbitrary event and schedule records cut into small
// buffers. Built with -fsanitize=fuzzer it runs under libFuzzer; linked with
// replay_main.cpp it replays
// the files named on the command line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kelmora/energy_events.h"
#include "kelmora/energy_schedule.h"
#include "kelmora/energy_text.h"

namespace {

void scheduleForm(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  Kel_Memory_Context context;
  Kel_Memory_CreateContext(&context, bytes.data(), static_cast<int32_t>(bytes.size()));
  uint32_t offset = 0;
  Kel_EnergyShared_ScheduleParams schedule;
  std::memset(&schedule, 0xEE, sizeof schedule);
  const uint32_t result = Kel_EnergyShared_Schedule_DataToScheduleParams(&context, &offset, &schedule);
  if (offset > size) std::abort();
  if (KEL_FAILED(result)) {
    const Kel_EnergyShared_ScheduleParams empty{};
    if (std::memcmp(&schedule, &empty, sizeof empty) != 0) std::abort();
    return;
  }
  // A decoded schedule writes back to exactly the bytes it was read from.
  std::vector<uint8_t> again(sizeof(Kel_EnergyShared_ScheduleParams));
  Kel_Memory_Context out;
  Kel_Memory_CreateContext(&out, again.data(), static_cast<int32_t>(again.size()));
  uint32_t at = 0;
  if (Kel_EnergyShared_Schedule_ScheduleParamsToData(&schedule, &out, &at) != KEL_OK || at != offset) std::abort();
  if (std::memcmp(again.data(), bytes.data(), at) != 0) std::abort();

  // Compaction, validation and lookups stay within the record whatever its contents.
  Kel_EnergyShared_ScheduleParams copy = schedule;
  Kel_EnergyShared_Schedule_Shrink(&copy);
  copy = schedule;
  Kel_EnergyShared_Schedule_VerifySchedule(&copy, 8, 1, 16);
  const Kel_EnergyShared_ScheduleDay* point = nullptr;
  Kel_EnergyShared_Schedule_GetValue(&schedule, 6, 15, 3, 12, 30, &point);
  char text[256];
  Kel_EnergyShared_ScheduleParamsToStr(&schedule, text, static_cast<uint32_t>(size % sizeof text) + 1);
}

void eventArea(const uint8_t* data, size_t size) {
  Kel_EnergyShared_Event event{};
  std::memcpy(event.Data, data, size < sizeof event.Data ? size : sizeof event.Data);
  uint8_t count = 0;
  const uint32_t countResult = Kel_EnergyShared_Events_GetDataCount(&event, &count);
  if (!KEL_FAILED(countResult) && count > 16) std::abort();  // items take at least 3 of 47 bytes
  for (uint8_t i = 0; i < 17; ++i) {
    uint8_t id = 0, type = 0;
    double value = 0;
    Kel_DateTime time{};
    char text[64];
    const uint32_t typeResult = Kel_EnergyShared_Events_GetDataType(&event, i, &id, &type);
    if (!KEL_FAILED(countResult) && (i < count) != !KEL_FAILED(typeResult)) std::abort();
    Kel_EnergyShared_Events_GetDataValue(&event, i, &value);
    Kel_EnergyShared_Events_GetDataTime(&event, i, &time);
    Kel_EnergyShared_Events_GetDataString(&event, i, text, sizeof text);
  }
  Kel_EnergyShared_Events_AddDataValue(1, 6, &event, 1.0);
  char text[512];
  Kel_EnergyShared_EventParamsListToStr(&event, 1, text, static_cast<uint32_t>(size % sizeof text) + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  scheduleForm(data, size);
  eventArea(data, size);
  return 0;
}
