// Single-phase client: creation, line set-up and the raw-command pass-through.
#include <cstring>

#include "meters/single_phase/internal.h"

using namespace kel::meters::single_phase;

extern "C" {

// Fills a caller-owned context: it zeroes it, builds the application layer on the channel with the
// three timeouts, then stores the line settings, which reach the channel only through
// Kel_Zephran1Phase_Client_SetupSerialChannel.
KEL_API uint32_t Kel_Zephran1Phase_Client_CreateContext(Kel_Zephran1Phase_Client_Context* context,
                                                       Kel_SerialChannel* channel, uint32_t address,
                                                       uint32_t writeTimeoutMs, uint32_t readTimeoutMs,
                                                       uint32_t answerTimeoutMs, uint32_t baudRate, uint32_t parity,
                                                       uint8_t dataBits, uint32_t stopBits, uint32_t flowControl) {
  if (context == nullptr || channel == nullptr) return KEL_E_INVALID_ARG;
  // Zeroing comes first, so if the application set-up fails, the context is left with zero line
  // settings rather than stale ones.
  std::memset(context, 0, sizeof *context);
  const uint32_t r = Kel_Zephran1Phase_Application_CreateContext(&context->Application, channel, address,
                                                                 writeTimeoutMs, readTimeoutMs, answerTimeoutMs);
  if (KEL_FAILED(r)) return r;
  context->BaudRate = baudRate;
  context->Parity = parity;
  context->DataBits = dataBits;
  context->StopBits = stopBits;
  context->FlowControl = flowControl;
  return KEL_OK;
}

// Applies the line settings saved at creation to the channel held by the application transport;
// call it after CreateContext and before the first exchange.
KEL_API uint32_t Kel_Zephran1Phase_Client_SetupSerialChannel(Kel_Zephran1Phase_Client_Context* context) {
  if (context == nullptr || context->Application.Transport.Channel == nullptr) return KEL_E_INVALID_ARG;
  return passUp(Kel_SerialChannel_SetParams(context->Application.Transport.Channel, context->BaudRate,
                                            context->Parity, context->DataBits, context->StopBits,
                                            context->FlowControl));
}

KEL_API uint32_t Kel_Zephran1Phase_Client_SendCommand(Kel_Zephran1Phase_Client_Context* context, const uint8_t* payload,
                                                     uint32_t length, uint8_t* answer, uint32_t answerSize,
                                                     uint32_t* answerLength) {
  if (context == nullptr || payload == nullptr || length == 0 || answer == nullptr || answerSize == 0 ||
      answerLength == nullptr) {
    return KEL_E_INVALID_ARG;
  }
  // The output is cleared before the exchange, so every failing path below returns an all-zero
  // buffer and a zero length.
  std::memset(answer, 0, answerSize);
  *answerLength = 0;
  Kel_Zephran1Phase_Application_Context* app = appOf(context);
  const uint32_t r = Kel_Zephran1Phase_Application_SendAnyDataAndGetAnswer(app, payload, length);
  if (mustEnd(r)) return r;
  // An exchange with no answer bytes counts as a link failure. An answer longer than the caller's
  // buffer is refused whole rather than cut, so 20 bytes into answerSize 16 gives KEL_E_TOO_BIG.
  if (app->AnswerLength == 0) return KEL_E_LINK_FAILED;
  if (app->AnswerLength > answerSize) return KEL_E_TOO_BIG;
  std::memcpy(answer, app->Answer, app->AnswerLength);
  *answerLength = app->AnswerLength;
  return KEL_OK;
}

}  // extern "C"
