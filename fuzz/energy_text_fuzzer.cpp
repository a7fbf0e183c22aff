// Fuzz harness for the text renderers of the shared records: every record type filled with arbitrary
// bytes (counts, dates and doubles of any value, texts without a terminator) is rendered into a buffer
// of a size the input chooses, allocated to exactly that size so a write past it is caught. The text
// must stay inside the buffer and end with a terminator. Built with -fsanitize=fuzzer it runs under
// libFuzzer; linked with replay_main.cpp it replays the files named on the command line.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "kelmora/energy_text.h"

namespace {

template <typename T>
T* filled(std::vector<uint8_t>& storage, const uint8_t* data, size_t size, size_t count = 1) {
  storage.assign(sizeof(T) * count, 0);
  for (size_t i = 0; i < storage.size() && size > 0; ++i) storage[i] = data[i % size];
  return reinterpret_cast<T*>(storage.data());
}

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t which = data[0];
  const uint32_t capacity = data[1] | ((data[2] & 0x3Fu) << 8);  // 0 to 16383
  data += 3;
  size -= 3;
  std::vector<uint8_t> storage;
  std::unique_ptr<char[]> text(new char[capacity == 0 ? 1 : capacity]);
  char* out = capacity == 0 ? nullptr : text.get();
  const uint8_t count = size > 0 ? data[0] : 0;
  Kel_Result r = KEL_OK;
  switch (which % 15) {
    case 0: {
      auto* times = filled<Kel_DateTime>(storage, data, size, 2);
      r = Kel_EnergyShared_WriteTimeToStr(&times[0], &times[1], out, capacity);
      break;
    }
    case 1: r = Kel_EnergyShared_PassportToStr(filled<Kel_EnergyShared_Passport>(storage, data, size), out, capacity); break;
    case 2: r = Kel_EnergyShared_ValueTypeListToStr(filled<uint32_t>(storage, data, size, 256), count, out, capacity); break;
    case 3:
      r = Kel_EnergyShared_ValueParamsListToStr(filled<Kel_EnergyShared_Value>(storage, data, size, 256), count, out,
                                                capacity);
      break;
    case 4:
      r = Kel_EnergyShared_ReadInstantsParamsToStr(filled<Kel_EnergyShared_ReadInstantsParams>(storage, data, size),
                                                   out, capacity);
      break;
    case 5:
      r = Kel_EnergyShared_InstantValuesToStr(filled<Kel_EnergyShared_InstantValues>(storage, data, size), out,
                                              capacity);
      break;
    case 6:
      r = Kel_EnergyShared_ReadProfileParamsToStr(filled<Kel_EnergyShared_ReadProfileParams>(storage, data, size), out,
                                                  capacity);
      break;
    case 7:
      r = Kel_EnergyShared_ProfileRecordListToStr(filled<Kel_EnergyShared_ProfileRecord>(storage, data, size, 4),
                                                  count % 5, out, capacity);
      break;
    case 8:
      r = Kel_EnergyShared_ReadEventsParamsToStr(filled<Kel_EnergyShared_ReadEventsParams>(storage, data, size), out,
                                                 capacity);
      break;
    case 9:
      r = Kel_EnergyShared_ReadEventsEntryToStr(filled<Kel_EnergyShared_ReadEventsEntry>(storage, data, size), out,
                                                capacity);
      break;
    case 10:
      r = Kel_EnergyShared_EventParamsListToStr(filled<Kel_EnergyShared_Event>(storage, data, size, 4), count % 5, out,
                                                capacity);
      break;
    case 11:
      r = Kel_EnergyShared_ScheduleParamsToStr(filled<Kel_EnergyShared_ScheduleParams>(storage, data, size), out,
                                               capacity);
      break;
    case 12:
      r = Kel_EnergyShared_LcdValueListToStr(filled<Kel_EnergyShared_LcdValueList>(storage, data, size), out, capacity);
      break;
    case 13:
      r = Kel_EnergyShared_SettingsValuesToStr(filled<Kel_EnergyShared_SettingsValues>(storage, data, size), out,
                                               capacity);
      break;
    default: {
      // The feature texts have fixed sizes: 57 bytes for a register name, 68 and 40 for a feature.
      std::unique_ptr<char[]> name(new char[68]());
      std::unique_ptr<char[]> value(new char[40]());
      uint8_t obis[6] = {};
      std::memcpy(obis, data, size < sizeof(obis) ? size : sizeof(obis));
      std::unique_ptr<char[]> registerName(new char[57]());
      Kel_EnergyShared_FeatureParams_DecodeSpodesParams(obis, registerName.get());
      check(std::memchr(registerName.get(), '\0', 57) != nullptr);
      const auto* feature = filled<Kel_EnergyShared_FeatureParams>(storage, data, size);
      Kel_EnergyShared_FeatureParams_DecodeParams(name.get(), value.get(), *feature);
      check(std::memchr(name.get(), '\0', 68) != nullptr && std::memchr(value.get(), '\0', 40) != nullptr);
      return 0;
    }
  }
  if (!KEL_FAILED(r) && capacity > 0) check(std::memchr(out, '\0', capacity) != nullptr);
  return 0;
}
