// Simulated DLMS/COSEM server (a meter's logical device) on a byte line, written from IEC 62056
// (-46 HDLC, -47 wrapper, -5-3 application layer, -6-2 data and interface classes).
//
// Use in-process from a test:
//
//   sim::dlms::ServerSim meter(sim::dlms::defaultServer());   // clock, registers, profile, ...
//   sim::InProcessLine line(meter, foundation::monotonicMs, foundation::sleepMs);
//   Kel_CallbackChannel cb = line.callbacks();                // hand to the library's channel
//   ... run the client ...
//   meter.state().clients[0].lastInvocationCounter;           // inspect or change the state
//   meter.requestCount(); meter.request(i, entry);            // APDUs received, deciphered
//
// Transport (ServerState::transport):
//   HDLC (frame format type 3): 7E | A0|S|len (11 bits) | dst 1/2/4 bytes | src 1 byte | control |
//   HCS | information | FCS | 7E. The server answers frames to its upper address (1-byte form, when
//   accepted), to upper+lower (2- or 4-byte form) and ignores frames to other addresses. SNRM
//   negotiates the information field lengths and windows (the UA carries the negotiated values),
//   I-frames carry E6 E6 00 + APDU from the client and E6 E7 00 + APDU from the server, segmented
//   both ways with windows up to 7; RR/RNR, repeated and lost frames follow go-back-N: a repeated
//   I-frame (N(S) = V(R) - 1) is answered with the last transmission again, an RR whose N(R)
//   names a frame of the last window makes the server send again from that frame.
//   Wrapper: 00 01 | source wPort | destination wPort | length | APDU, over TCP or one message per
//   UDP datagram. A header with another version or another destination wPort is ignored.
//
// Application: AARQ/AARE with the LN and LN-with-ciphering contexts (SN is refused), mechanisms 0
// to 5 per client, RLRQ/RLRE, GET (normal, next, with list, blocks), SET (normal, blocks, with
// list), ACTION (normal, with list, parameter blocks, return data), selective access to profile
// buffers, access rights per attribute, method and client, glo-, ded- and general-glo-ciphered
// APDUs (security suite 0), exception and confirmed-service-error answers, optional event
// notifications.
//
// Nothing is allocated while answering: every buffer is sized at construction from the state.
// OpenSSL keeps its own cipher contexts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "byte_device.h"
#include "dlms/axdr.h"
#include "dlms/objects.h"

namespace kel::sim::dlms {

// FCS-16 of IEC 62056-46 (RFC 1662): reflected 0x8408, initial 0xFFFF, complemented; sent low
// byte first.
uint16_t fcs16(const uint8_t* data, size_t length);

enum class Transport : uint8_t { kHdlc, kWrapper };
// How a DISC is answered: by the state of the link (UA when connected, DM when not), or always
// with one of them.
enum class DiscAnswer : uint8_t { kByState, kAlwaysUa, kAlwaysDm };

// Application context names (last arc) and authentication mechanisms.
constexpr uint8_t kContextLn = 1;
constexpr uint8_t kContextSn = 2;
constexpr uint8_t kContextLnCiphered = 3;
constexpr uint8_t kContextSnCiphered = 4;
enum Mechanism : uint8_t { kLowest = 0, kLow = 1, kHlsAes = 2, kHlsMd5 = 3, kHlsSha1 = 4, kHlsGmac = 5 };

// One client SAP the server accepts associations from.
struct ClientConfig {
  uint16_t address = 16;
  uint8_t mechanisms = 1u << kLowest;  // bit m: mechanism m accepted
  std::vector<uint8_t> secret;         // password (mechanism 1) or HLS secret (2..4)
  bool cipheredContext = false;        // LN-with-ciphering accepted
  uint8_t requiredSecurity = 0;        // security control bits every xDLMS request must carry
  uint32_t conformance = 0x405E1F;     // granted conformance bits (ANDed with the proposal)
  // Highest invocation counter accepted from this client under the global unicast key (a request
  // must carry a higher one). What it sends under a dedicated key is counted in its Association.
  uint32_t lastInvocationCounter = 0;
  bool anyInvocationCounter = false;   // replay check off
};

// Association of one client (one per ClientConfig).
struct Association {
  enum Status : uint8_t { kNone = 0, kPending = 1, kAssociated = 2 };
  uint8_t status = kNone;
  uint16_t client = 0;
  uint8_t context = 0;
  uint8_t mechanism = 0;
  uint32_t conformance = 0;
  uint16_t clientMaxPdu = 0;
  uint8_t dlmsVersion = 6;
  uint8_t clientTitle[8] = {};
  bool hasClientTitle = false;
  uint8_t clientChallenge[64] = {};
  uint8_t clientChallengeLength = 0;
  uint8_t serverChallenge[64] = {};
  uint8_t serverChallengeLength = 0;
  uint8_t dedicatedKey[16] = {};
  bool hasDedicatedKey = false;
  // Invocation counters of the dedicated key, which live and die with it: the server's next one
  // for ded- responses, and the highest accepted from the client (any value the first time).
  uint32_t dedicatedInvocationCounter = 1;
  uint32_t lastDedicatedCounter = 0;
  bool dedicatedCounterSeen = false;
  uint8_t security = 0;  // security control of the AARQ's initiate request (0: plain)
  int64_t lastActivityMs = 0;
};

// Counters: 0 off, N > 0 the next N occasions, -1 every occasion until cleared.
struct Faults {
  int32_t silence = 0;          // received frames / messages ignored entirely (no answer)
  uint32_t dropInputAfter = 0;  // the n-th frame received from now (1 = next) is lost
  uint32_t dropOutputAfter = 0; // the n-th frame sent from now is lost
  int32_t corruptFcs = 0;       // frames sent with an inverted last FCS byte
  int32_t duplicate = 0;        // frames sent twice
  int32_t busy = 0;             // I-frames and RR polls answered with RNR (I-frames not taken)
  int32_t split = 0;            // transmissions in pieces of splitBytes, splitGapMs apart
  uint32_t splitBytes = 3;
  uint32_t splitGapMs = 20;
  int32_t dropLink = 0;         // the link and associations are forgotten before a frame is handled
  int32_t eventNotification = 0;  // an event-notification is sent before a response
  uint32_t extraDelayMs = 0;    // added to the answer delay
  // Silence in the middle of an operation: the silenceAfter-th GET, SET or ACTION from now that
  // names the object silenceOn (the first descriptor of a list; the GET-next and SET/ACTION
  // blocks of its long transfer count too) gets no answer at all, and silence then takes the
  // value silenceThen (-1: every later frame is ignored until a test clears it).
  Obis silenceOn = {};
  uint32_t silenceAfter = 0;
  int32_t silenceThen = -1;
};

class ServerSim;
// State a catalogue of objects keeps beside them (its handlers point into it), owned by the
// server state. beforeRequest runs before every GET, SET or ACTION is served, with the device
// time: a meter model brings its registers and profiles up to its clock there.
class StateExtension {
 public:
  virtual ~StateExtension() = default;
  virtual void beforeRequest(ServerSim& server, int64_t nowMs) = 0;
};

struct ServerState {
  // Addressing. HDLC: upper (logical device) and lower (physical device) address. Wrapper:
  // the server's wPort (the logical device).
  Transport transport = Transport::kHdlc;
  uint16_t upperAddress = 1;
  uint16_t lowerAddress = 17;
  bool acceptOneByteAddress = true;
  uint16_t wPort = 1;

  // HDLC link: what the server can do (negotiation takes the smaller of these and the SNRM's).
  uint16_t maxInfoTransmit = 2048;
  uint16_t maxInfoReceive = 2048;
  uint8_t windowTransmit = 7;
  uint8_t windowReceive = 7;
  bool uaParametersOnDisc = true;     // the UA to a DISC repeats the negotiated parameters
  DiscAnswer discAnswer = DiscAnswer::kByState;
  uint16_t segmentPayload = 0;        // information bytes per segment sent; 0: the negotiated maximum
  int64_t inactivityMs = 120000;      // link and associations dropped after this idle time
  uint32_t answerDelayMs = 2;

  // Application.
  uint16_t serverMaxPdu = 1024;       // server-max-receive-pdu-size
  uint32_t getBlockSize = 0;          // raw-data bytes per GET block; 0: from the client's max PDU
  uint8_t systemTitle[8] = {'K', 'E', 'L', 'S', 'I', 'M', '0', '1'};
  uint8_t encryptionKey[16] = {};     // global unicast encryption key (EK)
  uint8_t authenticationKey[16] = {}; // AK
  uint32_t invocationCounter = 1;     // the server's next invocation counter under the global key
  std::vector<uint8_t> fixedChallenge;  // server challenge to use (tests); empty: random
  uint8_t challengeLength = 16;
  uint8_t hlsFailureResult = kReadWriteDenied;  // action result of a pass 3 that does not verify
  std::vector<ClientConfig> clients;

  // Objects, in object-list order.
  std::vector<std::unique_ptr<CosemObject>> objects;
  std::unique_ptr<StateExtension> extension;  // optional

  // Buffer sizes (allocated at construction).
  size_t responseCapacity = 1 << 20;  // largest encoded response (whole profile buffers)
  size_t requestCapacity = 64 * 1024; // largest request (after reassembly)

  CosemObject* find(uint16_t classId, const Obis& ln) const;
  CosemObject* find(const Obis& ln) const;
  template <class T>
  T* findAs(const Obis& ln) const {
    return dynamic_cast<T*>(find(ln));
  }
  Clock* clock() const;  // the first clock object, or null
  ClientConfig* client(uint16_t address);
};

// A realistic small meter: clock 0.0.1.0.0.255 (2026-01-15 12:00:00, UTC+3), logical device name
// 0.0.42.0.0.255 "KELSIM0012345678", registers 1.0.1.8.0.255 and friends with scalers and units,
// voltage, current and power registers, a 15-minute load profile 1.0.99.1.0.255 of 5760 rows
// (60 days) of clock and energy increments, association LN 0.0.40.0.0.255, SAP assignment
// 0.0.41.0.0.255. Clients: 16 public (lowest, read only), 32 low (password "12345678"),
// 48 HLS mechanisms 2..5 (secret "1234567812345678"), 19 HLS MD5, 64 HLS GMAC with ciphering
// (EK 000102..0F, AK D0..DF, the keys of the recorded exchanges).
ServerState defaultServer();

// One received APDU (after LLC header and deciphering), as logged.
struct LoggedRequest {
  uint16_t client = 0;
  bool ciphered = false;
  size_t length = 0;  // whole APDU length
  uint8_t bytes[96] = {};  // first bytes
};

class ServerSim final : public ByteDevice {
 public:
  explicit ServerSim(ServerState state = defaultServer());
  ~ServerSim() override;

  void onReceive(const uint8_t* data, size_t length, int64_t nowMs) override;
  void onDatagram(const uint8_t* data, size_t length, int64_t nowMs) override;
  size_t takeOutput(uint8_t* buffer, size_t capacity, int64_t nowMs) override;
  size_t takeMessage(uint8_t* buffer, size_t capacity, int64_t nowMs) override;
  int64_t nextOutputAtMs() const override;
  void discardOutput() override;

  ServerState& state() { return state_; }
  const ServerState& state() const { return state_; }
  Faults& faults() { return faults_; }

  // Link and association state.
  bool linkConnected() const { return link_.connected; }
  uint16_t linkClient() const { return link_.client; }
  uint16_t negotiatedInfoTransmit() const { return link_.maxInfoTx; }
  uint16_t negotiatedInfoReceive() const { return link_.maxInfoRx; }
  uint8_t negotiatedWindowTransmit() const { return link_.windowTx; }
  uint8_t negotiatedWindowReceive() const { return link_.windowRx; }
  const Association* association(uint16_t client) const;
  void dropLink();  // forgets the link and every association, as after a power cut

  // Request log (oldest first, the last kLogSlots kept).
  static constexpr size_t kLogSlots = 1024;
  size_t requestCount() const { return logCount_; }
  uint64_t totalRequests() const { return totalRequests_; }
  bool request(size_t index, LoggedRequest& out) const;
  std::vector<std::vector<uint8_t>> requests() const;  // first bytes of each (allocates; tests)
  void clearRequests() { logCount_ = 0, logNext_ = 0; }

  // Line statistics.
  uint64_t framesReceived() const { return framesReceived_; }
  uint64_t framesSent() const { return framesSent_; }
  uint64_t framesRejected() const { return framesRejected_; }  // bad HCS/FCS or form

  // Reads an attribute the way a capture does (no access check).
  uint8_t readAttribute(const CosemObject& object, uint8_t index, Context& ctx, Writer& out);
  // Handlers of the association object (class 15).
  uint8_t replyToHls(Context& ctx, Reader* params, Writer& ret);
  uint8_t changeSecret(Context& ctx, uint16_t client, Reader* params);
  uint8_t writeObjectList(Context& ctx, Writer& out);
  ClientConfig* clientConfig(uint16_t address);

 private:
  struct Link {
    bool connected = false;
    uint16_t client = 0;
    uint8_t vs = 0, vr = 0;
    uint16_t maxInfoTx = 128, maxInfoRx = 128;
    uint8_t windowTx = 1, windowRx = 1;
    // Address form of the last frame to us: its bytes, echoed as the source of the answers.
    uint8_t serverAddress[4] = {};
    uint8_t serverAddressLength = 1;
    size_t rxLength = 0;     // reassembled information of the current message
    bool rxOverflow = false;
    size_t txLength = 0;     // message being sent (LLC header included)
    size_t txOffset = 0;     // next byte to put in a segment
    bool txPending = false;  // segments remain to be sent after the client's RR
    // The last transmission, byte for byte, with the start and N(S) of each I-frame in it.
    size_t lastLength = 0;
    uint8_t lastFrames = 0;
    size_t lastStart[8] = {};
    uint8_t lastSeq[8] = {};
    int64_t lastActivityMs = 0;
  };
  struct Chunk {
    uint32_t length;
    int64_t at;
    bool messageEnd;
  };

  // Link layers.
  void hdlcReceive(const uint8_t* data, size_t length, int64_t nowMs);
  void hdlcFrame(const uint8_t* frame, size_t length, int64_t nowMs);
  void hdlcSendMessage(const uint8_t* apdu, size_t length, int64_t nowMs);
  void hdlcSendWindow(int64_t nowMs);
  void hdlcResendFrom(uint8_t seq, int64_t nowMs);
  size_t hdlcBuildFrame(uint8_t* out, uint8_t control, bool segmented, const uint8_t* info, size_t infoLength);
  void hdlcSendControl(uint8_t control, const uint8_t* info, size_t infoLength, int64_t nowMs, bool remember);
  size_t uaParameters(uint8_t* out) const;
  void wrapperReceive(const uint8_t* data, size_t length, int64_t nowMs);
  void wrapperMessage(const uint8_t* header, const uint8_t* apdu, size_t length, int64_t nowMs);
  void transmit(const uint8_t* data, size_t length, int64_t nowMs, bool messageEnd);
  void flushTransmission(int64_t nowMs);
  void expireIdle(int64_t nowMs);
  void resetAssociations();

  // Application layer: handles one APDU from client; returns the response length in out (0: none).
  size_t handleApdu(uint16_t client, const uint8_t* apdu, size_t length, int64_t nowMs, uint8_t* out,
                    size_t capacity);
  size_t handleAarq(Association& a, ClientConfig* cfg, Reader& in, int64_t nowMs, Writer& out);
  size_t handleRlrq(Association& a, ClientConfig* cfg, Reader& in, Writer& out);
  size_t handleXdlms(Association& a, ClientConfig* cfg, const uint8_t* apdu, size_t length, int64_t nowMs,
                     Writer& out);
  size_t handleGet(Context& ctx, Reader& in, Writer& out, size_t limit);
  size_t handleSet(Context& ctx, Reader& in, Writer& out);
  size_t handleAction(Context& ctx, Reader& in, Writer& out, size_t limit);
  size_t nextGetBlock(uint8_t invoke, Writer& out, size_t limit);
  size_t nextActionBlock(uint8_t invoke, Writer& out, size_t limit);
  uint8_t getOne(Context& ctx, Reader& in, Writer& out);  // descriptor + selection, writes Get-Data-Result
  uint8_t setOne(Context& ctx, uint16_t classId, const uint8_t* ln, uint8_t attr, Reader& value);
  uint8_t actionOne(Context& ctx, uint16_t classId, const uint8_t* ln, uint8_t method, Reader* params, Writer& ret);
  size_t exception(Writer& out, uint8_t stateError, uint8_t serviceError);
  size_t eventNotification(uint8_t* out, size_t capacity, int64_t nowMs);
  bool writeInitiateResponse(const Association& a, Writer& out) const;
  void logRequest(uint16_t client, bool ciphered, const uint8_t* apdu, size_t length);
  bool consume(int32_t& counter);
  bool silencedBy(const uint8_t* request, size_t length);
  Association* associationFor(uint16_t client);
  uint32_t nextCounter() { return state_.invocationCounter++; }

  ServerState state_;
  Faults faults_;
  Link link_;
  std::vector<Association> associations_;  // one per ClientConfig

  // HDLC input assembly.
  std::vector<uint8_t> input_;
  size_t inputLength_ = 0;
  int64_t lastInputMs_ = 0;

  // Message buffers.
  std::vector<uint8_t> rxMessage_;   // reassembled request (HDLC information / wrapper APDU)
  std::vector<uint8_t> txMessage_;   // response being sent (HDLC: LLC header + APDU)
  std::vector<uint8_t> plain_;       // deciphered request
  std::vector<uint8_t> response_;    // plain response before ciphering
  std::vector<uint8_t> scratch_;     // encoded attribute data (block transfers, captures)
  std::vector<uint8_t> frame_;       // frames being built (one transmission)
  std::vector<uint8_t> last_;        // the last transmission, for repeats
  std::vector<uint8_t> setBuffer_;   // SET / ACTION parameter blocks being collected

  // Long GET / ACTION-with-pblock in progress: data in scratch_.
  struct LongTransfer {
    bool active = false;
    bool action = false;
    uint16_t client = 0;
    uint32_t block = 0;   // last block sent
    size_t offset = 0;    // next byte of scratch_ to send
    size_t total = 0;
    Obis object = {};     // logical name the request named
  } long_;
  bool swallow_ = false;  // the request just handled gets no answer (silence fault)
  Obis requestObject_ = {};  // logical name the request being served names
  // SET / ACTION blocks being received.
  struct BlockIn {
    bool active = false;
    bool action = false;
    bool withList = false;
    uint16_t client = 0;
    uint32_t block = 0;
    size_t length = 0;
    uint16_t classId = 0;
    uint8_t ln[6] = {};
    uint8_t index = 0;
    // with-list: descriptors kept encoded in descriptorBytes
    size_t descriptorCount = 0;
    uint8_t descriptorBytes[512] = {};
    size_t descriptorLength = 0;
  } blockIn_;

  // Output queue.
  std::vector<uint8_t> out_;
  size_t outHead_ = 0, outLength_ = 0;
  std::vector<Chunk> chunks_;
  size_t chunkHead_ = 0, chunkCount_ = 0;
  int64_t transmissionAt_ = 0;   // ready time of the transmission being queued
  size_t transmissionBytes_ = 0; // bytes queued in it (for split gaps)
  bool splitThis_ = false;

  // Wrapper input assembly.
  size_t wrapperLength_ = 0;

  // Request log.
  std::vector<LoggedRequest> log_;
  size_t logNext_ = 0, logCount_ = 0;
  uint64_t totalRequests_ = 0;
  uint64_t framesReceived_ = 0, framesSent_ = 0, framesRejected_ = 0;
  uint32_t inputFrameNumber_ = 0, outputFrameNumber_ = 0;
};

// Several devices on one line (a multi-drop bus): every device hears every byte, the outputs
// are merged in time order. Used to put several HDLC servers, told apart by address, on one line.
class SharedLine final : public ByteDevice {
 public:
  void add(ByteDevice& device) { devices_.push_back(&device); }
  void onReceive(const uint8_t* data, size_t length, int64_t nowMs) override;
  size_t takeOutput(uint8_t* buffer, size_t capacity, int64_t nowMs) override;
  int64_t nextOutputAtMs() const override;
  void discardOutput() override;

 private:
  std::vector<ByteDevice*> devices_;
};

}  // namespace kel::sim::dlms
