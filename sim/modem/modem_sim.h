// Simulated cellular modem with NB-IoT UDP socket commands, answering text AT commands line by line
// from a ModemState that tests set up and inspect.
//
// Input: command lines ended by CR (a LF right after it belongs to the same ending; a LF alone also
// ends a line). The command name is matched without regard to case, its arguments as written. With
// echo on (the default, as on real modules) every line is sent back as received, ending included,
// before its answer. Answers take the usual form:
//
//   information lines     "\r\n" line "\r\n" ...      (zero or more)
//   final result          "\r\nOK\r\n" | "\r\nERROR\r\n" | "\r\n+CME ERROR: n\r\n" (AT+CMEE=1)
//                         | "\r\n+CME ERROR: text\r\n" (AT+CMEE=2)
//
// Commands served (anything else is refused with the error form):
//   AT                         OK
//   ATI                        the identification text, then OK
//   ATE0 / ATE1                echo off / on (the ATE0 line itself is still echoed)
//   AT+CMEE=0|1|2, AT+CMEE?    error form: plain, numeric, text
//   AT+NRB                     "\r\nREBOOTING\r\n"; after rebootMs the start-up text. Lines received
//                              while rebooting are ignored. The reboot closes every socket and restores
//                              echo, error form, notices, functionality, attach and APN to their
//                              values at construction (or at the last resetState()).
//   AT+CFUN=0|1, AT+CFUN?      radio off / on (off detaches and drops the registration)
//   AT+CGDCONT=cid,"type","apn" (cid 0..10; type IP, IPV6, IPV4V6 or NONIP; APN up to 63 characters)
//   AT+CGDCONT?                +CGDCONT: cid,"type","apn" when one is defined
//   AT+CGATT=0|1, AT+CGATT?    attach (needs AT+CFUN=1) / detach
//   AT+CEREG?                  +CEREG: n,stat   (stat 0..5, see the registration model below)
//   AT+CEREG=n                 n 0..5 is stored and reported; no unsolicited +CEREG lines are sent
//   AT+CGPADDR=cid, AT+CGPADDR +CGPADDR: cid,address while registered (stat 1 or 5); only OK otherwise
//   AT+NSOCR=DGRAM,17,port,1,AF_INET   (receive control and family optional) the lowest free socket
//                              number 0..6 as the information line; a UDP socket is bound on
//                              127.0.0.1:port (0: any port). An eighth socket is refused.
//   AT+NSOCL=n                 closes socket n (refused when it is not open)
//   AT+NSOST=s,host,port,length,HEX[,sequence]   sends the datagram for real (IPv4 host; only to
//                              127.0.0.0/8, see below) and answers "s,length". Refused: a field in
//                              quotes, socket not open, host not an IPv4 address, port 0, length 0
//                              or above 1024, HEX not exactly 2 x length hexadecimal characters,
//                              not registered (while sendNeedsRegistration).
//   AT+NSORF=s,max             "s,address,port,length,HEX,remaining" from the oldest datagram queued
//                              on socket s (at most max bytes; the rest of a datagram stays at the
//                              head of the queue); remaining = bytes still queued on the socket after
//                              this read. Only OK when nothing is queued.
//   AT+NSONMI=0|1, AT+NSONMI?  arrival notices off / on
//   "=?" test forms of the commands above answer OK.
//
// Unsolicited: "\r\n+NSONMI:s,length\r\n" when a datagram arrives on socket s (while notices are on),
// queued after any answer still being sent.
//
// Registration model (+CEREG stat): 0 while the radio is off; once the radio is on (and, with
// registrationNeedsAttach, attached) it reports registrationBefore until registerAfterQueries
// AT+CEREG? queries have been answered and registerAfterMs has passed since registration started
// (the command that met those conditions: normally AT+CGATT=1), then registrationAfter.
// registrationFixed >= 0 overrides all of it. AT+CFUN=0, AT+CGATT=0 and a reboot start it over.
// By default: searching (2) for the first two queries after the attach, registered (1) from the
// third. AT+NSOST is refused with +CME ERROR 30 until registered (sendNeedsRegistration).
//
// Datagrams: the module's sockets are real UDP sockets on 127.0.0.1, so a test can run a UDP echo
// server on loopback and see a full round trip. Datagrams addressed elsewhere are acknowledged (a
// real module gets no delivery report either) and logged as not delivered; nothing leaves the
// machine. Arrivals are collected whenever the device is called (onReceive, takeOutput,
// nextOutputAtMs); waitForDatagrams() blocks in real time for tests that need an arrival before the
// next command. injectDatagram() queues a datagram as if it had arrived, without any network.
//
// In-process use from a test (the line's clock is the library's virtual clock):
//
//   auto modem = std::make_unique<sim::modem::ModemSim>();     // large: keep it on the heap
//   modem->state().registerAfterQueries = 0;                    // registered at the first query
//   modem->faults().split.count = 1;                            // next answer in pieces
//   sim::InProcessLine line(*modem, kel::foundation::monotonicMs, kel::foundation::sleepMs);
//   Kel_CallbackChannel cb = line.callbacks();
//   ... run the client ...
//   modem->commands();               // every line received, oldest first, without its ending
//   modem->sentCount(); modem->sent(0).bytes;   // datagrams the module was asked to send
//   line.bytesWritten();             // 0 proves the host wrote nothing
//
// Faults (struct Faults) apply to the commands whose text starts with a given prefix, for the next N
// of them or until cleared: silence, error (plain or "+CME ERROR: n"), split answers, garbage, slow
// answers, no final result, malformed +NSORF lines; socketNumber makes AT+NSOCR report any number.
//
// Nothing is allocated while answering: input, output, socket queues and logs are fixed buffers
// inside the object (a few hundred kilobytes). Not thread-safe: one line drives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "byte_device.h"

namespace kel::sim::modem {

constexpr int kSockets = 7;                // socket numbers 0..6
constexpr size_t kMaxDatagram = 1024;      // largest datagram sent or kept
constexpr size_t kMaxLine = 2400;          // longest command line kept (a 1024-byte send is ~2090)
constexpr size_t kQueuedDatagrams = 16;    // datagrams kept per socket; later arrivals are dropped

// +CEREG registration states (3GPP 27.007).
constexpr uint8_t kNotSearching = 0;
constexpr uint8_t kRegisteredHome = 1;
constexpr uint8_t kSearching = 2;
constexpr uint8_t kDenied = 3;
constexpr uint8_t kUnknown = 4;
constexpr uint8_t kRegisteredRoaming = 5;

// +CME ERROR codes the module answers (numeric form; AT+CMEE=2 gives the text).
constexpr uint16_t kCmeNotAllowed = 3;      // "operation not allowed" (attach with the radio off)
constexpr uint16_t kCmeNotSupported = 4;    // "operation not supported" (unknown command or form)
constexpr uint16_t kCmeMemoryFull = 20;     // "memory full" (no free socket)
constexpr uint16_t kCmeNoNetwork = 30;      // "no network service" (send while not registered)
constexpr uint16_t kCmeBadParameter = 50;   // "incorrect parameters"
constexpr uint16_t kCmeUnknown = 100;       // "unknown" (the system refused a socket operation)

struct ModemState {
  // Identification text of ATI; lines separated by "\r\n". A long text (up to 1023 characters)
  // makes an answer that overflows a small host buffer.
  char identification[1024] = "Kelmora\r\nNB-IoT modem simulator\r\nRevision: SIM01A01";
  // Sent rebootMs after "REBOOTING".
  char startupText[128] = "\r\nREADY\r\n";
  bool echo = true;             // ATE1 / ATE0
  uint8_t errorMode = 0;        // AT+CMEE
  bool arrivalNotices = true;   // AT+NSONMI: "+NSONMI:s,length" on arrival
  uint8_t functionality = 1;    // AT+CFUN
  bool attached = false;        // AT+CGATT
  uint8_t ceregMode = 0;        // n of AT+CEREG=n, reported in +CEREG: n,stat
  int8_t contextId = -1;        // cid of the defined PDP context (AT+CGDCONT), -1 none
  char pdpType[8] = "";
  char apn[64] = "";
  char ipAddress[48] = "10.45.0.17";  // the module's address reported by +CGPADDR

  // Registration (see the header comment).
  uint8_t registrationBefore = kSearching;
  uint8_t registrationAfter = kRegisteredHome;
  uint32_t registerAfterQueries = 2;
  uint32_t registerAfterMs = 0;
  bool registrationNeedsAttach = true;
  int8_t registrationFixed = -1;
  bool sendNeedsRegistration = true;  // AT+NSOST refused (+CME 30) unless stat is 1 or 5

  // Timing: delay from the end of a command line to its answer.
  uint32_t answerDelayMs = 20;
  uint32_t functionalityDelayMs = 300;  // AT+CFUN=1 (the host waits up to 6 s)
  uint32_t attachDelayMs = 200;         // AT+CGATT=1 (the host waits up to 2 s)
  uint32_t sendDelayMs = 100;           // AT+NSOST (the host waits up to 3 s)
  uint32_t rebootMs = 200;              // from "REBOOTING" to the start-up text
};

// Ways the fault malformedReceive spoils a +NSORF line that carries data (socket 0, 4 bytes 0A0B0C0D
// from 127.0.0.1:5000 shown; remaining 0):
enum class Malformation : uint8_t {
  kBadLength,       // 0,127.0.0.1,5000,5,0A0B0C0D,0        length one more than the data
  kHugeLength,      // 0,127.0.0.1,5000,65535,0A0B0C0D,0    length far beyond any buffer
  kNegativeLength,  // 0,127.0.0.1,5000,-4,0A0B0C0D,0
  kNonHex,          // 0,127.0.0.1,5000,4,ZZ0B0C0D,0        a pair that is not hexadecimal
  kOddHex,          // 0,127.0.0.1,5000,4,0A0B0C0,0         one character short
  kMissingCommas,   // 0,127.0.0.15000 4 0A0B0C0D 0         no comma after the address
  kTruncatedFields, // 0,127.0.0.1,5000,4                   the line ends after the length
  kLongAddress,     // 0,<300 digits>,5000,4,0A0B0C0D,0     an address no host buffer expects
  kIgnoresMax,      // the whole datagram whatever max the command asked for (well formed)
};

// A fault for the commands whose text starts with `command` (compared without regard to case;
// empty: every command). count: 0 off, N > 0 the next N matching commands, -1 every matching
// command until cleared.
struct Fault {
  int32_t count = 0;
  char command[24] = "";
};

struct Faults {
  Fault silence;          // no echo and no answer; the command is not carried out
  Fault error;            // answered with the error form, not carried out
  int32_t errorCode = -1; // >= 0: the error fault answers "+CME ERROR: errorCode" whatever AT+CMEE says
  Fault split;            // the answer (echo excluded) in pieces with gaps
  uint32_t splitBytes = 0;   // 0: a piece ends after each "\r\n"; else pieces of this many bytes
  uint32_t splitGapMs = 30;
  Fault garbage;          // garbage bytes before the answer
  uint8_t garbageBytes[32] = {0x1B, 0xFE, '~', '#', 0x7F};
  uint32_t garbageLength = 5;
  Fault slow;             // the answer comes slowMs later than usual
  uint32_t slowMs = 1000;
  Fault noVerdict;        // information lines without the final OK / ERROR
  Fault malformedReceive; // +NSORF answers that carry data, spoiled as `malformation` says
  Malformation malformation = Malformation::kBadLength;
  int32_t socketNumber = -1;  // >= 0: AT+NSOCR answers this number (the socket it opens keeps its own)
};

// A datagram the module was asked to send (AT+NSOST), as logged.
struct SentDatagram {
  int socket = -1;
  char host[48] = "";
  uint16_t port = 0;
  uint16_t length = 0;
  bool delivered = false;  // false: not a loopback host (or the system refused it); nothing was sent
  uint8_t bytes[kMaxDatagram] = {};
};

class ModemSim final : public ByteDevice {
 public:
  static constexpr size_t kLogSlots = 128;   // command lines kept
  static constexpr size_t kSentSlots = 16;   // sent datagrams kept

  explicit ModemSim(const ModemState& state = ModemState());
  ~ModemSim() override;
  ModemSim(const ModemSim&) = delete;
  ModemSim& operator=(const ModemSim&) = delete;

  void onReceive(const uint8_t* data, size_t length, int64_t nowMs) override;
  size_t takeOutput(uint8_t* buffer, size_t capacity, int64_t nowMs) override;
  int64_t nextOutputAtMs() const override;
  void discardOutput() override;

  ModemState& state() { return state_; }
  const ModemState& state() const { return state_; }
  Faults& faults() { return faults_; }
  // Makes the current state the one a reboot restores.
  void resetState() { powerOnState_ = state_; }

  // +CEREG stat as the next query would see it before counting itself (at the device's last time).
  uint8_t registration() const;
  bool registered() const;
  // AT+CEREG? queries answered since registration started.
  uint32_t registrationQueries() const { return registrationQueries_; }
  bool rebooting() const { return lastNowMs_ < rebootUntilMs_; }

  // Sockets.
  bool socketOpen(int socket) const;
  uint16_t socketPort(int socket) const;       // local UDP port on 127.0.0.1, 0 when not open
  size_t queuedDatagrams(int socket) const;
  size_t queuedBytes(int socket) const;
  uint64_t droppedDatagrams() const { return droppedDatagrams_; }  // queue full, too long, or not receiving
  // Queues a datagram on an open socket as if it had arrived from fromAddress:fromPort (the arrival
  // notice follows as usual). Returns false when the socket is not open, the queue is full or the
  // datagram is longer than kMaxDatagram.
  bool injectDatagram(int socket, const char* fromAddress, uint16_t fromPort, const uint8_t* data, size_t length);
  // Blocks for at most realTimeoutMs of real time until at least `count` datagrams are queued on
  // the socket; returns the number queued. For tests only: the device itself never blocks.
  size_t waitForDatagrams(int socket, size_t count, int realTimeoutMs);

  // Log of command lines received (without their ending), oldest first; keeps the last kLogSlots.
  std::vector<std::string> commands() const;   // allocates: for tests
  size_t commandCount() const { return logCount_; }
  uint64_t totalCommands() const { return totalCommands_; }
  // Copies line i of the log (0 = oldest kept) into out; returns its length (0 when none).
  size_t command(size_t index, char* out, size_t capacity) const;
  void clearCommands();
  uint64_t bytesReceived() const { return bytesReceived_; }

  // Datagrams sent (AT+NSOST accepted), oldest first; keeps the last kSentSlots.
  size_t sentCount() const { return sentCount_; }
  const SentDatagram& sent(size_t index) const;
  uint64_t totalSent() const { return totalSent_; }

  struct Answer;  // an answer being composed (internal)

 private:
  struct Queued {
    uint32_t address = 0;   // network order
    uint16_t port = 0;      // host order
    uint16_t length = 0;
    uint16_t offset = 0;    // bytes already read by AT+NSORF
    uint8_t bytes[kMaxDatagram] = {};
  };
  struct Socket {
    int fd = -1;
    uint16_t localPort = 0;
    bool receive = true;
    Queued queue[kQueuedDatagrams];
    size_t head = 0;
    size_t count = 0;
  };
  struct Notice {
    uint8_t socket = 0;
    uint16_t length = 0;
    int64_t atMs = 0;
  };
  // Line assembly and dispatch (modem_sim.cpp).
  void handleLine(const char* ending, size_t endingLength, int64_t nowMs);
  void updateRegistration(int64_t nowMs);
  bool consume(Fault& fault, const char* line, size_t length);
  void logCommand(const char* line, size_t length);
  void queueBytes(const char* bytes, size_t length, int64_t atMs, bool split);
  void queueAnswer(const Answer& answer, bool echo, const char* echoText, size_t echoLength, int64_t nowMs);
  int64_t lastQueuedAtMs() const;
  void flushNotices();

  // Commands (modem_commands.cpp).
  void execute(const char* line, size_t length, Answer& answer, int64_t nowMs);
  void refuse(Answer& answer, uint16_t code) const;
  void reboot(int64_t nowMs);
  uint8_t registrationAt(int64_t nowMs) const;
  void commandNsocr(const char* args, size_t length, Answer& answer);
  void commandNsost(const char* args, size_t length, Answer& answer, int64_t nowMs);
  void commandNsorf(const char* args, size_t length, Answer& answer, const char* line, size_t lineLength);

  // Network (modem_network.cpp). Arrivals are collected from const nextOutputAtMs as well, so the
  // socket table and the pending notices are mutable.
  void pumpNetwork() const;
  bool openSocket(int socket, uint16_t port, bool receive);
  void closeSocket(int socket);
  void closeAllSockets();
  bool enqueue(int socket, uint32_t address, uint16_t port, const uint8_t* data, size_t length) const;
  bool sendDatagram(int socket, const char* host, uint16_t port, const uint8_t* data, size_t length);

  ModemState state_;
  ModemState powerOnState_;
  Faults faults_;

  // Registration progress.
  bool registrationStarted_ = false;
  int64_t registrationStartMs_ = 0;
  uint32_t registrationQueries_ = 0;
  int64_t rebootUntilMs_ = INT64_MIN;
  mutable int64_t lastNowMs_ = 0;

  // Input assembly.
  char line_[kMaxLine + 2] = {};  // room for the ending, echoed with the line
  size_t lineLength_ = 0;
  bool lineOverlong_ = false;
  bool swallowLf_ = false;        // a line ended by CR at the end of a write: its LF may follow

  // Output queue: bytes with the time each becomes readable.
  static constexpr size_t kOutputCapacity = 16384;
  uint8_t output_[kOutputCapacity] = {};
  int64_t outputAt_[kOutputCapacity] = {};
  size_t outputHead_ = 0;
  size_t outputLength_ = 0;

  // Sockets and arrival notices (see pumpNetwork).
  mutable Socket sockets_[kSockets];
  static constexpr size_t kNoticeSlots = 32;
  mutable Notice notices_[kNoticeSlots];
  mutable size_t noticeCount_ = 0;
  mutable uint64_t droppedDatagrams_ = 0;

  // Command log ring.
  char log_[kLogSlots][kMaxLine] = {};
  uint16_t logLength_[kLogSlots] = {};
  size_t logNext_ = 0;
  size_t logCount_ = 0;
  uint64_t totalCommands_ = 0;
  uint64_t bytesReceived_ = 0;

  // Sent datagram ring.
  SentDatagram sent_[kSentSlots];
  size_t sentNext_ = 0;
  size_t sentCount_ = 0;
  uint64_t totalSent_ = 0;
};

// Text of a malformation kind ("bad-length", ...) and back; false when the name is unknown.
const char* malformationName(Malformation kind);
bool parseMalformation(const char* name, Malformation& kind);

}  // namespace kel::sim::modem
