// Simulated single-phase meter: answers the addressed request/answer protocol of the maker's
// single-phase meters from a MeterState that tests set up and inspect.
//
// Frame (both directions):
//
//   | address, 4 bytes, most significant first | command | data ... | CRC-16/MODBUS, low byte first |
//
// The CRC covers address, command and data (check value: "123456789" ends in 0x37 0x4B). An answer
// carries the meter's address, the echoed command and the answer data; a write is answered by the
// echo alone. There is no session and no password.
//
// Use from a test (in-process, under the library's virtual clock):
//
//   auto meter = std::make_unique<sim::single_phase::MeterSim>(sim::single_phase::defaultState());
//   meter->state().answerDelayMs = 0;            // any field of MeterState may be set up first
//   sim::InProcessLine line(*meter, foundation::monotonicMs, foundation::sleepMs);
//   Kel_CallbackChannel cb = line.callbacks();   // give this to the library's callback channel
//   ... run client commands ...
//   meter->state().clock / .active / .tariffTables ...   // compare with what the client decoded
//   meter->requests() / requestCommands()                // what went over the line
//   meter->faults().silence = 1;                        // and so on: see Faults
//
// Several meters on one line: put them on a SharedLine (shared_line.h); each answers only frames
// carrying its own address, and one may answer late (answerDelayMs beyond the host's time-out) so
// that its answer arrives while the host talks to another meter.
//
// Commands answered (request data -> answer data; "write" = echo only, the state changed):
//   0x00 new address (4, MSB first; answered from the old address)  0x01 group address (4)
//   0x02 clock (7 BCD: second, minute, hour, weekday, day, month, year; weekday ignored, recomputed)
//   0x03 power limit (2 BCD: kW, tens of W)   0x04 energy limit (2 BCD)   0x05 summer-time flag
//   0x06 time correction (bits 5-7 refused)   0x07 dry output mode   0x08 baud code (0..4)
//   0x09 display mode   0x0A tariffs number   0x0B active tariff (1..4)   0x0C battery flag reset (04 00)
//   0x0D display delays (4 bytes, each >= 4)  0x0F power limit mode (2 raw bytes)
//   0x10 holiday table (8 BCD {day, month} pairs, FF FF = empty, then the table 0..1)
//   0x11 tariff table (16 entries {tariff << 6 | BCD hour, BCD minute}, FF FF = empty, then
//        month 0..11 << 4 | day type 0..7)
//   0x12 / 0x13 maximum reset (8 zero bytes, index 0..2): 0x12 restarts the first maximum of the
//        index, 0x13 the second (power 0, dated at the meter clock)
//   0x14 battery lifetime reset (4 zero bytes: runningTime[1] = 0)
//   0x20 group address (4)  0x21 clock (7 BCD in the 0x02 order)  0x22 power limit (2 BCD)
//   0x23 energy limit (2 BCD)  0x24 summer flag  0x25 time correction  0x26 payload power (2 BCD)
//   0x27 active energy, 0x85 reactive energy (4 x 4 BCD bytes, 0.01 kWh, tariffs 1..4; 0x85 only
//        on an extended meter, otherwise silence)
//   0x28 firmware (major, minor, build, BCD day, month, year)  0x29 battery voltage (2 BCD)
//   0x2A display mode  0x2B / 0x2C last power off / on time (7 BCD in the 0x21 order)
//   0x2D dry output mode  0x2E tariffs number  0x2F serial (4, MSB first)
//   0x30 holiday table (index -> 16)  0x31 tariff table (month << 4 | day type -> 32)
//   0x32 / 0x38 energy of month 0..11 or 15 (index -> 16; 0x38 reactive, extended meters only)
//   0x33 maxima (index 0..2 -> 2 x {BCD power 4 digits, hour, minute, second, day, month, year})
//   0x34 / 0x35 / 0x3A journals 1, 2, 5 (index 0..63 -> code, BCD hour, minute, second, day,
//        month, year)   0x36 journal 3 (index -> 5 flag bytes b1, b0, b2, b4, b3, BCD day, month,
//        year; b0..b4 numbered as makeStatusEvent takes them)
//   0x39 journal 4 (index 0..200, sub-journal 0..7, 0 -> kind << 6 | BCD hour, minute, second,
//        day, month, year; kind 1 start, 2 end)
//   0x37 history: kind, BCD day, BCD month, BCD year with kind 0 (day snapshot), 1 (month
//        snapshot, day 01) or 16 + block 0..5 (four hours of half-hour profile):
//        snapshot -> 4 x 4 BCD energies, BCD day, month, year, 0x00, check over those 20 bytes;
//        block -> 8 x {value low, value high, check}, the check over {block * 8 + i, BCD day,
//        month, year, value low, value high}. Checks are the frame CRC in frame order; an
//        unrecorded entry is erased flash (0xFF, its check never matching).
//   0x60 active tariff  0x61 / 0x62 last cover open / close (7 BCD in the 0x21 order)
//   0x63 voltage (2 BCD, 0.1 V), current (2 BCD, 0.01 A), power (3 BCD, W)
//   0x64 time correction (3, MSB first)  0x65 design variant (2, MSB first)
//   0x66 production date (BCD day, month, year)  0x67 display delays (4)  0x68 power limit mode (2)
//   0x69 running times (2 x 3 BCD)  0x6A additional display mode (2)
//   0x6B last write (7 BCD: hour, minute, second, day, month, year, weekday)
//   0x6C modem address (2, MSB first) and level (no answer while modemNotReady > 0)
//   0x6D relay control mode  0x6E tariff energy limits (4 x {3 BCD, flag})  0x6F LCD on battery
//   0x70 additional display mode (2)  0x71 relay control mode (0xAA disconnects, 0x5A connects
//        unless 0xAA is in force, other values are stored)  0x72 tariff energy limits
//   0x73 LCD on battery  0x74 PLC-2 interface  0x75 time-out multiplier
//   0x80 PLC-2 interface  0x81 network: BCD frequency (2, 0.01 Hz) then 8 raw bytes
//   0x82 time-out multiplier  0x87 firmware CRC (2, MSB first, then 14 zero bytes)
//   0x86 sub 0: echo, reactive power (3 BCD, var); sub 1: echo, relay (0x55 on, 0xAA off);
//        sub 2: echo, power factor (bit 7 of the first byte set = positive, 4 BCD digits of
//        0.001), apparent power (3 BCD, VA); sub 0xFF: echo, model code, variant code.
// A request with an unknown command, a wrong data length or data the meter refuses (a BCD byte
// with a nibble above 9, a field out of range) gets no answer and changes nothing.
//
// Choices where the protocol tables leave the meter open:
// - Time records: 0x21, 0x02 and the time stamps 0x2B, 0x2C, 0x61, 0x62 use second, minute, hour,
//   weekday (1 Monday .. 7 Sunday), day, month, year (the date-time example 30 15 12 02 05 03 24
//   = 2024-03-05 12:15:30). 0x6B puts hour, minute, second first and the weekday last, as its
//   second reading (hour = data byte 1) requires.
// - Tariff tables: day type 0 is Sunday, 1..6 Monday to Saturday, 7 holidays. The meter uses this
//   order itself: its active tariff (0x60) follows the tables when more than one tariff is set,
//   so a host that writes a week must put Sunday's day profile into table 0 and read it back from
//   there.
// - Half-hour profile values are raw counts (the client reads raw x 4 / 20 Wh); the half-hour i of
//   a block is the one that starts at block x 4 h + i x 30 min.
// - Month energy index 15 holds the energies at the start of the current year.
//
// Time: the meter clock runs on the device's time (the nowMs given to onReceive) while
// clockRunning is set. With recording set, a completed half-hour stores the instant power as its
// profile value, and midnight and the first of a month store energy snapshots (the energy registers
// themselves do not move). Nothing is allocated while answering: input, output and the request log
// are fixed buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "byte_device.h"

namespace kel::sim::single_phase {

// ---- Codecs (the simulator's own; nothing is shared with the library) ----

// CRC-16/MODBUS value (reflected 0xA001, initial 0xFFFF). On the wire: low byte first.
uint16_t crc16(const uint8_t* data, size_t length);
// Appends the CRC to frame[0..length) (room for 2 more bytes needed); returns length + 2.
size_t appendCrc(uint8_t* frame, size_t length);
// True when the last two of `length` bytes are the CRC of the bytes before them (length > 2).
bool crcMatches(const uint8_t* frame, size_t length);
// Builds address | command | data | CRC (tests and tools; allocates).
std::vector<uint8_t> buildFrame(uint32_t address, uint8_t command, std::initializer_list<uint8_t> data = {});
std::vector<uint8_t> buildFrame(uint32_t address, uint8_t command, const std::vector<uint8_t>& data);

uint8_t toBcd(unsigned value);                     // 0..99 (higher digits dropped)
bool fromBcd(uint8_t byte, uint8_t& value);        // false when a nibble is above 9
// n-byte BCD number, most significant pair first (value below 100^n).
void putBcd(uint8_t* out, uint32_t value, size_t bytes);
bool getBcd(const uint8_t* in, size_t bytes, uint32_t& value);
void putBe16(uint8_t* out, uint32_t value);
void putBe32(uint8_t* out, uint32_t value);
uint32_t getBe32(const uint8_t* in);

// ---- State ----

struct MeterClock {
  uint8_t second = 0;
  uint8_t minute = 0;
  uint8_t hour = 0;
  uint8_t day = 1;
  uint8_t month = 1;
  uint16_t year = 2026;  // full year, 2000..2099 (two digits on the wire)
};
// 1 = Monday .. 7 = Sunday.
unsigned weekday(const MeterClock& clock);
// Seconds since 2000-01-01 00:00:00 and back (the meter's calendar arithmetic).
int64_t toSeconds(const MeterClock& clock);
MeterClock fromSeconds(int64_t seconds);
bool validDate(unsigned year, unsigned month, unsigned day);

// An entry the meter marks empty: its first time byte is '?' or a byte is erased (0xFF).
constexpr uint8_t kUnknownTime = 0x3F;  // '?'
constexpr size_t kJournalEntries = 64;       // journals 1, 2, 3, 5
constexpr size_t kJournal4Entries = 201;     // per sub-journal
constexpr size_t kSubJournals = 8;

// Half-hour and snapshot status.
enum class Record : uint8_t {
  kErased = 0,    // never written: answered as 0xFF bytes
  kValid = 1,     // written, check matches
  kBadCheck = 2,  // written, but its check does not match (a damaged flash cell)
};

constexpr size_t kProfileDays = 200;  // half-hour profile kept per day, the last 200 days
struct ProfileDay {
  uint16_t year = 0;  // 0: slot unused
  uint8_t month = 0;
  uint8_t day = 0;
  uint16_t raw[48] = {};      // half-hour h starts at h x 30 min
  Record status[48] = {};
};

constexpr size_t kDaySnapshots = 200;
constexpr size_t kMonthSnapshots = 48;
struct Snapshot {
  Record status = Record::kErased;
  uint16_t year = 0;
  uint8_t month = 0;
  uint8_t day = 0;             // 1 for a month snapshot
  uint32_t energy[4] = {};     // 0.01 kWh, tariffs 1..4
};

struct TariffEntry {
  uint8_t tariff = 0xFF;  // 0..3 (0xFF: unused entry)
  uint8_t hour = 0xFF;
  uint8_t minute = 0xFF;
};
struct HolidayEntry {
  uint8_t day = 0xFF;  // 0xFF: unused
  uint8_t month = 0xFF;
};

struct Maximum {
  uint16_t power = 0;  // four BCD digits as the meter keeps them
  MeterClock at;
};

struct TariffEnergyLimit {
  uint32_t limit = 0;  // six BCD digits
  uint8_t flag = 0;    // raw
};

struct MeterState {
  // Link.
  uint32_t address = 0x00123456;
  uint32_t groupAddress = 0;      // 0: none. Frames to it are executed without an answer.
  uint32_t answerDelayMs = 5;     // end of a request to the first answer byte
  uint8_t baudCode = 0;           // write 0x08 (stored; the simulated line does not change speed)
  uint32_t timeoutMultiplier = 1; // 0x75 / 0x82 (one byte)

  // Clock.
  MeterClock clock;
  bool clockRunning = true;
  bool recording = true;          // profile and snapshots follow the running clock
  uint8_t summerTimeFlag = 0;     // 0x05 / 0x24
  uint8_t timeCorrection1 = 0;    // 0x06 / 0x25
  uint32_t timeCorrection3 = 0;   // 0x64 (three bytes)

  // Identity.
  uint32_t serial = 1193046;      // 0x2F
  uint8_t prodDay = 1, prodMonth = 1, prodYear = 24;  // 0x66, year of the century
  uint8_t firmware[6] = {};       // 0x28: major, minor, build, day, month, year (last three BCD on the wire)
  uint16_t firmwareCrc = 0;       // 0x87
  uint8_t modelCode = 8;          // 0x86 0xFF
  uint8_t variantCode = 2;
  uint16_t designVariant = 0;     // 0x65
  bool extended = true;           // answers 0x85 and 0x38 (reactive energy)
  bool parameter0Supported = true;  // false: 0x86 sub 0 gets no answer

  // Energy registers, 0.01 kWh (0.01 kvarh), tariffs 1..4; eight BCD digits each.
  uint32_t active[4] = {};
  uint32_t reactive[4] = {};
  uint32_t monthActive[12][4] = {};    // 0x32 index 0..11: the snapshot at the 1st of that month
  uint32_t monthReactive[12][4] = {};  // 0x38
  uint32_t yearStartActive[4] = {};    // 0x32 index 15
  uint32_t yearStartReactive[4] = {};  // 0x38 index 15
  Snapshot daySnapshots[kDaySnapshots];      // 0x37 kind 0 (ring; any order)
  Snapshot monthSnapshots[kMonthSnapshots];  // 0x37 kind 1
  size_t nextDaySnapshot = 0;
  size_t nextMonthSnapshot = 0;
  ProfileDay profile[kProfileDays];  // 0x37 kind 16..21 (ring; any order)
  size_t nextProfileDay = 0;
  Maximum maxima[3][2];              // 0x33

  // Instant values.
  uint32_t voltage = 2300;         // 0.1 V (4 digits)
  uint32_t current = 0;            // 0.01 A (4 digits)
  uint32_t power = 0;              // W (6 digits)
  uint32_t reactivePower = 0;      // var (6 digits), 0x86 sub 0
  uint32_t apparentPower = 0;      // VA (6 digits), 0x86 sub 2
  int32_t powerFactor = 1000;      // 0.001, -7999..7999; the sign goes to bit 7 (set = positive)
  uint32_t frequency = 5000;       // 0.01 Hz (4 digits), 0x81
  uint8_t networkBytes[8] = {};    // 0x81 data bytes 3..10
  uint8_t payloadPower[2] = {};    // 0x26, each 0..99
  uint8_t batteryVoltage[2] = {};  // 0x29, each 0..99
  uint32_t runningTime[2] = {};    // 0x69, six digits each; [1] is cleared by 0x14
  uint8_t batteryFlag = 0;         // cleared by 0x0C
  uint32_t batteryFlagResets = 0;

  // Limits and relay.
  uint32_t powerLimit = 0;          // 10 W units, 0..9999 (0x03 / 0x22)
  uint32_t energyLimit = 0;         // 0..9999 (0x04 / 0x23)
  uint8_t powerLimitMode[2] = {};   // 0x0F / 0x68 raw
  uint8_t relayControlMode = 0;     // 0x71 / 0x6D
  bool relayConnected = true;       // 0x86 sub 1
  TariffEnergyLimit tariffEnergyLimits[4];  // 0x72 / 0x6E

  // Tariffs and display.
  uint8_t tariffsNumber = 1;        // 0x0A / 0x2E
  uint8_t activeTariff = 1;         // 0x0B; 0x60 answers it unless the tables decide
  TariffEntry tariffTables[12][8][16];   // [month 0..11][day type 0..7][entry]
  HolidayEntry holidays[2][8];           // 0x10 / 0x30
  uint8_t displayMode = 0;          // 0x09 / 0x2A
  uint8_t additionalDisplayMode[2] = {};  // 0x70 / 0x6A
  uint8_t displayDelay[4] = {5, 5, 5, 5}; // 0x0D / 0x67
  uint8_t dryOutputMode = 0;        // 0x07 / 0x2D
  uint8_t lcdUnderBattery = 0;      // 0x73 / 0x6F
  uint8_t plc2Enable = 0;           // 0x74 / 0x80

  // Modem (0x6C).
  uint16_t modemAddress = 0;
  uint8_t modemLevel = 0;
  uint32_t modemNotReady = 0;       // the next N requests get no answer (no modem report yet)

  // Time stamps.
  MeterClock lastPowerOff, lastPowerOn;       // 0x2B, 0x2C
  MeterClock lastCoverOpen, lastCoverClose;   // 0x61, 0x62
  MeterClock lastWrite;                       // 0x6B, set by every accepted write

  // Event journals as the meter stores them, index 0 the newest; wire bytes exactly (so entries
  // with '?' or 0xFF markers can be placed anywhere). Erased entries are 0xFF.
  uint8_t journal1[kJournalEntries][7];                 // 0x34
  uint8_t journal2[kJournalEntries][7];                 // 0x35
  uint8_t journal3[kJournalEntries][8];                 // 0x36
  uint8_t journal4[kSubJournals][kJournal4Entries][6];  // 0x39
  uint8_t journal5[kJournalEntries][7];                 // 0x3A

  MeterState();
};

// Entry builders (wire layout) and journal pushes (the new entry becomes index 0).
void makeEvent(uint8_t out[7], uint8_t code, const MeterClock& at);
// flags b0..b4 in the order the client's status record keeps them; on the wire b1, b0, b2, b4, b3.
void makeStatusEvent(uint8_t out[8], const uint8_t flags[5], const MeterClock& date);
void makeSubEvent(uint8_t out[6], bool start, const MeterClock& at);
void pushEvent(MeterState& state, unsigned journal, uint8_t code, const MeterClock& at);  // 1, 2 or 5
void pushStatusEvent(MeterState& state, const uint8_t flags[5], const MeterClock& date);
void pushSubEvent(MeterState& state, unsigned subJournal, bool start, const MeterClock& at);
// Raw wire bytes pushed as they are (markers included): journal 1, 2, 5 take 7 bytes, 3 takes 8,
// 4 takes 6 (subJournal chooses the sub-journal of journal 4).
void pushRawEntry(MeterState& state, unsigned journal, const uint8_t* bytes, unsigned subJournal = 0);

// Profile and snapshots. findX returns null when the date is not held.
ProfileDay* findProfileDay(MeterState& state, unsigned year, unsigned month, unsigned day);
const ProfileDay* findProfileDay(const MeterState& state, unsigned year, unsigned month, unsigned day);
// The day's slot, taking the next ring slot (cleared to erased) when the date is not held yet.
ProfileDay& profileDay(MeterState& state, unsigned year, unsigned month, unsigned day);
void setHalfHour(MeterState& state, const MeterClock& start, uint16_t raw, Record status = Record::kValid);
const Snapshot* findDaySnapshot(const MeterState& state, unsigned year, unsigned month, unsigned day);
const Snapshot* findMonthSnapshot(const MeterState& state, unsigned year, unsigned month);
Snapshot& putDaySnapshot(MeterState& state, unsigned year, unsigned month, unsigned day, const uint32_t energy[4],
                         Record status = Record::kValid);
Snapshot& putMonthSnapshot(MeterState& state, unsigned year, unsigned month, const uint32_t energy[4],
                           Record status = Record::kValid);
// Half-hour value the meter records for a constant power (W): raw = W x 5 / 2, at most 65535.
uint16_t rawForPower(uint32_t watts);

// Tariff tables: day type of a date (7 on a holiday of either table, else 0 Sunday .. 6
// Saturday) and the tariff 0..3 the tables put in force at a time (-1: no used entry).
unsigned dayType(const MeterState& state, const MeterClock& at);
int scheduledTariff(const MeterState& state, const MeterClock& at);
void clearTariffTables(MeterState& state);

// A meter with realistic values: address 0x00123456 (serial 01193046), model code 8 variant 2,
// extended, clock 2026-01-15 10:30:00 (or the given clock), two tariffs (tariff 1 07:00-23:00 on
// working days, tariff 2 otherwise), energies, four years of month snapshots, 200 days of day
// snapshots and half-hour profile up to the clock (with power outages 26 and 5 days before the
// clock's date, one damaged half-hour and one damaged day snapshot), and entries in every journal,
// with a '?' entry in journal 2 and erased (0xFF) entries after the last one of each journal.
MeterState defaultState();
MeterState defaultState(const MeterClock& clock);

// ---- Faults ----
// Counters: 0 off, N > 0 the next N requests the fault applies to, -1 every request until cleared.
// They apply to valid requests addressed to this meter (silence, loseAnswer) or to the answers it
// sends (the others).
struct Faults {
  int32_t silence = 0;        // the request is not heard: not executed, no answer
  int32_t loseAnswer = 0;     // executed, but the answer is lost on the line
  int32_t corruptCrc = 0;     // answer with its last CRC byte inverted
  int32_t split = 0;          // answer in pieces of splitBytes with splitGapMs between them
  uint32_t splitBytes = 3;
  uint32_t splitGapMs = 20;
  int32_t echo = 0;           // the request frame comes back at once, before the answer
  int32_t garbage = 0;        // garbageLength bytes before the answer frame
  int32_t trailing = 0;       // the same bytes after the answer frame
  uint8_t garbageBytes[16] = {0xAA, 0x55, 0xF0, 0x0F};
  uint32_t garbageLength = 4;
  int32_t delayed = 0;        // the answer starts delayMs later than usual
  uint32_t delayMs = 1000;
  int32_t foreign = 0;        // a valid frame from foreignAddress with the same payload comes first
  uint32_t foreignAddress = 0;  // 0: the meter's address + 1
  bool foreignOnly = false;   // ... and the own answer is left out
};

// ---- The meter ----
class MeterSim final : public ByteDevice {
 public:
  static constexpr size_t kLogSlots = 2048;
  static constexpr size_t kSlotBytes = 128;

  explicit MeterSim(const MeterState& state = defaultState());

  void onReceive(const uint8_t* data, size_t length, int64_t nowMs) override;
  size_t takeOutput(uint8_t* buffer, size_t capacity, int64_t nowMs) override;
  int64_t nextOutputAtMs() const override;
  void discardOutput() override;

  MeterState& state() { return state_; }
  const MeterState& state() const { return state_; }
  Faults& faults() { return faults_; }

  // Log of valid frames addressed to this meter (or its group address): address, command, data,
  // CRC; oldest first, the last kLogSlots kept. Frames that were not executed are logged too.
  size_t requestCount() const;
  uint64_t totalRequests() const { return totalRequests_; }
  size_t request(size_t index, uint8_t* out, size_t capacity) const;  // frame length, 0 when none
  std::vector<std::vector<uint8_t>> requests() const;
  std::vector<uint8_t> requestCommands() const;  // command bytes, oldest first
  void clearRequests();

  uint64_t answersSent() const { return answersSent_; }  // answers queued, faulty ones included

 private:
  void handleFrame(const uint8_t* frame, size_t length, int64_t nowMs);
  void advanceClock(int64_t nowMs);
  void recordPeriods(int64_t fromSeconds, int64_t toSeconds);
  void logRequest(const uint8_t* frame, size_t length);
  void queueAnswer(uint32_t address, const uint8_t* payload, size_t payloadLength, const uint8_t* request,
                   size_t requestLength, int64_t nowMs);
  void queueBytes(const uint8_t* bytes, size_t length, int64_t at, size_t splitFrom, size_t splitTo);
  // Runs a request (command and data); fills answer (echo and data) and returns its length,
  // 0 for no answer.
  size_t dispatch(const uint8_t* payload, size_t length, uint8_t* answer);
  size_t write(const uint8_t* payload, size_t length, uint8_t* answer);
  size_t read(const uint8_t* payload, size_t length, uint8_t* answer);
  size_t history(const uint8_t* data, uint8_t* answer);
  size_t parameters(uint8_t sub, uint8_t* answer);

  MeterState state_;
  Faults faults_;
  int64_t clockMs_ = -1;  // device time the meter clock was last advanced to
  int64_t clockRemainderMs_ = 0;

  // Input assembly; a pause over kFrameGapMs drops an unfinished request.
  static constexpr int64_t kFrameGapMs = 50;
  uint8_t input_[128] = {};
  size_t inputLength_ = 0;
  int64_t lastInputMs_ = 0;

  // Output queue: bytes with the time each becomes readable.
  static constexpr size_t kOutputCapacity = 2048;
  uint8_t output_[kOutputCapacity] = {};
  int64_t outputAt_[kOutputCapacity] = {};
  size_t outputHead_ = 0;
  size_t outputLength_ = 0;

  uint8_t log_[kLogSlots][kSlotBytes] = {};
  uint8_t logLength_[kLogSlots] = {};
  size_t logNext_ = 0;
  size_t logCount_ = 0;
  uint64_t totalRequests_ = 0;
  uint64_t answersSent_ = 0;
};

}  // namespace kel::sim::single_phase
