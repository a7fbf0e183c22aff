// Finding a DLMS meter's HDLC address: probe, connect, associate, read the name, disconnect.
//
//   0 DISC (client 16/32/48) --UA or DM--> 2 SNRM --UA--> 4 AARQ --AARE--> 6 GET name --answer--> 8 DISC
//     |  no answer: next candidate          |  any failure: back to 0 at the same address, at most
//     |  (sweep: address + 1 up to 125,     |  KEL_METER_DETECTOR_SEQUENCES sequences, then the next
//     |  then the next client; single:      |  candidate
//     |  the next client)                   9 --any good frame--> 10 found;  nothing: back to 0
//     11 nothing found (also once the sweep's time limit has passed before a new probe)
//
// States 1, 3, 5, 7 and 9 wait for the answer to the frame just sent.
#include <cstring>

#include "detector/frames.h"
#include "kelmora/detector.h"

namespace kel::detector {

namespace {

// The sweep starts here for every client and steps by one up to kAddressEnd - 1, so each client
// covers addresses 16 to 125, which is 110 probes.
constexpr uint8_t kFirstAddress = 16;
constexpr uint8_t kAddressEnd = 126;  // the sweep covers lower addresses below this
constexpr uint8_t kLastClient = 48;
constexpr uint32_t kDiscAnswerMs = 150;
constexpr uint32_t kAnswerMs = 300;
constexpr uint32_t kWriteTimeoutMs = 1000;
constexpr uint8_t kDefaultName[17] = {0x10, 'K', 'E', 'L', '0', '0', '0', '0', '0',
                                      '0', '0', '0', '0', '0', '0', '0', '0'};

// The loop in Kel_MeterDetector_DetectAddress switches on these values; each even state builds and
// sends a frame, then moves to the odd state after it.
enum State : uint8_t {
  kSendDisc = 0,
  kWaitDisc = 1,
  kSendSnrm = 2,
  kWaitSnrm = 3,
  kSendAarq = 4,
  kWaitAarq = 5,
  kSendGet = 6,
  kWaitGet = 7,
  kSendFinalDisc = 8,
  kWaitFinalDisc = 9,
  kFound = 10,
  kNotFound = 11,
};

// The memset zeroes every field, so State starts as kSendDisc and Attempts, NameFound and
// SingleAddress start at 0 before the chosen fields are set.
void reset(Kel_MeterDetector& record, Kel_SerialChannel* channel) {
  memset(&record, 0, sizeof record);
  record.Channel = channel;
  record.Reserved = 16;
  record.Address = kFirstAddress;
  record.ClientAddress = kPublicClient;
  memcpy(record.LogicalDeviceName, kDefaultName, sizeof kDefaultName);
}

// The next address and client to probe after one that did not answer (or gave up).
void nextCandidate(Kel_MeterDetector& record) {
  // Attempts counts sequences at one candidate, so it restarts at zero for each new one.
  record.Attempts = 0;
  if (record.SingleAddress == 0) {
    ++record.Address;
    // Example: address 125 becomes 126, which fails this test, so the address wraps to 16 and the
    // client steps on. A single-address search skips this block and only changes the client.
    if (record.Address < kAddressEnd) {
      record.State = kSendDisc;
      return;
    }
    record.Address = kFirstAddress;
  }
  // When the client has reached 48, no candidate is left and the search ends.
  if (record.ClientAddress >= kLastClient) {
    record.State = kNotFound;
    return;
  }
  record.ClientAddress = static_cast<uint8_t>(record.ClientAddress + 16);
  record.State = kSendDisc;
}

// A step after the DISC failed: the sequence starts again at this address, a bounded number of times.
void sequenceFailed(Kel_MeterDetector& record) {
  // Attempts rises only when a DISC is answered, so each full sequence at one address is counted
  // once.
  if (record.Attempts < KEL_METER_DETECTOR_SEQUENCES) {
    record.State = kSendDisc;
  } else {
    nextCandidate(record);
  }
}

// State moves to next even when the send fails; the caller's stops check then ends the search.
uint32_t send(Kel_MeterDetector& record, uint32_t answerMs, uint8_t next) {
  record.AnswerTimeoutMs = answerMs;
  const uint32_t result = Kel_MeterDetector_meter_uart_send(&record);
  record.State = next;
  return result;
}

// Stops on a failure, and also on a result whose kind asks for a stop, even though that result is
// not a failure.
bool stops(uint32_t result) { return KEL_FAILED(result) || KEL_KIND(result) == KEL_STOP_REQUESTED; }

}  // namespace

}  // namespace kel::detector

using namespace kel::detector;

extern "C" {

KEL_API uint32_t Kel_MeterDetector_CreateContext(Kel_SerialChannel* channel, Kel_MeterDetector* record) {
  if (channel == nullptr || record == nullptr) return KEL_E_INVALID_ARG;
  reset(*record, channel);
  return KEL_OK;
}

// Every call starts from a fully reset record, so nothing from an earlier search carries over.
KEL_API uint32_t Kel_MeterDetector_DetectAnyAddress(Kel_MeterDetector* record, uint32_t* found) {
  if (record == nullptr || found == nullptr || record->Channel == nullptr) return KEL_E_INVALID_ARG;
  *found = 0;
  reset(*record, record->Channel);
  record->SingleAddress = 0;
  return Kel_MeterDetector_DetectAddress(record, found);
}

KEL_API uint32_t Kel_MeterDetector_DetectOneAddress(Kel_MeterDetector* record, uint8_t address, uint32_t* found) {
  if (record == nullptr || found == nullptr || record->Channel == nullptr) return KEL_E_INVALID_ARG;
  *found = 0;
  // The lower address travels in one byte as (address shl 1) or 1.
  if (address > 0x7F) return KEL_E_INVALID_ARG;
  // The reset sets the first sweep address, so the chosen address is written after it.
  reset(*record, record->Channel);
  record->Address = address;
  record->SingleAddress = 1;
  return Kel_MeterDetector_DetectAddress(record, found);
}

KEL_API uint32_t Kel_MeterDetector_meter_uart_send(Kel_MeterDetector* record) {
  // Count is the length of the frame already built in Buffer. Zero means no frame was built.
  if (record == nullptr || record->Channel == nullptr || record->Count == 0) return KEL_E_INVALID_ARG;
  // Bytes still waiting from earlier traffic are discarded, so they cannot be taken as the answer
  // to this frame.
  const uint32_t cleared = Kel_SerialChannel_ClearBuffer(record->Channel, KEL_CHANNEL_CLEAR_RECEIVE);
  if (KEL_FAILED(cleared)) return cleared;
  uint32_t written = 0;
  const uint32_t result = Kel_SerialChannel_Write(record->Channel, record->Buffer, record->Count, kWriteTimeoutMs,
                                                  &written);
  // Only failure matters here; the written count is not checked.
  return KEL_FAILED(result) ? result : KEL_OK;
}

KEL_API uint32_t Kel_MeterDetector_WaitAnswerWithTimeout(Kel_MeterDetector* record, uint32_t* answered) {
  if (record == nullptr || answered == nullptr || record->Channel == nullptr) return KEL_E_INVALID_ARG;
  *answered = 0;
  uint32_t result = Kel_P_Stopwatch_Restart(&record->Timer);
  if (KEL_FAILED(result)) return result;
  // Buffer held the frame just sent; it now gathers the answer from offset 0.
  record->Count = 0;
  for (;;) {
    uint64_t elapsed = 0;
    result = Kel_P_Stopwatch_GetMSecElapsed(&record->Timer, &elapsed);
    if (KEL_FAILED(result)) return result;
    // A line that fills the buffer without one good frame has given its answer.
    if (elapsed >= record->AnswerTimeoutMs || record->Count >= KEL_METER_DETECTOR_FRAME_SIZE) return KEL_OK;
    uint32_t received = 0;
    // The read may take only the time left. Example: with AnswerTimeoutMs 300 and 120 ms gone, it
    // waits at most 180 ms, and it appends after the bytes already held.
    result = Kel_SerialChannel_Read(record->Channel, record->Buffer + record->Count,
                                    KEL_METER_DETECTOR_FRAME_SIZE - record->Count,
                                    static_cast<uint32_t>(record->AnswerTimeoutMs - elapsed), &received);
    if (stops(result)) return result;
    // An empty read loops back to the elapsed check, which ends the wait once the time-out has run
    // out.
    if (received == 0) continue;
    record->Count = static_cast<uint16_t>(record->Count + received);
    // Answered only once meter_rx_frame_ready accepts the bytes gathered so far; otherwise the
    // next read adds to them.
    if (meter_rx_frame_ready(*record)) {
      *answered = 1;
      return KEL_OK;
    }
  }
}

KEL_API uint32_t Kel_MeterDetector_DetectAddress(Kel_MeterDetector* record, uint32_t* found) {
  if (record == nullptr || found == nullptr || record->Channel == nullptr) return KEL_E_INVALID_ARG;
  *found = 0;
  uint32_t result = Kel_SerialChannel_SetParams(record->Channel, 9600, 0, 8, 1, 0);
  if (KEL_FAILED(result)) return result;
  // The time limit is checked only before a new DISC, so a sequence that has already started runs
  // to its end.
  Kel_P_Stopwatch sweep;
  result = Kel_P_Stopwatch_Restart(&sweep);
  if (KEL_FAILED(result)) return result;
  // Address, client and Attempts are kept, so the search goes on from the record's current
  // candidate.
  record->State = kSendDisc;

  for (;;) {
    uint32_t answered = 0;
    switch (record->State) {
      case kSendDisc: {
        uint64_t elapsed = 0;
        result = Kel_P_Stopwatch_GetMSecElapsed(&sweep, &elapsed);
        if (KEL_FAILED(result)) return result;
        if (elapsed >= KEL_METER_DETECTOR_SWEEP_LIMIT_MS) {
          record->State = kNotFound;
          break;
        }
        Kel_MeterDetector_disc_make(record, record->Address, record->ClientAddress);
        result = send(*record, kDiscAnswerMs, kWaitDisc);
        break;
      }
      case kWaitDisc:
        result = Kel_MeterDetector_WaitAnswerWithTimeout(record, &answered);
        // Either UA or DM shows that something answers at this address, so the full sequence
        // begins there.
        if (answered && (record->RxControl == kControlUa || record->RxControl == kControlDm)) {
          ++record->Attempts;
          record->State = kSendSnrm;
        } else if (!stops(result)) {
          nextCandidate(*record);
        }
        break;
      case kSendSnrm:
        // A new link is set up with SNRM, so both sequence counters start again from zero.
        record->SendSeq = 0;
        record->RecvSeq = 0;
        Kel_MeterDetector_snrm_make(record, record->Address);
        result = send(*record, kAnswerMs, kWaitSnrm);
        break;
      case kWaitSnrm:
        result = Kel_MeterDetector_WaitAnswerWithTimeout(record, &answered);
        if (answered && record->RxControl == kControlUa) {
          record->State = kSendAarq;
        } else {
          sequenceFailed(*record);
        }
        break;
      case kSendAarq:
        aarqMake(*record, record->Address);
        result = send(*record, kAnswerMs, kWaitAarq);
        break;
      case kWaitAarq:
        result = Kel_MeterDetector_WaitAnswerWithTimeout(record, &answered);
        if (answered && record->RxControl == kControlAare) {
          record->State = kSendGet;
        } else {
          sequenceFailed(*record);
        }
        break;
      case kSendGet:
        getNameMake(*record, record->Address);
        result = send(*record, kAnswerMs, kWaitGet);
        break;
      case kWaitGet: {
        result = Kel_MeterDetector_WaitAnswerWithTimeout(record, &answered);
        const uint8_t* name =
            answered && record->RxControl == kControlGetAnswer ? nameInGetAnswer(*record) : nullptr;
        if (name != nullptr) {
          meter_detector_set_ldn(*record, name);
          record->NameFound = 1;
          record->State = kSendFinalDisc;
        } else {
          sequenceFailed(*record);
        }
        break;
      }
      case kSendFinalDisc:
        // The closing DISC always goes from the public client, whichever client got the answer.
        Kel_MeterDetector_disc_make(record, record->Address, kPublicClient);
        result = send(*record, kDiscAnswerMs, kWaitFinalDisc);
        break;
      case kWaitFinalDisc:
        result = Kel_MeterDetector_WaitAnswerWithTimeout(record, &answered);
        // Any good frame here counts as the end of the exchange, whatever its control field.
        if (answered) {
          record->State = kFound;
        } else {
          sequenceFailed(*record);
        }
        break;
      case kFound:
        *found = 1;
        return KEL_OK;
      default:
        // Found stays 0, so the caller sees success with nothing found.
        return KEL_OK;  // kNotFound
    }
    // Each state's result is checked here, so a failed send or read ends the search with that
    // result.
    if (stops(result)) return result;
  }
}

}  // extern "C"
