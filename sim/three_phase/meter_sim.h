// Simulated three-phase meter: answers the binary request/answer protocol of the maker's
// three-phase meters from a MeterState that tests set up and inspect.
//
// Frame (both directions): address (1 byte) | PDU | CRC-16/MODBUS over address and PDU, low byte
// first. A request PDU starts with its request code; an answer carries data bytes or one status
// byte (low nibble: 0 ok, 5 session not open, others refusals; with low nibble 0 the high nibble
// asks the master to repeat a read after that many seconds).
//
// Requests served: 0x00 test, 0x01 open session, 0x02 close, 0x03 write parameter, 0x04 time
// array, 0x05 energy array, 0x06 read memory, 0x08 read parameter (instant values through 0x11,
// 0x14, 0x16), 0x15 reactive energy by quadrant, 0x18 extended (dated) energy.
//
// The simulator keeps its own session: opened by 0x01 with a level and its password, closed by
// 0x02 or by 60 s without a request (the device's own clock: the nowMs given to onReceive).
// Frames with a bad CRC or another address are ignored (silence). Nothing is allocated while
// answering: input, output and the request log are fixed buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "byte_device.h"

namespace kel::sim::three_phase {

// Status bytes the simulated meter answers.
constexpr uint8_t kStatusOk = 0x00;
constexpr uint8_t kStatusBadRequest = 0x01;    // unknown request, parameter or argument
constexpr uint8_t kStatusNoData = 0x02;        // the addressed record or memory holds nothing
constexpr uint8_t kStatusAccessDenied = 0x03;  // wrong password, or level 1 asking to write
constexpr uint8_t kStatusRefused = 0x04;       // write refused (e.g. second clock correction in a day)
constexpr uint8_t kStatusNoSession = 0x05;     // session not open

// An instant value the meter reports as missing (the field's all-ones marker).
constexpr int32_t kMissing = INT32_MIN;

// CRC-16/MODBUS (reflected 0xA001, initial 0xFFFF). On the wire: low byte first.
uint16_t crc16Modbus(const uint8_t* data, size_t length);
// Appends the CRC to frame[0..length) (frame must have room for 2 more bytes); returns length + 2.
size_t appendCrc(uint8_t* frame, size_t length);
// Builds a frame address | pdu | CRC (for tests and tools; allocates).
std::vector<uint8_t> buildFrame(uint8_t address, std::initializer_list<uint8_t> pdu);

uint8_t toBcd(uint32_t value);    // 0..99
uint8_t fromBcd(uint8_t value);   // both nibbles: 0x99 -> 99

// Meter 32-bit order: value v goes on the wire as (v>>16)&0xFF, v>>24, v&0xFF, (v>>8)&0xFF.
void putMeterU32(uint8_t* out, uint32_t value);
uint32_t getMeterU32(const uint8_t* in);

struct MeterClock {
  uint8_t second = 0;
  uint8_t minute = 0;
  uint8_t hour = 0;
  uint8_t day = 1;
  uint8_t month = 1;
  uint16_t year = 2026;     // full year, 2000..2099 on the wire as two digits
  bool winterTime = true;   // season flag byte of the time array: non-zero = winter time
};

// Instant values in the meter's own units (fixed point). kMissing: the field's missing marker.
struct InstantValues {
  int32_t activePower[4] = {};    // 0.01 W: total, phases 1-3; negative = export (direction bit 7)
  int32_t reactivePower[4] = {};  // 0.01 var: negative = export (direction bit 6)
  int32_t apparentPower[4] = {};  // 0.01 VA
  int32_t voltage[3] = {};        // 0.01 V, phase voltages (BWRI 0x11..0x13)
  int32_t lineVoltage[3] = {};    // 0.01 V, BWRI 0x81..0x83
  int32_t current[3] = {};        // 0.001 A, phase currents (BWRI 0x21..0x23)
  int32_t currentAux = 0;         // 0.001 A, BWRI 0x20
  int32_t powerFactor[4] = {};    // 0.001: total, phases 1-3
  int32_t frequency = 0;          // 0.01 Hz
  int32_t angle[3] = {};          // 0.01 degree between phase voltages: 1-2, 1-3, 2-3
  int32_t distortion[3] = {};     // 0.01 %
  int32_t temperature = 0;        // degree Celsius
};

// One energy group as the meter stores it: active import, active export, reactive import,
// reactive export (request 0x05) or reactive quadrants 1-4 (request 0x15). Raw counts in Wh/varh;
// 0xFFFFFFFF is sent as is (the meter's "no value").
using EnergyGroup = uint32_t[4];

constexpr size_t kArrays = 16;      // array numbers 0..15 (high nibble of the 0x05 argument)
constexpr size_t kMonthSlots = 16;  // month nibble 0..15; arrays not in monthlyArrays use slot 0
constexpr size_t kTariffBytes = 6;  // tariff bytes 0 (total), 1..4, 5 (extra group)

struct DatedEnergy {
  bool used = false;
  uint8_t day = 0, month = 0;
  uint16_t year = 0;
  EnergyGroup groups[5] = {};  // group 0 total, 1..4 tariffs
};

// One event journal: a ring of entries as the meter keeps them, 12 bytes each: start time and end
// time in the 6-byte event form (second, minute, hour, day, month, year; BCD). Journal 19 keeps a
// date (day, month, year) in bytes 0-2; journals with start times only keep bytes 0-5. An entry of
// zeros is unused.
constexpr size_t kJournals = 48;  // journal numbers 0..47 (0 and 27..31 hold nothing)
struct JournalState {
  uint8_t entries[100][12] = {};
  uint8_t next = 0;        // ring position of the next entry (journal 18 with extra events: per half)
  uint8_t nextSecond = 0;  // journal 18 with extra events: next position among entries 5..9
  uint32_t recorded = 0;   // entries recorded so far (its low byte ends the newest-entry answer)
  uint8_t lastSlot = 0;    // ring position of the newest entry
};

// A profile ring (memory 3: load profile, memory 5: additional profile). Record n covers the
// period that starts at start + n * period and lies at ring address (n mod slots) * 16:
// status, hour, minute, day, month, year (BCD), period, then four little-endian counts (active
// import, active export, reactive import, reactive export; 0xFFFF = not measured), one pad byte.
// Erased bytes are 0xFF; a read of erased bytes is answered with kStatusNoData.
struct ProfileState {
  bool growing = true;        // append records as the meter clock completes periods
  uint8_t periodMin = 30;
  MeterClock start;           // start of record 0 (a multiple of the period)
  uint32_t written = 0;       // records written since start
  uint32_t scalePercent = 100;  // size of the generated counts
  uint8_t initBytes[2] = {};  // last initialisation bytes written
  uint8_t memory[0x20000];
  ProfileState();
};

// Flash loader (write request 0x07 to memory 5): 16-byte blocks; selector 2 at a 512-byte
// segment start erases the segment first; other writes can only clear bits, as flash does.
struct FlashState {
  uint8_t image[0x10000];
  uint32_t blocksWritten = 0;
  uint32_t segmentsErased = 0;
  uint32_t eraseMs = 100;     // the loader is deaf to blocks while erasing a segment
  bool verified = false;
  uint16_t verificationBlock = 0;
  uint32_t verifications = 0;
  FlashState();
};

// How the meter meets a read larger than it serves.
enum class LongRead : uint8_t {
  kRefuse,   // status kStatusBadRequest
  kShorten,  // the first bytes it serves, as if that many had been asked for
  kIgnore,   // no answer at all
};

struct MeterState {
  // Largest reads served. A memory read (request 0x06) asking for more than maxReadBytes, or a journal
  // block (request 0x04, sub-byte 0xFE..0xFA: 60, 120 or 240 bytes) longer than maxBlockBytes, is met as
  // longReads says. The defaults serve whatever the requests can ask for.
  uint32_t maxReadBytes = 255;
  uint32_t maxBlockBytes = 240;
  LongRead longReads = LongRead::kRefuse;
  // A profile read (memory 3 or 5) whose first record slot is erased is answered with kStatusNoData
  // even when later slots of the read hold records; by default only a read that finds nothing at all is.
  bool noDataWhenFirstSlotErased = false;

  // Link and access.
  uint8_t address = 0x05;            // network address (frames carry this byte)
  bool answerBroadcast = true;       // also answer requests addressed to 0 (answer carries 0)
  uint8_t passwordLevel1[6] = {1, 1, 1, 1, 1, 1};
  uint8_t passwordLevel2[6] = {2, 2, 2, 2, 2, 2};
  uint8_t wrongPasswordStatus = kStatusAccessDenied;
  bool level2Silent = false;         // no answer at all to an open request at level 2
  bool sessionRefusedSilently = false;  // test request answered, open requests never
  bool serialWithoutSession = true;  // parameter 0x00 readable without a session
  bool writesNeedLevel2 = true;      // writes in a level-1 session get kStatusAccessDenied
  int64_t sessionIdleLimitMs = 60000;
  uint32_t answerDelayMs = 5;        // time from the end of a request to the first answer byte

  // Clock (advances with the device's clock while clockRunning).
  MeterClock clock;
  bool clockRunning = true;
  bool correctionUsedToday = false;  // a second 3-byte correction in one day is refused (status 4)
  uint8_t dstSettings[6] = {};       // parameter 0x07 / write 0x19, BCD bytes as sent
  bool summerTimeEnabled = true;     // write 0x18

  // Identity.
  uint8_t serial[4] = {};            // each 0..99, printed as two digits
  uint8_t manufactureDay = 1, manufactureMonth = 1, manufactureYear = 20;  // year - 2000
  uint8_t firmware[3] = {};          // parameter 0x03
  uint8_t variant[6] = {};           // parameter 0x12
  bool variantKnown = true;          // false: parameter 0x12 answered with kStatusBadRequest
  uint8_t identification[24] = {};   // parameter 0x01 sub-byte 0
  uint8_t meterType[2] = {};         // parameter 0x26
  uint8_t softwareTexts[16] = {};    // parameter 0x26 sub-byte 0
  uint8_t transformerRatios[4] = {}; // parameter 0x02 / write 0x1B, bytes as on the wire
  uint32_t remoteDisplaySerial = 0;  // memory 2 at 357, big-endian

  // Energy (raw Wh / varh counts as the meter keeps them).
  EnergyGroup energy[kArrays][kMonthSlots][kTariffBytes] = {};          // request 0x05
  EnergyGroup quadrantEnergy[kArrays][kMonthSlots][kTariffBytes] = {};  // request 0x15
  uint32_t phaseActiveImport[kTariffBytes][3] = {};  // request 0x05 array 6: phases 1-3 per tariff byte
  uint16_t monthlyArrays = (1u << 3) | (1u << 11);   // arrays addressed by the month nibble
  uint16_t supportedArrays = 0x3EFF;                 // arrays 0-7, 9-13
  EnergyGroup monthSnapshot[12][5] = {};  // memory 2 monthly snapshots (Wh; sent as impulses)
  EnergyGroup dayEnergy[2][5] = {};       // memory 2: [0] current day, [1] previous day (Wh)
  DatedEnergy datedDays[8];               // request 0x18
  EnergyGroup fixedEnergy[5] = {};        // parameter 0x14 sub-byte 0xF0|group (frozen copy)

  // Instant values; the fixed copy is frozen by the data-fix command (write 0x08 without data).
  InstantValues instant;
  InstantValues fixedInstant;
  bool hasDistortion = true;   // false: distortion group and values refused
  bool hasTemperature = true;  // false: temperature group and value refused

  // Load switch and limiters.
  uint8_t loadWord[2] = {};    // parameter 0x18: byte 1 bit 1 = load off, bit 6 = switch-on blocked
  uint8_t relayMode = 0;       // last byte written to 0x31
  uint32_t powerLimit = 0;     // units of 0.01 kW (parameter 0x19 / write 0x2C)
  bool powerLimitEnabled = false;
  bool hasPowerLimitPeriod = true;  // false: parameter 0x08 answered kStatusBadRequest
  uint16_t powerLimitPeriod = 0;    // parameter 0x08 / write 0x26 (2 bytes)
  uint16_t relayAutoOnA = 0;        // parameter 0x08 sub-byte 0 / write 0x26 (0x00, a, b)
  uint8_t relayAutoOnB = 0;
  uint16_t relayAutoOnC = 0;
  uint32_t energyLimit[8] = {};     // parameter 0x1A / write 0x2E
  uint32_t unbalanceCurrentLimit = 0;  // 0.01 A units, parameter 0x20 / write 0x36
  uint16_t unbalanceTime = 0;          // parameter 0x21 / write 0x37
  uint8_t limiter0[2] = {};            // selector 0: byte 1 = breaker mode
  uint8_t limiter1[2] = {};            // selector 1: limiter modes
  uint16_t temperatureLimit = 0;       // selector 2
  uint16_t durationFirst = 0, durationSecond = 0;  // selector 3
  uint8_t durationThird = 0, durationFourth = 0, durationFifth = 0, durationSixth = 0;
  uint32_t loadOffCounter = 0;         // selector 4
  uint8_t relayBlockingState = 0;      // selector 5
  uint8_t relayPhysicalState = 1;      // selector 6 (follows the load switch)

  // Tariffs, billing, losses, service.
  uint8_t tariffState[2] = {};         // parameter 0x17
  uint8_t tarifficatorType = 0;        // parameter 0x17 sub-byte 0 / write 0x2A (0x00, type)
  uint8_t scheduleMode = 0;            // write 0x2A (one byte)
  uint8_t billingDay = 1;              // parameter 0x2D byte 1 / write 0x1C
  uint8_t programmableFlags[2] = {};   // parameter 0x09
  uint8_t errorBytes[6] = {};          // parameter 0x0A
  uint8_t errorLength = 4;             // 4..6
  uint8_t lossWord[2] = {};            // parameter 0x1E / write 0x33 (b, a)
  uint16_t lossSettings[6] = {};       // parameter 0x1F / write 0x34
  uint8_t maxRateDays[12][8] = {};     // parameter 0x0C per month / write 0x23
  uint16_t maxPowers[12][8] = {};      // parameter 0x0D per month
  uint8_t lastAveragePower[9] = {};    // parameter 0x13
  uint8_t mainDisplay[8] = {};         // parameter 0x1B / write 0x01
  uint8_t displayPeriods[4] = {};      // parameter 0x1C / write 0x02
  uint8_t auxDisplay[16] = {};         // parameter 0x06 sub-byte 2 / write 0x03
  uint8_t transparentStatus[5] = {};   // parameter 0x2C
  uint8_t transparentSettings[6] = {}; // write 0x04
  uint8_t calibrationResult[6] = {};   // parameter 0x29
  uint8_t calibration[19] = {};        // write 0x17
  uint8_t mainInterface = 0;           // write 0x15
  uint8_t auxInterface2[2] = {};       // write 0x14
  uint8_t auxInterface3[2] = {};       // write 0x13
  uint8_t protocolSettings[6] = {};    // write 0x12
  uint8_t subrange[2] = {};            // write 0x28
  uint8_t factoryBusyPolls = 2;        // reads of 0x24 answering busy after a factory step
  uint8_t factoryBusyLeft = 0;
  uint8_t lastFactoryStep = 0;
  uint32_t dataFixCount = 0;           // data-fix commands seen

  // Event journals, profiles and the flash loader.
  JournalState journals[kJournals];
  ProfileState loadProfile;        // memory 3; parameters at memory 2 0x00A2 (byte 8: period)
  ProfileState additionalProfile;  // memory 5; parameters at memory 2 0x7901
  FlashState flash;

  // Memory 2 bytes outside the regions derived from the fields above (0xFF when erased): the
  // tariff switch points at 0x1000 + (month - 1) * 272 + (dayType - 1) * 34 (two halves of 16
  // bytes, 17 apart) and the holiday masks at 0x1D00 + (month - 1) * 5 live here.
  uint8_t memory2[0x20000];

  MeterState();
};

// Ring size of a profile: 131072 bytes for firmware above 1835519, else 65536.
uint32_t profileMemorySize(const MeterState& state);
// Rewrites a profile from scratch: `records` records from `start` (rounded down to the period),
// the older ones overwritten when they do not fit the ring. The profile start time the meter reports
// is the newest entry of journal 10; add that entry too when the start should move with the ring.
void rebuildProfile(MeterState& state, ProfileState& profile, const MeterClock& start, uint8_t periodMin,
                    uint32_t records);
// Appends an entry to journal 1..47 (end may be null: start only). For journal 18 with the
// extra-events variant, secondCover selects entries 5..9 instead of 0..4.
void addJournalEntry(MeterState& state, unsigned journal, const MeterClock& start, const MeterClock* end,
                     bool secondCover = false);
// Tariff switch point of the meter's table: hour 24 ends a day's list.
struct SwitchPoint {
  uint8_t hour, minute, tariff;
};
void setSwitchPoints(MeterState& state, unsigned month, unsigned dayType, const SwitchPoint* points, size_t count);
void setHoliday(MeterState& state, unsigned month, unsigned day, bool holiday);

// A meter with realistic values: address 5, firmware 9.2.3, 5000 imp/kWh, 230 V, clock
// 2026-01-01 00:00:00, energies in every array, instant values of a loaded three-phase line.
MeterState defaultState();

// Fault injection. Counters: 0 off, N > 0 the next N requests (that the fault applies to), -1
// every request until cleared. Applied to valid requests addressed to this meter.
struct Faults {
  int32_t silence = 0;        // no answer at all
  int32_t corruptCrc = 0;     // answer with its last CRC byte inverted
  int32_t split = 0;          // answer in pieces of splitBytes with splitGapMs between them
  uint32_t splitBytes = 2;
  uint32_t splitGapMs = 20;
  int32_t echo = 0;           // the request frame is sent back before the answer
  int32_t garbage = 0;        // garbageLength bytes of garbage before the answer
  uint8_t garbageBytes[16] = {0xAA, 0x55, 0xF0, 0x0F};
  uint32_t garbageLength = 4;
  int32_t busy = 0;           // read requests answered with (busySeconds << 4), not executed
  uint8_t busySeconds = 1;
  int32_t dropSession = 0;    // the session is closed before the request is handled
  int32_t writeRefused = 0;   // parameter writes answered with kStatusRefused, not executed
  uint32_t extraDelayMs = 0;  // added to the answer delay of every answer
  // Flash loader stall: after this many block writes (counted from when it is set), the next
  // flashStallRequests requests get no answer. 0: off.
  uint32_t flashStallAfterBlocks = 0;
  uint32_t flashStallRequests = 0;
};

class MeterSim final : public ByteDevice {
 public:
  static constexpr size_t kLogSlots = 4096;
  static constexpr size_t kSlotBytes = 64;

  explicit MeterSim(const MeterState& state = defaultState());

  void onReceive(const uint8_t* data, size_t length, int64_t nowMs) override;
  size_t takeOutput(uint8_t* buffer, size_t capacity, int64_t nowMs) override;
  int64_t nextOutputAtMs() const override;
  void discardOutput() override;

  MeterState& state() { return state_; }
  const MeterState& state() const { return state_; }
  Faults& faults() { return faults_; }

  // Session as the meter sees it (at the device's last clock reading).
  bool sessionOpen() const { return sessionOpen_; }
  uint8_t sessionLevel() const { return sessionLevel_; }
  void closeSession() { sessionOpen_ = false; }

  // Log of valid request frames addressed to this meter (address, PDU, CRC), oldest first; keeps
  // the last kLogSlots frames.
  std::vector<std::vector<uint8_t>> requests() const;
  size_t requestCount() const;  // frames in the log
  uint64_t totalRequests() const { return totalRequests_; }
  // Copies frame i of the log (0 = oldest kept) into out; returns its length (0 when none).
  size_t request(size_t index, uint8_t* out, size_t capacity) const;
  // PDU request codes only, oldest first (convenient for sequence checks).
  std::vector<uint8_t> requestCodes() const;
  void clearRequests();

  // Number of answers sent (frames queued, including faulty ones).
  uint64_t answersSent() const { return answersSent_; }

 private:
  struct Answer;
  void handleFrame(const uint8_t* frame, size_t length, int64_t nowMs);
  void advanceClock(int64_t nowMs);
  void logRequest(const uint8_t* frame, size_t length);
  bool consume(int32_t& counter);
  void queueAnswer(uint8_t address, const uint8_t* pdu, size_t pduLength, const uint8_t* request,
                   size_t requestLength, int64_t nowMs);
  size_t dispatch(const uint8_t* pdu, size_t length, uint8_t* answer, bool& silent, int64_t nowMs);
  size_t readParameter(const uint8_t* pdu, size_t length, uint8_t* answer);
  size_t writeParameter(const uint8_t* pdu, size_t length, uint8_t* answer);
  size_t readTimeArray(const uint8_t* pdu, size_t length, uint8_t* answer);
  size_t readEnergy(const uint8_t* pdu, size_t length, uint8_t* answer);
  size_t readDatedEnergy(const uint8_t* pdu, size_t length, uint8_t* answer);
  size_t readMemory(const uint8_t* pdu, size_t length, uint8_t* answer);
  size_t writeMemory(const uint8_t* pdu, size_t length, uint8_t* answer, bool& silent, int64_t nowMs);
  size_t readJournal(uint8_t journal, uint8_t sub, uint8_t* answer);
  void initProfile(ProfileState& profile, const uint8_t* bytes);
  void syncProfiles();
  size_t instantSingle(const InstantValues& values, uint8_t bwri, uint8_t* answer);
  size_t instantGroup(const InstantValues& values, uint8_t bwri, bool fixedCopy, uint8_t* answer);
  uint8_t memoryByte(uint8_t memory, uint32_t address) const;

  MeterState state_;
  Faults faults_;
  bool sessionOpen_ = false;
  uint8_t sessionLevel_ = 0;
  int64_t lastActivityMs_ = 0;
  int64_t clockMs_ = -1;        // device time the meter clock was last advanced to
  int64_t clockRemainderMs_ = 0;

  // Input assembly: bytes of the current request; a pause over kFrameGapMs starts a new one.
  static constexpr int64_t kFrameGapMs = 50;
  uint8_t input_[256] = {};
  size_t inputLength_ = 0;
  int64_t lastInputMs_ = 0;

  // Output queue: bytes with the time each becomes readable.
  static constexpr size_t kOutputCapacity = 2048;
  uint8_t output_[kOutputCapacity] = {};
  int64_t outputAt_[kOutputCapacity] = {};
  size_t outputHead_ = 0;
  size_t outputLength_ = 0;

  // Request log ring.
  uint8_t log_[kLogSlots][kSlotBytes] = {};
  uint8_t logLength_[kLogSlots] = {};
  size_t logNext_ = 0;
  size_t logCount_ = 0;
  uint64_t totalRequests_ = 0;
  uint64_t answersSent_ = 0;

  // Flash loader timing and stall.
  int64_t flashBusyUntilMs_ = 0;
  uint32_t flashBlocksSinceStallSet_ = 0;
  uint32_t flashStallLeft_ = 0;
};

}  // namespace kel::sim::three_phase
