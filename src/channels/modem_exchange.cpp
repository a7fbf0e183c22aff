// The AT-command exchange over a byte channel and the NB-IoT module's socket commands built on it.
// The texts (checks, builders, parsers) are the platform's (platform/modem_text.h); here the command
// is written, the answer collected and the module's operations put together.
//
// Exchange: clear the receive side, write the command, pause 100 ms, then read pieces of up to 2000
// bytes and hand each to the answer handler until it gives a verdict or the time-out has passed.
#include <cstdio>
#include <cstring>

#include "channels/channel.h"
#include "foundation/clock.h"
#include "kelmora/channels.h"
#include "kelmora/foundation.h"
#include "kelmora/platform_modem.h"
#include "platform/modem_text.h"

namespace {

namespace text = kel::platform::modem;

// Every exchange waits this long after its write, so none takes less than 100 ms.
constexpr uint32_t kPauseAfterWriteMs = 100;
// Time-out for quick queries and answers: AT, ATI, AT+NRB, AT+CEREG?, AT+CGPADDR, socket open,
// close and receive.
constexpr uint32_t kShortMs = 600;
// Time-out for AT+CFUN=1, the first step of network registration.
constexpr uint32_t kRadioOnMs = 6000;
// Time-out for setting the APN context with AT+CGDCONT.
constexpr uint32_t kContextMs = 900;
// Time-out for AT+CGATT=1, the last registration step.
constexpr uint32_t kAttachMs = 2000;
// Time-out for sending a datagram.
constexpr uint32_t kSendMs = 3000;
// Pause after the module confirms a reboot, taken only when the exchange did not fail.
constexpr uint32_t kAfterRebootMs = 300;
// Default success text for exchange(). Reset replaces it with kRebooting.
constexpr char kOk[] = "\r\nOK";
constexpr char kRebooting[] = "\r\nREBOOTING";

// A verdict passed on: failures (bit 31 or 30) whole, successes with the low 16 bits cleared.
uint32_t verdictOf(uint32_t code) { return (code & 0xC0000000u) != 0 ? code : KEL_KIND(code); }

// snprintf cuts a text longer than the field and always terminates it.
void setText(char (&field)[KEL_P_ATMODEM_TEXT_SIZE], const char* value) {
  snprintf(field, sizeof field, "%s", value);
}

// A modem record without a channel is refused by every operation below before anything is written.
bool usable(const Kel_P_NBIotUdp* modem) { return modem != nullptr && modem->Channel != nullptr; }

// One exchange of the module with its fixed success text; the answer stays in modem->Exchange.
uint32_t exchange(Kel_P_NBIotUdp* modem, const char* command, size_t length, uint32_t timeoutMs,
                  const char* success = kOk) {
  // Both texts are set again for each exchange, so a reset's success text does not carry over into
  // the next command.
  setText(modem->Exchange.SuccessText, success);
  setText(modem->Exchange.ErrorText, "ERROR");
  return Kel_P_ATModem_SendATCmd(modem->Channel, command, static_cast<uint32_t>(length), nullptr, &modem->Exchange,
                                 timeoutMs);
}

// Overload for literal commands; the length comes from strlen.
uint32_t exchange(Kel_P_NBIotUdp* modem, const char* command, uint32_t timeoutMs, const char* success = kOk) {
  return exchange(modem, command, strlen(command), timeoutMs, success);
}

}  // namespace

extern "C" {

KEL_API uint32_t Kel_P_ATModem_SendATCmd(Kel_SerialChannel* channel, const char* command, uint32_t length,
                                         Kel_P_ATModem_AnswerFn answerHandler, Kel_P_ATModem* record,
                                         uint32_t timeoutMs) {
  // Null pointers and an empty command are refused before the record is touched.
  if (channel == nullptr || command == nullptr || record == nullptr || length == 0) return KEL_E_INVALID_ARG;
  // The command is kept to find its echo: one the record cannot hold is not sent at all.
  if (length >= KEL_P_ATMODEM_COMMAND_SIZE) return KEL_E_TOO_BIG;
  // A null handler falls back to the default callback.
  if (answerHandler == nullptr) answerHandler = Kel_P_ATModem_DefaultATCmdCallback;
  // memmove allows the command to overlap record->Command, so a caller may pass the record's own
  // buffer.
  memmove(record->Command, command, length);
  // There is room for the terminator because length is below KEL_P_ATMODEM_COMMAND_SIZE.
  record->Command[length] = '\0';
  record->Answer[0] = '\0';
  record->AnswerLength = 0;

  Kel_P_Stopwatch watch;
  // The watch starts before the clear and the write, so the time-out covers write, pause and reads
  // together.
  uint32_t result = Kel_P_Stopwatch_Restart(&watch);
  if (KEL_FAILED(result)) return result;
  // The clear and write results are not checked; an exchange whose write went nowhere ends in the
  // read loop, by time-out or a read failure.
  Kel_SerialChannel_ClearBuffer(channel, KEL_CHANNEL_CLEAR_RECEIVE);
  uint32_t written = 0;
  Kel_SerialChannel_Write(channel, reinterpret_cast<const uint8_t*>(record->Command), length, timeoutMs, &written);
  kel::foundation::sleepMs(kPauseAfterWriteMs);

  // One byte above the read size, for the terminator added at piece[received].
  char piece[KEL_P_ATMODEM_READ_SIZE + 1];  // a whole read and its terminator
  for (;;) {
    uint32_t received = 0;
    // Each read may itself wait up to timeoutMs. The elapsed check after it ends the loop, so a
    // call can overrun the deadline by up to one read's wait.
    result = Kel_SerialChannel_Read(channel, reinterpret_cast<uint8_t*>(piece), KEL_P_ATMODEM_READ_SIZE, timeoutMs,
                                    &received);
    // A stop request is recognised by its kind, with the low 16 bits ignored.
    if (KEL_FAILED(result) || KEL_KIND(result) == KEL_STOP_REQUESTED) return result;
    if (received > 0) {
      piece[received] = '\0';
      const uint32_t verdict = answerHandler(piece, received, record);
      // Any verdict other than "incomplete" ends the exchange; successes lose their low 16 bits
      // through verdictOf.
      if (verdict != KEL_E_MODEM_INCOMPLETE) return verdictOf(verdict);
    }
    uint64_t elapsed = 0;
    result = Kel_P_Stopwatch_GetMSecElapsed(&watch, &elapsed);
    if (KEL_FAILED(result)) return result;
    // No verdict came within timeoutMs after the last read.
    if (elapsed >= timeoutMs) return KEL_E_MODEM_NO_VERDICT;
  }
}

KEL_API uint32_t Kel_P_NBIotUdp_BC66_CreateContext(Kel_SerialChannel* const* channelHolder, uint16_t setting,
                                                   const char* apn, Kel_P_NBIotUdp* modem) {
  // The holder is dereferenced once; the record keeps that channel pointer, not the holder.
  if (channelHolder == nullptr || *channelHolder == nullptr || modem == nullptr) return KEL_E_INVALID_ARG;
  // A null or empty APN means none, and AT+CGDCONT is then skipped during registration.
  const bool hasApn = apn != nullptr && apn[0] != '\0';
  if (hasApn && !text::isApn(apn)) return KEL_E_INVALID_ARG;
  // Zeroing leaves Apn empty when none was given.
  memset(modem, 0, sizeof(*modem));
  modem->Channel = *channelHolder;
  modem->Setting = setting;
  if (hasApn) snprintf(modem->Apn, sizeof modem->Apn, "%s", apn);
  return Kel_P_ATModem_CreateContext(&modem->Exchange);
}

KEL_API uint32_t Kel_P_NBIotUdp_BC66_CreateSocketContext(Kel_P_NBIotUdp_Socket* socket) {
  if (socket == nullptr) return KEL_E_INVALID_ARG;
  memset(socket, 0, sizeof(*socket));
  // Number -1 marks a closed socket; close, send and receive answer KEL_E_NOT_READY for it.
  socket->Number = -1;
  return KEL_OK;
}

KEL_API uint32_t Kel_P_NBIotUdp_BC66_CheckModemAlive(Kel_P_NBIotUdp* modem) {
  if (!usable(modem)) return KEL_E_INVALID_ARG;
  return exchange(modem, "AT\r\n", kShortMs);
}

KEL_API uint32_t Kel_P_NBIotUdp_BC66_GetInformation(Kel_P_NBIotUdp* modem) {
  if (!usable(modem)) return KEL_E_INVALID_ARG;
  return exchange(modem, "ATI\r\n", kShortMs);
}

KEL_API uint32_t Kel_P_NBIotUdp_BC66_Reset(Kel_P_NBIotUdp* modem) {
  if (!usable(modem)) return KEL_E_INVALID_ARG;
  // Success here is the reboot text, not OK.
  const uint32_t result = exchange(modem, "AT+NRB\r\n", kShortMs, kRebooting);
  if (!KEL_FAILED(result)) kel::foundation::sleepMs(kAfterRebootMs);
  return result;
}

KEL_API uint32_t Kel_P_NBIotUdp_BC66_RegisterAtNetwork(Kel_P_NBIotUdp* modem) {
  if (!usable(modem)) return KEL_E_INVALID_ARG;
  // The record is the caller's: its APN is checked again before it goes into a command.
  const bool hasApn = modem->Apn[0] != '\0';
  // strnlen equal to the field size means the field has no terminator.
  if (hasApn && (strnlen(modem->Apn, sizeof modem->Apn) == sizeof modem->Apn || !text::isApn(modem->Apn))) {
    return KEL_E_INVALID_ARG;
  }
  // The steps are radio on, the optional APN context, then attach; the first failure stops the
  // sequence.
  uint32_t result = exchange(modem, "AT+CFUN=1\r\n", kRadioOnMs);
  if (KEL_FAILED(result)) return result;
  if (hasApn) {
    // The fixed text around the APN is 22 characters. With an APN of up to KEL_P_NBIOT_APN_SIZE -
    // 1 characters and the terminator, the command fits in the buffer.
    char command[KEL_P_NBIOT_APN_SIZE + 32];
    const int length = snprintf(command, sizeof command, "AT+CGDCONT=0,\"IP\",\"%s\"\r\n", modem->Apn);
    result = exchange(modem, command, static_cast<size_t>(length), kContextMs);
    if (KEL_FAILED(result)) return result;
  }
  return exchange(modem, "AT+CGATT=1\r\n", kAttachMs);
}

KEL_API uint32_t Kel_P_NBIotUdp_BC66_GetIsRegisteredAtNetwork(Kel_P_NBIotUdp* modem, uint32_t* registered,
                                                              char* address, uint32_t capacity) {
  // An address buffer of capacity 0 is refused, since not even its terminator would fit.
  if (!usable(modem) || registered == nullptr || (address != nullptr && capacity == 0)) return KEL_E_INVALID_ARG;
  *registered = 0;
  if (address != nullptr) address[0] = '\0';
  uint32_t result = exchange(modem, "AT+CEREG?\r\n", kShortMs);
  if (KEL_FAILED(result)) return result;
  result = text::parseRegistered(modem->Exchange, registered);
  // Without an address buffer, only the registration query is sent.
  if (KEL_FAILED(result) || address == nullptr) return result;
  result = exchange(modem, "AT+CGPADDR=0\r\n", kShortMs);
  if (KEL_FAILED(result)) return result;
  return text::parseAddress(modem->Exchange, address, capacity);
}

KEL_API uint32_t Kel_P_NBIotUdp_BC66_CreateSocket(Kel_P_NBIotUdp* modem, Kel_P_NBIotUdp_Socket* socket) {
  if (!usable(modem) || socket == nullptr) return KEL_E_INVALID_ARG;
  // Cleared first, so every failure below leaves the socket marked closed.
  socket->Number = -1;
  const uint32_t result = exchange(modem, "AT+NSOCR=DGRAM,17,0,1,AF_INET\r\n", kShortMs);
  if (KEL_FAILED(result)) return result;
  int32_t number = -1;
  const uint32_t parsed = text::parseSocketNumber(modem->Exchange, &number);
  if (KEL_FAILED(parsed)) return parsed;
  socket->Number = number;
  // On success the exchange's verdict is returned, not the parser's.
  return result;
}

KEL_API uint32_t Kel_P_NBIotUdp_BC66_CloseSocket(Kel_P_NBIotUdp* modem, Kel_P_NBIotUdp_Socket* socket) {
  if (!usable(modem) || socket == nullptr) return KEL_E_INVALID_ARG;
  if (socket->Number < 0) return KEL_E_NOT_READY;
  char command[32];
  // "AT+NSOCL=" with any int and CRLF is at most 22 characters, within 32.
  const int length = snprintf(command, sizeof command, "AT+NSOCL=%d\r\n", socket->Number);
  const uint32_t result = exchange(modem, command, static_cast<size_t>(length), kShortMs);
  // The socket is marked closed whether or not the module confirmed it.
  socket->Number = -1;
  return result;
}

KEL_API uint32_t Kel_P_NBIotUdp_BC66_SendData(Kel_P_NBIotUdp* modem, const Kel_P_NBIotUdp_Socket* socket,
                                              const char* host, uint16_t port, const uint8_t* data, uint32_t length) {
  if (!usable(modem) || socket == nullptr || host == nullptr || data == nullptr) return KEL_E_INVALID_ARG;
  if (socket->Number < 0) return KEL_E_NOT_READY;
  // Oversized data is reported as KEL_E_TOO_BIG before the other argument checks.
  if (length > KEL_P_NBIOT_MAX_DATAGRAM) return KEL_E_TOO_BIG;
  if (length == 0 || port == 0 || !text::isHostAddress(host)) return KEL_E_INVALID_ARG;
  char command[KEL_P_ATMODEM_COMMAND_SIZE];
  const size_t commandLength = text::formatSend(command, sizeof command, socket->Number, host, port, data, length);
  // formatSend returns 0 when the command does not fit the buffer.
  if (commandLength == 0) return KEL_E_TOO_BIG;
  return exchange(modem, command, commandLength, kSendMs);
}

KEL_API uint32_t Kel_P_NBIotUdp_BC66_ReceiveData(Kel_P_NBIotUdp* modem, const Kel_P_NBIotUdp_Socket* socket,
                                                 int32_t* socketOut, char* host, uint32_t hostCapacity,
                                                 uint16_t* port, uint8_t* data, uint32_t capacity, uint32_t* length,
                                                 uint32_t* remaining) {
  if (!usable(modem) || socket == nullptr || socketOut == nullptr || host == nullptr || port == nullptr ||
      data == nullptr || length == nullptr || remaining == nullptr || hostCapacity == 0 || capacity == 0) {
    return KEL_E_INVALID_ARG;
  }
  *socketOut = 0;
  host[0] = '\0';
  *port = 0;
  *length = 0;
  *remaining = 0;
  // The outputs are reset before this check, so a closed socket still leaves them empty.
  if (socket->Number < 0) return KEL_E_NOT_READY;
  // The module is asked for no more than the answer buffer was sized for; the rest stays queued.
  const uint32_t wanted = capacity < KEL_P_NBIOT_MAX_DATAGRAM ? capacity : KEL_P_NBIOT_MAX_DATAGRAM;
  char command[48];
  // At most 33 characters: nine fixed, an int, a comma, a uint32 and CRLF.
  const int commandLength = snprintf(command, sizeof command, "AT+NSORF=%d,%u\r\n", socket->Number, wanted);
  const uint32_t result = exchange(modem, command, static_cast<size_t>(commandLength), kShortMs);
  if (KEL_FAILED(result)) return result;
  text::Datagram datagram;
  datagram.host = host;
  datagram.hostCapacity = hostCapacity;
  datagram.data = data;
  datagram.capacity = capacity;
  const uint32_t parsed = text::parseReceive(modem->Exchange, datagram);
  if (KEL_FAILED(parsed)) {
    // The host is emptied again so that a failed parse leaves no host text.
    host[0] = '\0';
    return parsed;
  }
  *socketOut = datagram.socket;
  *port = datagram.port;
  *length = datagram.length;
  *remaining = datagram.remaining;
  // Like socket creation, success gives the exchange's verdict, with the parsed fields in the
  // outputs.
  return result;
}

}  // extern "C"
