// Single-phase application layer: one request/answer exchange. There is no session; a request that
// meets silence or an answer without a valid frame is sent once more, and when that fails too the
// exchange reports KEL_ZEPHRAN1PHASE_NO_ANSWER (a status, not a failure) with an answer length of 0:
// read commands turn it into their length error, write commands hand it to their caller.
#include <cstring>

#include "meters/single_phase/internal.h"

using namespace kel::meters::single_phase;

namespace {

// AnswerLength is set to 0 on any failure, so a failed receive never leaves the previous answer's
// length behind.
uint32_t receiveAnswer(Kel_Zephran1Phase_Application_Context* context) {
  uint32_t length = 0;
  const uint32_t r = Kel_Zephran1Phase_Transport_ReceiveFrame(&context->Transport, context->Answer,
                                                              sizeof context->Answer, 0, &length);
  context->AnswerLength = KEL_FAILED(r) ? 0 : length;
  return r;
}

// Only these two kinds count as timeouts and earn the second attempt.
bool isTimeOut(uint32_t r) { return KEL_KIND(r) == KEL_E_SILENCE || KEL_KIND(r) == KEL_E_NO_FRAME; }

// Steps 2 to 5 of an exchange for the request already in the context.
uint32_t exchange(Kel_Zephran1Phase_Application_Context* context) {
  // The exchange stopwatch restarts on every exchange. Nothing on this path stops it; only the
  // raw-payload exchange does.
  Kel_P_Stopwatch_Restart(&context->ExchangeStopwatch);
  uint32_t r = Kel_Zephran1Phase_Transport_TransmitFrame(&context->Transport, context->Request, context->RequestLength);
  // A transmit failure is not retried. It becomes NO_ANSWER at once, and the answer length stays
  // at the 0 that ReadA set.
  if (KEL_FAILED(r)) return KEL_ZEPHRAN1PHASE_NO_ANSWER;
  r = receiveAnswer(context);
  if (!KEL_FAILED(r)) return passUp(r);  // an answer, or the host's stop
  // Receive failures other than silence or a missing frame end the exchange without a second send.
  if (!isTimeOut(r)) return KEL_ZEPHRAN1PHASE_NO_ANSWER;

  // The second and last attempt sends the same request bytes; any failure now gives NO_ANSWER.
  r = Kel_Zephran1Phase_Transport_TransmitFrame(&context->Transport, context->Request, context->RequestLength);
  if (KEL_FAILED(r)) return KEL_ZEPHRAN1PHASE_NO_ANSWER;
  r = receiveAnswer(context);
  if (KEL_FAILED(r)) return KEL_ZEPHRAN1PHASE_NO_ANSWER;
  return passUp(r);
}

}  // namespace

extern "C" {

KEL_API uint32_t Kel_Zephran1Phase_Application_CreateContext(Kel_Zephran1Phase_Application_Context* context,
                                                            Kel_SerialChannel* channel, uint32_t address,
                                                            uint32_t writeTimeoutMs, uint32_t readTimeoutMs,
                                                            uint32_t answerTimeoutMs) {
  if (context == nullptr || channel == nullptr) return KEL_E_INVALID_ARG;
  // The context is zeroed first, so a transport failure leaves no stale state. The stopwatches are
  // reset only after the transport context is created.
  std::memset(context, 0, sizeof *context);
  const uint32_t r = Kel_Zephran1Phase_Transport_CreateContext(&context->Transport, channel, address, writeTimeoutMs,
                                                               readTimeoutMs, answerTimeoutMs);
  if (KEL_FAILED(r)) return r;
  Kel_P_Stopwatch_Reset(&context->IdleStopwatch);
  Kel_P_Stopwatch_Reset(&context->ExchangeStopwatch);
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran1Phase_Application_ReadA(Kel_Zephran1Phase_Application_Context* context,
                                                    uint8_t command, const uint8_t* data, uint32_t length) {
  if (context == nullptr) return KEL_E_INVALID_ARG;
  context->AnswerLength = 0;
  // Null data means a command-only request, whatever length says.
  if (data == nullptr) length = 0;
  // Request[0] holds the command, leaving room for sizeof Request - 1 payload bytes. A payload
  // that fills it exactly gives a RequestLength equal to sizeof Request.
  if (length > sizeof context->Request - 1) return KEL_E_TOO_BIG;
  context->Request[0] = command;
  if (length > 0) std::memcpy(context->Request + 1, data, length);
  context->RequestLength = length + 1;
  return exchange(context);
}

KEL_API uint32_t Kel_Zephran1Phase_Application_Read(Kel_Zephran1Phase_Application_Context* context, uint8_t command) {
  return Kel_Zephran1Phase_Application_ReadA(context, command, nullptr, 0);
}

KEL_API uint32_t Kel_Zephran1Phase_Application_Write(Kel_Zephran1Phase_Application_Context* context,
                                                    uint8_t command, const uint8_t* data, uint32_t length) {
  // Write insists on a payload but otherwise takes ReadA's path, so NO_ANSWER reaches the caller
  // as a status.
  if (context == nullptr || data == nullptr || length == 0) return KEL_E_INVALID_ARG;
  return Kel_Zephran1Phase_Application_ReadA(context, command, data, length);
}

KEL_API uint32_t Kel_Zephran1Phase_Application_SendAnyDataAndGetAnswer(Kel_Zephran1Phase_Application_Context* context,
                                                                      const uint8_t* payload, uint32_t length) {
  if (context == nullptr || payload == nullptr || length == 0) return KEL_E_INVALID_ARG;
  // The payload is sent as given rather than copied into Request, so RequestLength stays 0. There
  // is one attempt only, and a transmit failure is returned as is instead of as NO_ANSWER.
  context->RequestLength = 0;
  context->AnswerLength = 0;
  Kel_P_Stopwatch_Restart(&context->ExchangeStopwatch);
  uint32_t r = Kel_Zephran1Phase_Transport_TransmitFrame(&context->Transport, payload, length);
  if (KEL_FAILED(r)) return r;
  r = receiveAnswer(context);
  // When mustEnd holds, the result goes back before either stopwatch is changed.
  if (mustEnd(r)) return r;
  // Only this path stops the exchange stopwatch and restarts the idle one.
  Kel_P_Stopwatch_Stop(&context->ExchangeStopwatch);
  Kel_P_Stopwatch_Restart(&context->IdleStopwatch);
  return passUp(r);
}

}  // extern "C"
