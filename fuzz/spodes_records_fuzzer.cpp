// Fuzz harness for the SPODES client's decoding of what a meter answers in its journals, tariff calendar,
// limiters, display lists and image transfer: the simulated SPODES meter (in-process, under a virtual
// clock) answers one attribute with the input's bytes as its A-XDR data, and the client operation that
// reads that attribute takes it apart. The client and its association live across inputs.
//
//   byte 0: the attribute (mod 12): 0 journal 1, 1 journal 11, 2 journal 12 (buffers), 3 seasons,
//           4 week profiles, 5 day profiles (active calendar), 6 passive seasons, 7 special days,
//           8 an attribute of the active power limiter, 9 the display list, 10 images to activate,
//           11 the display mode
//   byte 1: for 8, the limiter's attribute (3 + byte mod 9)
//   then:   the attribute's data as the meter sends it (at most 4096 bytes)
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "dlms/spodes_meter.h"
#include "foundation/clock.h"
#include "in_process_line.h"
#include "kelmora/channels.h"
#include "kelmora/spodes.h"
#include "kelmora/spodes_calendar.h"
#include "kelmora/spodes_control.h"
#include "kelmora/spodes_display.h"
#include "kelmora/spodes_firmware.h"
#include "kelmora/spodes_journals.h"

namespace {

namespace simdlms = kel::sim::dlms;
using simdlms::obis;

struct Bench {
  kel::foundation::ScopedVirtualClock clock;
  std::unique_ptr<simdlms::ServerSim> server;
  std::unique_ptr<kel::sim::InProcessLine> line;
  Kel_CallbackChannel record{};
  Kel_SerialChannel channel{};
  Kel_Spodes_Client client{};
  std::vector<uint8_t> answer;  // the fuzzed attribute's data
  bool ready = false;

  Bench() {
    simdlms::SpodesOptions options;
    options.historyDays = 2;
    options.journalRows = 8;
    simdlms::ServerState state = simdlms::spodesServer(options);
    state.answerDelayMs = 1;
    server = std::make_unique<simdlms::ServerSim>(std::move(state));
    line = std::make_unique<kel::sim::InProcessLine>(*server, kel::foundation::monotonicMs, kel::foundation::sleepMs);
    const Kel_CallbackChannel callbacks = line->callbacks();
    if (Kel_CallbackChannel_CreateContext(&record, &callbacks, &channel) != KEL_OK) return;
    Kel_Spodes_ClientParams p{};
    p.AccessLevel = 3;
    p.PasswordLength = 16;
    std::memcpy(p.Password, "1234567812345678", 16);
    p.Transport = KEL_DLMS_TRANSPORT_HDLC;
    p.ServerAddress = 17;
    p.Channel = &channel;
    p.BaudRate = 9600;
    p.ResponseTimeoutMs = 500;
    p.InterCharTimeoutMs = 50;
    ready = Kel_Spodes_Client_CreateContext(&client, &p) == KEL_OK;
  }

  // The attribute answers the input's bytes until restore() puts its own handler back.
  void fuzz(uint16_t classId, const simdlms::Obis& ln, uint8_t attribute) {
    simdlms::CosemObject* object = server->state().find(classId, ln);
    if (object == nullptr) return;
    saved = {object, attribute, object->attribute(attribute).get};
    object->attribute(attribute).get = [this](simdlms::Context&, const simdlms::Selection*, simdlms::Writer& out) {
      out.bytes(answer.data(), answer.size());
      return uint8_t{0};
    };
  }
  void restore() {
    if (saved.object != nullptr) saved.object->attribute(saved.attribute).get = saved.get;
    saved = {};
  }

  struct Saved {
    simdlms::CosemObject* object = nullptr;
    uint8_t attribute = 0;
    simdlms::CosemObject::Getter get;
  } saved;
};

Bench& bench() {
  static Bench* b = new Bench();  // lives for the process: the fuzzer never tears down
  return *b;
}

uint32_t noProgress(void*, uint32_t, uint8_t, uint32_t*) { return KEL_OK; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 4098) return 0;
  Bench& b = bench();
  if (!b.ready) return 0;
  b.answer.assign(data + 2, data + size);
  const uint8_t target = data[0] % 12;
  std::vector<Kel_EnergyShared_Event> events(64);
  uint32_t count = 0, more = 0, available = 0;
  Kel_EnergyShared_ReadEventsParams journal{};
  Kel_EnergyShared_ScheduleParams schedule{};
  Kel_DateTime date{};
  switch (target) {
    case 0:
    case 1:
    case 2: {
      static const uint8_t kGroups[] = {0, 9, 13};
      static const uint32_t kTypes[] = {1, 11, 12};
      b.fuzz(7, obis(0, 0, 99, 98, kGroups[target], 255), 2);
      journal.JournalType = kTypes[target];
      Kel_Spodes_Client_ReadEvents(&b.client, &journal, events.data(), 64, &count, &more);
      break;
    }
    case 3: b.fuzz(20, obis(0, 0, 13, 0, 0, 255), 3); Kel_Spodes_Client_ReadTariffSchedule(&b.client, &date, &schedule); break;
    case 4: b.fuzz(20, obis(0, 0, 13, 0, 0, 255), 4); Kel_Spodes_Client_ReadTariffSchedule(&b.client, &date, &schedule); break;
    case 5: b.fuzz(20, obis(0, 0, 13, 0, 0, 255), 5); Kel_Spodes_Client_ReadTariffSchedule(&b.client, &date, &schedule); break;
    case 6:
      b.fuzz(20, obis(0, 0, 13, 0, 0, 255), 7);
      Kel_Spodes_Client_ReadPassiveSeasonTariffSchedule(&b.client, &date, &schedule);
      break;
    case 7: b.fuzz(11, obis(0, 0, 11, 0, 0, 255), 2); Kel_Spodes_Client_ReadTariffSchedule(&b.client, &date, &schedule); break;
    case 8: {
      b.fuzz(71, obis(0, 0, 17, 0, 0, 255), static_cast<uint8_t>(3 + data[1] % 9));
      Kel_Spodes_LimiterParams limiter{};
      Kel_Spodes_Client_ReadLimiterActivePower(&b.client, &limiter, &available);
      double watts = 0;
      Kel_Spodes_Client_ReadPowerLimit(&b.client, &watts);
      break;
    }
    case 9: {
      b.fuzz(7, obis(0, 0, 21, 0, 1, 255), 3);
      Kel_EnergyShared_LcdValueList list{};
      Kel_Spodes_Client_ReadLcdAllValues(&b.client, &list);
      break;
    }
    case 10: {
      b.fuzz(18, obis(0, 0, 44, 0, 0, 255), 7);
      const uint8_t image[4] = {1, 2, 3, 4};
      Kel_Spodes_ImageTransferParams p{};
      p.Data = image;
      p.DataSize = sizeof image;
      p.Progress = noProgress;
      Kel_Spodes_Image_CheckImage(&b.client, &p);
      break;
    }
    default: {
      b.fuzz(1, obis(0, 0, 96, 4, 1, 255), 2);
      Kel_Spodes_LcdParams params{};
      Kel_Spodes_Client_ReadLcdParams(&b.client, &params);
      break;
    }
  }
  b.restore();
  return 0;
}
