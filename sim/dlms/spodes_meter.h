// A SPODES electricity meter on the simulated DLMS/COSEM server: the object catalogue of the
// SPODES profile (IEC 62056-6-2 interface classes, the profile's OBIS names) over one consistent
// meter model.
//
// Use in-process from a test:
//
//   sim::dlms::ServerSim meter(sim::dlms::spodesServer());          // or spodesServer(options)
//   sim::InProcessLine line(meter, foundation::monotonicMs, foundation::sleepMs);  // or a virtual clock
//   Kel_CallbackChannel cb = line.callbacks();
//   ... run the client ...
//   sim::dlms::SpodesMeter& m = sim::dlms::spodesMeter(meter);       // the model behind the objects
//   sim::dlms::Value v = sim::dlms::spodesRead(meter, obis(1, 0, 1, 8, 0, 255), 2, nowMs);
//
// As a program: `kelmora-sim dlms --spodes [--single-phase] [--pty | --tcp PORT | --udp PORT] ...`.
//
// The model. The meter's clock (0.0.1.0.0.255) runs on the device time from
// SpodesOptions::startLocal (2026-01-15 12:00:00, UTC+3: time_zone -180) once the first request
// arrives. Before that time the builder has already run `historyDays` (400) days of history: the
// meter accounts energy quarter-hour by quarter-hour from a household-like load (a day shape,
// heavier at weekends, solar export around noon on some days; three phases share it 40/35/25 %),
// bills it to the tariff its activity calendar selects, and captures its profiles on their
// periods. Every request first brings the model up to the clock (StateExtension::beforeRequest),
// so registers grow with time and new profile rows appear while a test advances its clock. The
// profiles match the registers exactly: a load row holds the register differences over its period
// (sum of a range of rows = the register's growth over the range), a daily or monthly row holds
// the energy registers at its capture time, the instant-values profile holds what the instant
// registers answer at its capture. An open relay stops consumption. fixLoad() replaces the load
// shape by a constant (signed: export when negative).
//
// Clients (HDLC upper address 1, lower 17 by default; SAP assignment 0.0.41.0.0.255):
//   16 public, lowest level: reads every readable attribute, writes nothing, may invoke only the
//      capture of the instant-values profile.
//   32 reader, low level, password "12345678": as the public client, and may write its own
//      secret (15 / 0.0.40.0.2.255 / 7).
//   48 configurator, low level or high level with AES (mechanism 2), secret "1234567812345678"
//      (one secret for both; change_HLS_secret of 0.0.40.0.3.255 takes the new secret enciphered
//      under the current one, AES-128 ECB): everything.
// Association objects: 0.0.40.0.0.255 (current), 0.0.40.0.1.255 (16), 0.0.40.0.2.255 (32),
// 0.0.40.0.3.255 (48). The secrets are defaults of the simulator; kelmora-sim takes others from a
// file or the environment.
//
// Objects (class / logical name; value type and scaler where it matters; RW: writable by 48):
//   Identification, class 1: 0.0.42.0.0.255 logical device name, octet-string of 16: "KEL" (the
//     maker's flag; "XXX" when makersMeter is false), a three-character designation ("Q09"
//     three-phase, "Q02" single-phase) and the serial number; 0.0.96.1.0.255 serial number
//     "0012345678"; 96.1.1 meter type "KELMORA" (maker) or "XM-3"; 96.1.2 metrology version
//     "9.1.3" ("2.4.0" single-phase); 96.1.3 communication version "3.1.0" (the older object);
//     96.1.8 communication version "3.1.7" (absent without communicationVersion); 96.1.4
//     manufacture date "15.04.2025"; 96.1.5 "0"; 96.1.6 "3.0"; 96.1.9 meter code; 96.1.10 point
//     text; 0.0.129.200.8.255 real communication version "3.1.7.1842"; all visible-strings
//     except the name. 0.0.129.6.0.255 production info, octet-string of 12, RW.
//     0.p.129.0.0.255 (p = each port) protocol enum, RW (stored only: the meter keeps speaking
//     DLMS). 0.0.129.2.1.255 transparent mode {unsigned, unsigned, unsigned, long-unsigned}, RW
//     (that shape only). 0.0.129.1.0.255 direct time setting, long-unsigned, RW.
//     0.0.129.3.0.255 indication mode, unsigned, RW. 0.0.135.220.0.255 coefficient permission,
//     unsigned, RW. 1.0.0.4.2.255 / 1.0.0.4.3.255 current / voltage transformer ratio,
//     long-unsigned 1, RW. 0.0.96.14.0.255 current tariff (unsigned, from the calendar).
//     1.0.0.8.4.255 / 1.0.0.8.5.255 capture periods of the load profile and of load profile 2
//     (double-long-unsigned seconds, RW: a divisor of 86400 from 60 up; the profile's own
//     attribute 4 is the same value).
//   Clock, class 8, 0.0.1.0.0.255: time, time zone, status, daylight saving begin/end/deviation/
//     enabled (stored; the clock does not switch by itself), clock base; adjust and shift_time
//     (up to 900 s either way) methods; RW for 48.
//   Registers, class 3 (value; scaler, unit):
//     energies 1.0.c.8.t.255, c = 1 A+, 2 A-, 3 R+, 4 R-, t = 0 total, 1..4 tariffs: A in 0.1 Wh
//       (double-long-unsigned, scaler -1, Wh), R in varh (scaler 0); 1.0.5..8.8.0.255 reactive
//       energy by quadrant (varh); 1.0.9.8.0.255 apparent energy (scaler 1, VAh).
//     1.0.c.29.0.255, c = 1..4: the energy of the last load-profile period (the load columns).
//     instant values: voltages 1.0.32/52/72.7.0.255 (long-unsigned, -2, V), currents
//       1.0.31/51/71.7.0.255 (double-long-unsigned, -3, A), neutral current 1.0.91.7.0.255,
//       active / reactive power 1.0.1/21/41/61.7.0.255 and 1.0.3/23/43/63.7.0.255 (double-long,
//       -1, W / var, signed), apparent 1.0.9/29/49/69.7.0.255 (double-long-unsigned, -1, VA),
//       power factors 1.0.13/33/53/73.7.0.255 (long, -3), frequency 1.0.14.7.0.255
//       (long-unsigned, -2, Hz), line voltages 1.0.12.7.1..3.255, angles 1.0.81.7.1/2/12.255
//       (long, -1, degrees). A single-phase meter has 1.0.12.7.0.255 and 1.0.11.7.0.255 instead
//       of the phase registers (and no 1.0.31.7.0.255), and 1.0.1/3/9/13.7.0.255.
//     averages of load profile 2: 1.0.32/52/72.27.0.255 (1.0.12.27.0.255 single-phase),
//       1.0.91.27.0.255, 1.0.11.27.0.255 (single-phase).
//     passport: 1.0.0.6.0.255 nominal voltage, 6.1 nominal current, 6.2 nominal frequency, 6.3
//       maximum current, 6.4 matched supply voltage, 1.0.0.3.3.255 / 3.4 meter constants.
//     0.0.96.9.0.255 temperature (long, scaler 0, degrees C), 0.0.96.9.128.255 ADC temperature
//       (scaler -1), 0.0.96.8.0.255 operating time (s).
//   Maximum demand, class 4: 1.0.c.6.t.255, c = 1..4, t = 0..4: the highest 30-minute average
//     (W or var, scaler 0) of the current billing month per tariff, with its capture time (end
//     of the interval), status 0; reset at billing and by method 1.
//   Profiles, class 7 version 1 (clock in column 0; selective access by range and by entry):
//     1.0.99.1.0.255 load (period 1800 s, 8760 rows): clock, 1.0.1..4.29.0.255;
//     1.0.99.2.0.255 load 1 (period 3600 s, 4380 rows): the same columns over its own period;
//     1.0.99.3.0.255 load 2 (period 1800 s, 4380 rows): clock and the averages above;
//     1.0.98.2.0.255 daily (captured at 00:00, 366 rows), 1.0.98.1.0.255 monthly (captured at
//       00:00 of the billing day, capture period 0, 36 rows): clock and 1.0.c.8.t.255 for c = 1..4,
//       t = 0..4, c major;
//     1.0.94.7.0.255 instant values: one row, the clock, the instant registers, the energies
//       (1.0.c.8.t.255 for c = 2, 1, 4, 3, t = 0..4) and the angles, captured by method 2 (and
//       at the first request), so that a capture fixes them all at one time;
//     scaler profiles (one row of {scaler, unit} per register column, capture objects = the
//       registers' attribute 3): 1.0.94.7.4.255 (load and load 1), 1.0.94.7.10.255 (load 2),
//       1.0.94.7.2.255 (daily), 1.0.94.7.1.255 (monthly), 1.0.94.7.3.255 (instant values).
//     Methods: 1 reset (RW client 48), 2 capture.
//   Event journals, class 7 version 1, 0.0.99.98.E.255 (journalRows, 500, each; capture period
//     0): the time and the event's code. E = 0 voltage, 1 current, 2 switching (power, relay),
//     3 corrections, 4 tampering, 5 communication, 6 access, 7 self-diagnostics, 8 reactive power
//     (tg phi), each with its event code object 0.0.96.11.E.255 (unsigned, the last code); E = 9
//     power-quality status words (0.0.96.11.9.255, long-unsigned); E = 13 clock corrections: the
//     new time and the time before it (0.0.96.2.12.255, octet-string of 12). The codes are listed
//     in spodes_event below. The history holds events of every journal; the meter journals its
//     own clock corrections, relay switching, calendar changes and activations, firmware
//     activation, profile resets and billing-day changes. missingJournals removes journals.
//   Tariff calendar: activity calendar, class 20, 0.0.13.0.0.255: the active name, seasons, weeks
//     and day profiles (2..5), the passive ones (6..9, RW), activate_passive_calendar_time (10,
//     RW: a time without wildcards is pending until the clock reaches it), method 1
//     activate_passive_calendar (other-reason when a season names a missing week or a week a
//     missing day profile). Active by default: seasons from January 1st, April 1st and October
//     1st over two weeks and three day profiles using tariffs 1 to 4 (working days 00:00 T2,
//     07:00 T3, 10:00 T1, 17:00 T3, 21:00 T1, 23:00 T2; week-ends and holidays 00:00 T2, 09:00
//     T4, 23:00 T2); the passive calendar is another one. Day actions naming the tariff script
//     table switch the tariff to their selector; the tariff then stays until the next switch
//     (after midnight: the last of the day's profile before). Special days, class 11,
//     0.0.11.0.0.255 (RW, methods insert and delete): four holidays on day profile 2. Tariff
//     script table, class 9, 0.0.10.0.100.255: scripts 1..4 write the tariff into
//     0.0.96.14.0.255; execute sets it until the next switch. Limits: 16 seasons, weeks and day
//     profiles, 32 actions per day profile, 64 special days.
//   Relay: disconnect control, class 70, 0.0.96.3.10.255: output_state, control_state (1
//     connected), control_mode (2, RW 0..6), methods remote_disconnect / remote_reconnect with
//     the transitions of the control mode (spodes_control.cpp); the button is pressButton(). The
//     disconnect script table, class 9, 0.0.10.0.106.255: script 1 disconnects, 2 reconnects
//     (execute: the remote transitions; run by a limiter: the local ones).
//   Limiters, class 71, 0.0.17.0.E.255 (RW for 48: monitored value, normal and emergency
//     thresholds of any numeric type, durations, emergency profile and group ids, actions; the
//     active threshold is the normal one unless the emergency profile is in force): E = 0 active
//     power 1.0.1.7.0.255 (float32 150000 = 15 kW, 60 s), 1 current 1.0.31.7.0.255 (1.0.11.7.0.255
//     single-phase; float32 63000 mA, 30 s), 2 voltage 1.0.32.7.0.255 (1.0.12.7.0.255; float32
//     26500, 10 s), 3 magnetic field 0.0.96.5.128.255 (unsigned 0, 5 s), 4 current unbalance in %
//     0.0.96.5.129.255 (long-unsigned 50, 60 s), 5 temperature 0.0.96.9.0.255 (integer 70, 120 s),
//     6 cover 0.0.96.5.130.255 (unsigned 0, at once), 7..10 active energy of tariffs 1..4
//     1.0.1.8.1..4.255 (long64-unsigned 4294967295). Each runs script 1 of the disconnect script
//     table when over its threshold for its duration and script 2 when back under it; a duration
//     of 4294967295 never acts. Thresholds compare with the raw value of the monitored register.
//   Image transfer, class 18, 0.0.44.0.0.255 (spodes_image.cpp): block size 256, enabled, images
//     up to imageCapacity (256 KiB); SpodesMeter::image() sets lost and never-kept blocks, the
//     time verification and activation take (status 2 or 5 and temporary-failure meanwhile),
//     failures, a misreported size and the signature image_to_activate_info reports; it keeps the
//     received image (receivedImage()) and the blocks in order of arrival. Activation is
//     journalled.
//   Display, class 7 version 1 (spodes_display.cpp): 0.0.21.0.1.255 the items the display can
//     show (capture objects: the clock, energies, instant values, maximum demand, temperature,
//     tariff, serial number), 0.0.21.0.2.255 the items it shows (12 by default; attribute 3 RW,
//     up to 64 items, each one the display can show, else other-reason), its scroll period
//     (attribute 4, 10 s, RW) and, on the maker's meter, two display settings in attributes 7
//     and 8 (15 and 3, RW; another maker's meter answers 1 and 1, read-only). 0.0.96.4.1.255
//     display mode (unsigned 2, RW). Buffers are empty.
//   Billing, class 22, 0.0.15.0.0.255: execution_time (attribute 4) holds the billing day of the
//     month (date FFFF-FF-day-FF), RW; the monthly row and the demand reset follow it.
//   Communication set-up, class 23, 0.p.22.0.0.255 for each port (SpodesOptions::ports, 3):
//     comm speed, windows, maximum information lengths, inter-octet and inactivity time-outs,
//     device address. Port 0 reflects the line: windows and lengths are the server's limits
//     (used at the next SNRM), the inactivity time-out is the server's (120 s), applied at once;
//     the device address is the line's until one is written, then kept only (the line keeps its
//     address); the speed is kept only.
//
// Faults for client tests: an attribute or method the meter refuses (Attribute::refuseGet /
// refuseSet, MethodSlot::refuse, any Data-Access-Result; refuseScaler() for a register's scaler),
// silence in the middle of an operation (Faults::silenceOn / silenceAfter of the server), rows
// replaced with malformed ones (ProfileGeneric::setRow), the server's link faults. A test may
// also swap any attribute's get handler for one that writes a malformed value.
//
// Nothing is allocated while answering (the model's buffers are sized when it is built); a
// handler a test swaps in must not allocate either if the test counts allocations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dlms/server_sim.h"

namespace kel::sim::dlms {

struct SpodesOptions {
  bool threePhase = true;
  bool makersMeter = true;             // logical device name with the maker's flag "KEL"
  bool communicationVersion = true;    // 0.0.96.1.8.255 present
  int64_t startLocal = civilToSeconds(2026, 1, 15, 12, 0, 0);  // the clock at the first request
  int16_t timeZone = -180;             // minutes, local + timeZone = UTC
  uint32_t historyDays = 400;          // history accounted before startLocal
  uint32_t loadPeriod = 1800, load1Period = 3600, load2Period = 1800;  // seconds
  uint32_t loadRows = 8760, load1Rows = 4380, load2Rows = 4380, dayRows = 366, monthRows = 36;
  uint8_t ports = 3;                   // communication ports 0..ports-1
  uint32_t journalRows = 500;          // rows of each event journal
  uint16_t missingJournals = 0;        // bit n set: the meter lacks journal type n (1..12)
  uint32_t imageCapacity = 256 * 1024; // largest firmware image the meter takes
};

// Event codes the meter writes into its journals (column 1), by journal.
namespace spodes_event {
// Journal 1, voltage: phase k (0..2) lost 1 + 2k, restored 2 + 2k; over-voltage start 7 + 2k,
// end 8 + 2k; under-voltage start 13 + 2k, end 14 + 2k.
constexpr uint8_t kPhaseLost = 1, kOverVoltage = 7, kUnderVoltage = 13;
// Journal 2, current: over-current of phase k start 1 + 2k, end 2 + 2k; unbalance start 7, end 8.
constexpr uint8_t kOverCurrent = 1, kUnbalanceStart = 7, kUnbalanceEnd = 8;
// Journal 3, switching.
constexpr uint8_t kPowerOff = 1, kPowerOn = 2, kRelayRemoteOff = 3, kRelayRemoteOn = 4, kRelayReady = 5,
                  kRelayLimiterOff = 6, kRelayManualOn = 7, kRelayLimiterOn = 8, kRelayManualOff = 9;
// Journal 4, corrections.
constexpr uint8_t kTimeSet = 1, kTimeShifted = 2, kCalendarWritten = 3, kCalendarActivated = 4,
                  kSpecialDaysChanged = 5, kLimiterChanged = 6, kFirmwareActivated = 7, kProfileReset = 8,
                  kBillingDayChanged = 9;
// Journal 5, tampering.
constexpr uint8_t kCoverOpened = 1, kCoverClosed = 2, kMagnetStart = 3, kMagnetEnd = 4;
// Journal 6, communication; 7, access; 8, self-diagnostics; 9, reactive power (tg phi).
constexpr uint8_t kSessionOpened = 1, kSessionClosed = 2;
constexpr uint8_t kAuthenticationFailed = 1;
constexpr uint8_t kSelfTestPassed = 1;
constexpr uint8_t kTanPhiStart = 1, kTanPhiEnd = 2;
// Journal 11 holds power-quality status words (long-unsigned): bit 0 frequency out of range,
// bit 1 voltage out of range, bit 2 voltage unbalance, bit 3 harmonics.
}  // namespace spodes_event

// Which profile of the meter.
enum class SpodesProfile : uint8_t { kLoad, kLoad1, kLoad2, kDay, kMonth, kInstant };

class SpodesMeter final : public StateExtension {
 public:
  // Energy quantities: A+ (import active), A- (export active), R+ and R- (reactive).
  enum Quantity : uint8_t { kActiveImport = 0, kActiveExport = 1, kReactiveImport = 2, kReactiveExport = 3 };
  static constexpr int kTariffs = 4;
  static constexpr int kMaxDayActions = 32, kMaxDayProfiles = 16, kMaxWeeks = 16, kMaxSeasons = 16;
  static constexpr int kMaxSpecialDays = 64;

  // The load of one quarter-hour: per phase (phases a meter lacks are 0) and totals.
  struct Load {
    int32_t p[3] = {}, q[3] = {};  // W, var
    int32_t pTotal = 0, qTotal = 0;
    uint16_t u[3] = {};            // 0.01 V
    uint16_t f = 0;                // 0.01 Hz
  };
  // What the instant registers answer at one time, raw (see the scalers in the header comment).
  struct Instant {
    uint16_t u[3] = {}, line[3] = {}, f = 0;
    uint32_t i[3] = {}, neutral = 0;  // mA
    int32_t p[3] = {}, q[3] = {}, pTotal = 0, qTotal = 0;  // 0.1 W, 0.1 var
    uint32_t s[3] = {}, sTotal = 0;                        // 0.1 VA
    int16_t pf[3] = {}, pfTotal = 0;                       // 0.001
    int16_t temperature = 0, adcTemperature = 0;           // 1 and 0.1 degrees C
  };

  // Tariff calendar (the activity calendar's content, parsed).
  struct DayAction {
    uint8_t start[4] = {};  // hour, minute, second, hundredths
    Obis script = {};
    uint16_t selector = 0;
  };
  struct DayProfile {
    uint8_t id = 0;
    uint8_t count = 0;
    DayAction actions[kMaxDayActions];
  };
  struct WeekProfile {
    uint8_t name[16] = {};
    uint8_t nameLength = 0;
    uint8_t days[7] = {};  // day ids, Monday first
  };
  struct Season {
    uint8_t name[16] = {};
    uint8_t nameLength = 0;
    uint8_t start[12] = {};
    uint8_t week[16] = {};
    uint8_t weekLength = 0;
  };
  struct Calendar {
    uint8_t name[32] = {};
    uint8_t nameLength = 0;
    Season seasons[kMaxSeasons];
    uint8_t seasonCount = 0;
    WeekProfile weeks[kMaxWeeks];
    uint8_t weekCount = 0;
    DayProfile days[kMaxDayProfiles];
    uint8_t dayCount = 0;
  };
  struct SpecialDay {
    uint16_t index = 0;
    uint8_t date[5] = {};
    uint8_t dayId = 0;
  };

  explicit SpodesMeter(const SpodesOptions& options);

  void beforeRequest(ServerSim& server, int64_t nowMs) override;
  // Brings registers and profiles up to the clock at device time nowMs (without captures that
  // need the server, such as the first instant-values row).
  void advance(int64_t nowMs);
  int64_t localSeconds(int64_t nowMs) const { return clock_->localSeconds(nowMs); }
  const SpodesOptions& options() const { return options_; }
  Clock& clock() const { return *clock_; }

  // Load: fixLoad holds a constant total from device time nowMs on (the model is brought up to
  // nowMs first; negative active power is export); freeLoad returns to the day shape.
  void fixLoad(int64_t nowMs, int32_t activeW, int32_t reactiveVar);
  void freeLoad(int64_t nowMs);
  Load loadAt(int64_t localSeconds) const;
  Instant instant(int64_t localSeconds) const;

  // Register values as the objects answer them (raw, before the scaler).
  uint32_t energyRaw(Quantity quantity, int tariff) const;  // tariff 0 total, 1..4
  uint32_t quadrantRaw(int quadrant) const;                 // 1..4
  uint32_t apparentEnergyRaw() const;
  uint32_t periodEnergyRaw(Quantity quantity) const { return lastIncrement_[quantity]; }
  uint32_t load2Average(int column) const { return load2Average_[column]; }
  uint32_t demandRaw(Quantity quantity, int tariff) const { return demand_[quantity][tariff].value; }
  int64_t demandTime(Quantity quantity, int tariff) const { return demand_[quantity][tariff].at; }
  void resetDemand();
  void resetDemand(Quantity quantity, int tariff) { demand_[quantity][tariff] = Demand{}; }
  uint8_t tariff() const { return tariff_; }
  void setTariff(uint8_t tariff) { tariff_ = tariff; }  // until the calendar's next switch
  // The tariff the active calendar (and the special days) gives at a local time.
  uint8_t tariffAt(int64_t localSeconds) const;

  ProfileGeneric* profile(SpodesProfile which) const { return profiles_[static_cast<int>(which)]; }
  uint32_t capturePeriod(SpodesProfile which) const;
  // Sets a load profile's capture period (the profile's attribute 4, and 1.0.0.8.4/5.255); false
  // unless seconds divides a day and is at least 60.
  bool setCapturePeriod(SpodesProfile which, uint32_t seconds);
  uint8_t billingDay() const { return billingDay_; }
  bool setBillingDay(uint8_t day);

  // Calendar state (the class 20 and 11 objects read and write these).
  Calendar& activeCalendar() { return active_; }
  Calendar& passiveCalendar() { return passive_; }
  SpecialDay* specialDays() { return special_; }
  size_t specialDayCount() const { return specialCount_; }
  void setSpecialDayCount(size_t count) { specialCount_ = count; }
  // Re-evaluates the tariff after a change of the calendar or the special days.
  void calendarChanged();
  // Copies the passive calendar into the active one at local time at (false, nothing changed:
  // a season names a week, or a week a day profile, that the passive calendar lacks).
  bool activatePassive(int64_t at);
  // activate_passive_calendar_time (12 bytes): a time without wildcards is pending until the
  // clock reaches it (at once when it has passed); anything else cancels.
  void setActivationTime(const uint8_t time[12]);
  const uint8_t* activationTime() const { return activationTime_; }
  bool activationPending() const { return activationPending_; }

  // The clock was set or shifted from oldLocal to newLocal: accounting continues from there, the
  // correction is journalled.
  void timeChanged(int64_t oldLocal, int64_t newLocal, bool shifted);

  // Event journals by journal type: 1..9 are 0.0.99.98.(type - 1).255 (time, unsigned code),
  // 11 is 0.0.99.98.9.255 (time, long-unsigned status word), 12 is 0.0.99.98.13.255 (time of a
  // clock correction, the time before it). Null for a journal the meter lacks.
  ProfileGeneric* journal(int type) const { return type >= 1 && type <= 12 ? journals_[type] : nullptr; }
  // Appends an event (false: no such journal); the journal's event code object takes the code.
  bool addEvent(int type, int64_t localSeconds, uint16_t code);
  // A clock correction from oldLocal to newLocal: journal 12 and the corrections journal.
  void addTimeCorrection(int64_t newLocal, int64_t oldLocal, bool shifted);
  uint16_t lastEvent(int type) const { return type >= 1 && type <= 12 ? lastEvent_[type] : 0; }
  int64_t lastCorrectionFrom() const { return lastCorrectionFrom_; }
  void attachJournal(int type, ProfileGeneric* journal) { journals_[type] = journal; }

  // Disconnect control (IEC 62056-6-2 class 70): control state 0 disconnected, 1 connected,
  // 2 ready for reconnection; control mode 0..6 decides which transitions are allowed (remote:
  // the methods, manual: the meter's button, local: the limiters). Consumption stops while the
  // output is open. A transition is journalled (switching journal); false: not allowed in the
  // mode (a transition that does not apply to the state is allowed and changes nothing).
  enum class Relay : uint8_t { kRemoteDisconnect, kRemoteReconnect, kManualDisconnect, kManualReconnect,
                               kLocalDisconnect, kLocalReconnect };
  bool relay(Relay action, int64_t localSeconds);
  bool outputConnected() const { return controlState_ == 1; }
  uint8_t controlState() const { return controlState_; }
  uint8_t controlMode() const { return controlMode_; }
  void setControlMode(uint8_t mode) { controlMode_ = mode; }
  // The meter's button (at device time nowMs, the model brought up to it first).
  bool pressButton(int64_t nowMs, bool disconnect);

  // Tamper inputs: the cover (0.0.96.5.130.255) and the magnetic field level (0.0.96.5.128.255),
  // journalled in the tampering journal and watched by their limiters.
  void setCoverOpen(int64_t nowMs, bool open);
  void setMagneticField(int64_t nowMs, uint8_t level);
  bool coverOpen() const { return coverOpen_; }
  uint8_t magneticField() const { return magneticField_; }

  // Limiters (class 71, 0.0.17.0.E.255, E = 0..10): a monitored value above the active
  // threshold for min_over_threshold_duration seconds runs the over-threshold action's script
  // once, then a value at or below it for min_under_threshold_duration the under-threshold
  // action's. They are watched while the model walks from one request to the next (at every
  // change of the load and at every deadline), from the first request on.
  void attachLimiter(int index, CosemObject* limiter) { limiters_[index] = LimiterState{limiter}; }
  // Runs script id of the disconnect script table (0.0.10.0.106.255) as the meter does for a
  // limiter: 1 disconnects, 2 reconnects (local transitions).
  bool runDisconnectScript(uint16_t id, int64_t localSeconds, bool local);

  // Image transfer (class 18, 0.0.44.0.0.255). The first group of fields is set-up and faults a
  // test may change at any time; the second is the transfer's state.
  struct ImageTransfer {
    bool enabled = true;              // image_transfer_enabled (also written by the configurator)
    uint32_t blockSize = 256;         // image_block_size, taken at initiation
    std::vector<uint32_t> loseOnce;   // blocks answered with success but dropped when they first arrive
    int64_t neverTaken = -1;          // a block answered with success and never kept
    uint32_t verifyMs = 0;            // verification time: status 2 and temporary-failure meanwhile
    bool verifyFails = false;
    uint32_t activateMs = 0;          // activation time: status 5 and temporary-failure meanwhile
    bool activateFails = false;
    int32_t sizeDelta = 0;            // added to the size image_to_activate_info reports
    std::vector<uint8_t> signature;   // reported as image_to_activate_signature (empty: none)

    uint8_t status = 0;               // image_transfer_status
    uint32_t size = 0;                // announced at initiation
    uint8_t identifier[64] = {};
    uint8_t identifierLength = 0;
    std::vector<uint8_t> image;       // received bytes (the first `size` count)
    std::vector<uint8_t> received;    // one bit per block, block 0 in the first byte's top bit
    int64_t doneAtMs = -1;            // end of a verification or activation in progress
    uint32_t activations = 0;
    std::vector<uint32_t> blockLog;   // block numbers in order of arrival (the first 4096)

    uint32_t blockCount() const { return blockSize == 0 ? 0 : (size + blockSize - 1) / blockSize; }
    bool has(uint32_t block) const { return (received[block / 8] >> (7 - block % 8)) & 1; }
    uint32_t firstMissing() const;
  };
  ImageTransfer& image() { return image_; }
  std::vector<uint8_t> receivedImage() const {  // allocates: tests
    return std::vector<uint8_t>(image_.image.begin(), image_.image.begin() + image_.size);
  }
  // Ends a verification or activation whose time has come (device time nowMs).
  void updateImage(int64_t nowMs);

  // Set-up (the builder).
  void attach(Clock* clock, ProfileGeneric* const profiles[6]);
  void runHistory();

 private:
  struct Demand {
    uint32_t value = 0;
    int64_t at = -1;
  };
  void walkTo(int64_t target, int64_t nowMs = -1);
  // Looks at every limiter at local time t (device time nowMs); returns the next deadline.
  int64_t evaluateLimiters(int64_t t, int64_t nowMs);
  void accrue(int64_t from, int64_t to);
  void atInstant(int64_t t, int64_t target);
  void captureLoad(SpodesProfile which, int64_t t, const uint64_t (&baseline)[4]);
  void captureLoad2(int64_t t, bool keepRow);
  void captureEnergies(ProfileGeneric* profile, int64_t t);
  void closeDemandPeriod(int64_t t);
  void planDay(int64_t dayStart);
  void historyEvents(int64_t dayStart);
  const DayProfile* dayProfileFor(int64_t dayStart) const;

  SpodesOptions options_;
  Clock* clock_ = nullptr;
  ProfileGeneric* profiles_[6] = {};

  // Accounting: energy in W·s / var·s per quantity and tariff (0: total), quadrants, apparent.
  int64_t accounted_ = 0;  // local second the energies are accounted up to
  bool building_ = true;   // the history: synthetic events are journalled
  uint64_t energy_[4][kTariffs + 1] = {};
  uint64_t quadrant_[4] = {};
  uint64_t apparent_ = 0;
  uint8_t tariff_ = 1;
  uint8_t controlState_ = 1, controlMode_ = 2;
  bool coverOpen_ = false;
  uint8_t magneticField_ = 0;
  struct LimiterState {
    CosemObject* object = nullptr;
    int64_t overSince = -1, underSince = -1;
    bool tripped = false;
  } limiters_[11];
  ServerSim* server_ = nullptr;  // known from the first request on
  ImageTransfer image_;
  bool fixed_ = false;
  int32_t fixedP_ = 0, fixedQ_ = 0;

  uint32_t loadPeriod_, load1Period_, load2Period_;
  uint64_t loadBase_[4] = {}, load1Base_[4] = {};  // raw registers at the last load / load 1 capture
  uint32_t lastIncrement_[4] = {};
  uint64_t load2Sum_[4] = {};  // integrals of the load 2 columns since its last capture
  int64_t load2From_ = 0;
  uint32_t load2Average_[4] = {};
  uint64_t demandBase_[4] = {};
  Demand demand_[4][kTariffs + 1];
  uint8_t demandTariff_ = 1;
  uint8_t billingDay_ = 1;

  // Journals.
  ProfileGeneric* journals_[13] = {};
  uint16_t lastEvent_[13] = {};
  int64_t lastCorrectionFrom_ = -1;

  // Calendar.
  Calendar active_, passive_;
  SpecialDay special_[kMaxSpecialDays];
  size_t specialCount_ = 0;
  uint8_t activationTime_[12] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0xFF};
  bool activationPending_ = false;
  int64_t activationAt_ = 0;
  int64_t plannedDay_ = INT64_MIN;
  int64_t switchAt_[kMaxDayActions] = {};
  uint8_t switchTariff_[kMaxDayActions] = {};
  int switchCount_ = 0;
};

// Builds the SPODES meter (see the header comment).
ServerState spodesServer(const SpodesOptions& options = {});
// The model of a server built by spodesServer (aborts on another server: a test error).
SpodesMeter& spodesMeter(ServerSim& server);
SpodesMeter& spodesMeter(ServerState& state);
// Reads an attribute as a capture does (the model brought up to nowMs first), decoded; a null
// value when the read fails. Allocates: tests only.
Value spodesRead(ServerSim& server, const Obis& ln, uint8_t attribute, int64_t nowMs);
// Makes the scaler (attribute 3) of a register unreadable with the given result (0: readable).
void refuseScaler(ServerState& state, const Obis& ln, uint8_t result = kObjectUnavailable);

}  // namespace kel::sim::dlms
