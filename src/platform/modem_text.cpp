// The AT modem's texts: the exchange record, the answer handler that decides when an answer is
// complete, the checks of caller texts that go into commands, and the parsers of the NB-IoT module's
// answers. Every parser walks the record's answer by position and length, never past AnswerLength,
// and writes a caller's buffer only after checking its capacity.
//
// Answers look like this (echo on, the module's default):
//
//   AT+NSORF=0,1024\r\n                               echo of the command
//   \r\n0,10.0.0.2,5683,2,01AB,0\r\n                  socket,address,port,length,HEX,remaining
//   \r\nOK\r\n                                        final result ("\r\nERROR\r\n", "+CME ERROR: n")
#include "platform/modem_text.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kel::platform::modem {

namespace {

constexpr char kDefaultSuccess[] = "\r\nOK";
constexpr char kDefaultError[] = "ERROR";
constexpr size_t kMaxHostText = 45;  // longest IPv6 text (INET6_ADDRSTRLEN less the terminator)
constexpr size_t kMaxApn = KEL_P_NBIOT_APN_SIZE - 1;
constexpr char kHexDigits[] = "0123456789ABCDEF";

// A field of the answer: [begin, end).
struct Span {
  size_t begin;
  size_t end;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number of the whole span (no sign, no spaces), at most limit. False for anything else.
bool parseUnsigned(const char* text, Span field, uint64_t limit, uint64_t* value) {
  if (field.begin >= field.end) return false;
  uint64_t v = 0;
  for (size_t i = field.begin; i < field.end; ++i) {
    if (!isDigit(text[i])) return false;
    v = v * 10 + static_cast<uint64_t>(text[i] - '0');
    if (v > limit) return false;
  }
  *value = v;
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

const char* successText(const Kel_P_ATModem& record) {
  return record.SuccessText[0] != '\0' ? record.SuccessText : kDefaultSuccess;
}

const char* errorText(const Kel_P_ATModem& record) {
  return record.ErrorText[0] != '\0' ? record.ErrorText : kDefaultError;
}

// The received text: a record's AnswerLength is trusted only up to its array.
struct Answer {
  const char* text;
  size_t length;
};

Answer answerOf(const Kel_P_ATModem& record) {
  return {record.Answer, std::min<size_t>(record.AnswerLength, KEL_P_ATMODEM_ANSWER_SIZE - 1)};
}

// Length of a text field of the record, never past its array.
template <size_t N>
size_t fieldLength(const char (&field)[N]) {
  return strnlen(field, N);
}

// The line that starts at from: [from, position of the next "\r\n" or the answer's end).
Span lineAt(Answer answer, size_t from) {
  const size_t end = find(answer.text, answer.length, from, "\r\n", 2);
  return {from, end == kNotFound ? answer.length : end};
}

// The first non-empty line at or after from that is not an unsolicited result ("+NSONMI:...").
Span dataLineAfter(Answer answer, size_t from) {
  size_t at = from;
  while (at < answer.length) {
    if (answer.text[at] == '\r' || answer.text[at] == '\n') {
      ++at;
      continue;
    }
    const Span line = lineAt(answer, at);
    if (answer.text[at] != '+') return line;
    at = line.end;
  }
  return {answer.length, answer.length};
}

size_t findIn(const char* text, Span span, char c) {
  const void* hit = memchr(text + span.begin, c, span.end - span.begin);
  return hit == nullptr ? kNotFound : static_cast<size_t>(static_cast<const char*>(hit) - text);
}

}  // namespace

size_t find(const char* text, size_t length, size_t from, const char* needle, size_t needleLength) {
  if (text == nullptr || needle == nullptr || needleLength == 0 || from > length || length - from < needleLength) {
    return kNotFound;
  }
  const void* hit = memmem(text + from, length - from, needle, needleLength);
  return hit == nullptr ? kNotFound : static_cast<size_t>(static_cast<const char*>(hit) - text);
}

bool isHostAddress(const char* host) {
  if (host == nullptr) return false;
  const size_t length = strnlen(host, kMaxHostText + 1);
  if (length == 0 || length > kMaxHostText) return false;
  unsigned char address[16];
  return inet_pton(AF_INET, host, address) == 1 || inet_pton(AF_INET6, host, address) == 1;
}

bool isApn(const char* apn) {
  if (apn == nullptr) return false;
  size_t length = 0;
  for (; apn[length] != '\0'; ++length) {
    if (length >= kMaxApn) return false;
    const char c = apn[length];
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '.' || c == '-' ||
                         c == '_';
    if (!allowed) return false;
  }
  return length > 0;
}

size_t afterEcho(const Kel_P_ATModem& record) {
  size_t length = fieldLength(record.Command);
  while (length > 0 && (record.Command[length - 1] == '\r' || record.Command[length - 1] == '\n')) --length;
  const Answer answer = answerOf(record);
  const size_t at = find(answer.text, answer.length, 0, record.Command, length);
  return at == kNotFound ? kNotFound : at + length;
}

size_t formatSend(char* out, size_t capacity, int32_t socket, const char* host, uint16_t port, const uint8_t* data,
                  uint32_t length) {
  const int head = snprintf(out, capacity, "AT+NSOST=%d,%s,%u,%u,", socket, host, static_cast<unsigned>(port),
                            static_cast<unsigned>(length));
  if (head < 0) return 0;
  const size_t total = static_cast<size_t>(head) + 2u * length + 4u;  // HEX, ",1\r\n"
  if (total >= capacity) return 0;
  char* p = out + head;
  for (uint32_t i = 0; i < length; ++i) {
    *p++ = kHexDigits[data[i] >> 4];
    *p++ = kHexDigits[data[i] & 0x0F];
  }
  memcpy(p, ",1\r\n", 5);
  return total;
}

uint32_t parseSocketNumber(const Kel_P_ATModem& record, int32_t* number) {
  const Answer answer = answerOf(record);
  size_t at = afterEcho(record);
  if (at == kNotFound) return KEL_E_MODEM_ERROR;
  while (at < answer.length && (answer.text[at] == '\r' || answer.text[at] == '\n' || answer.text[at] == ' ')) ++at;
  size_t end = at;
  while (end < answer.length && isDigit(answer.text[end])) ++end;
  if (end == at) return KEL_E_MODEM_ERROR;
  uint64_t value = 0;
  // A number too long to read is certainly not a socket number the module hands out.
  if (!parseUnsigned(answer.text, {at, end}, 0xFFFFFFFFu, &value) || value >= KEL_P_NBIOT_SOCKET_LIMIT) {
    return KEL_E_CONNECTION;
  }
  *number = static_cast<int32_t>(value);
  return KEL_OK;
}

uint32_t parseRegistered(const Kel_P_ATModem& record, uint32_t* registered) {
  *registered = 0;
  const Answer answer = answerOf(record);
  const size_t echo = afterEcho(record);
  if (echo == kNotFound) return KEL_E_MODEM_ERROR;
  const size_t tag = find(answer.text, answer.length, echo, "CEREG:", 6);
  if (tag == kNotFound) return KEL_OK;
  const Span line = lineAt(answer, tag);
  const size_t comma = findIn(answer.text, line, ',');
  if (comma == kNotFound || comma + 1 >= line.end) return KEL_OK;
  const char stat = answer.text[comma + 1];
  *registered = (stat == '1' || stat == '5') ? 1u : 0u;
  return KEL_OK;
}

uint32_t parseAddress(const Kel_P_ATModem& record, char* out, uint32_t capacity) {
  out[0] = '\0';
  const Answer answer = answerOf(record);
  const size_t echo = afterEcho(record);
  if (echo == kNotFound) return KEL_E_MODEM_ERROR;
  const size_t comma = find(answer.text, answer.length, echo, ",", 1);
  if (comma == kNotFound) return KEL_OK;
  const Span text = lineAt(answer, comma + 1);
  const size_t length = text.end - text.begin;
  if (length >= capacity) return KEL_E_TOO_BIG;
  memcpy(out, answer.text + text.begin, length);
  out[length] = '\0';
  return KEL_OK;
}

uint32_t parseReceive(const Kel_P_ATModem& record, Datagram& out) {
  const Answer view = answerOf(record);
  const char* answer = view.text;
  const size_t echo = afterEcho(record);
  if (echo == kNotFound) return KEL_E_MODEM_ERROR;
  // The fields are read from the module's one line: later lines (the final result, arrival notices)
  // never lend it a comma.
  const Span line = dataLineAfter(view, echo);
  const size_t comma1 = findIn(answer, line, ',');
  if (comma1 == kNotFound) return KEL_OK;  // nothing queued on the socket

  uint64_t value = 0;
  if (!parseUnsigned(answer, {line.begin, comma1}, 0x7FFFFFFF, &value)) return KEL_E_MODEM_ERROR;
  out.socket = static_cast<int32_t>(value);

  const size_t comma2 = findIn(answer, {comma1 + 1, line.end}, ',');
  if (comma2 == kNotFound) return KEL_E_MODEM_ERROR;
  const size_t hostLength = comma2 - comma1 - 1;
  if (hostLength >= out.hostCapacity) return KEL_E_TOO_BIG;
  memcpy(out.host, answer + comma1 + 1, hostLength);
  out.host[hostLength] = '\0';

  const size_t comma3 = findIn(answer, {comma2 + 1, line.end}, ',');
  if (comma3 == kNotFound || !parseUnsigned(answer, {comma2 + 1, comma3}, 0xFFFF, &value)) return KEL_OK;
  out.port = static_cast<uint16_t>(value);

  const size_t comma4 = findIn(answer, {comma3 + 1, line.end}, ',');
  uint64_t length = 0;
  if (comma4 == kNotFound || !parseUnsigned(answer, {comma3 + 1, comma4}, 0xFFFFFFFFu, &length)) return KEL_OK;
  // A length above what the caller can take is refused whole rather than cut.
  if (length > out.capacity) return KEL_E_TOO_BIG;

  size_t comma5 = findIn(answer, {comma4 + 1, line.end}, ',');
  const size_t hexEnd = comma5 == kNotFound ? line.end : comma5;
  if (hexEnd - (comma4 + 1) != 2 * length) return KEL_OK;
  for (uint64_t i = 0; i < length; ++i) {
    const int high = hexValue(answer[comma4 + 1 + 2 * i]);
    const int low = hexValue(answer[comma4 + 2 + 2 * i]);
    if (high < 0 || low < 0) return KEL_OK;
    out.data[i] = static_cast<uint8_t>(high << 4 | low);
    out.length = static_cast<uint32_t>(i + 1);
  }
  if (comma5 != kNotFound && parseUnsigned(answer, {comma5 + 1, line.end}, 0xFFFFFFFFu, &value)) {
    out.remaining = static_cast<uint32_t>(value);
  }
  return KEL_OK;
}

}  // namespace kel::platform::modem

using kel::platform::modem::errorText;
using kel::platform::modem::find;
using kel::platform::modem::successText;

extern "C" {

KEL_API uint32_t Kel_P_ATModem_CreateContext(Kel_P_ATModem* record) {
  if (record == nullptr) return KEL_E_INVALID_ARG;
  memset(record, 0, sizeof(*record));
  memcpy(record->SuccessText, "\r\nOK", 5);
  memcpy(record->ErrorText, "ERROR", 6);
  return KEL_OK;
}

KEL_API uint32_t Kel_P_ATModem_DefaultATCmdCallback(const char* bytes, uint32_t length, Kel_P_ATModem* record) {
  if (bytes == nullptr || record == nullptr) return KEL_E_INVALID_ARG;
  // A record filled by the caller may claim more than its array holds.
  if (record->AnswerLength >= KEL_P_ATMODEM_ANSWER_SIZE) return KEL_E_NO_MEMORY;
  if (length > KEL_P_ATMODEM_ANSWER_SIZE - 1 - record->AnswerLength) return KEL_E_NO_MEMORY;
  memcpy(record->Answer + record->AnswerLength, bytes, length);
  record->AnswerLength += length;
  record->Answer[record->AnswerLength] = '\0';
  const char* success = successText(*record);
  const char* error = errorText(*record);
  const size_t successLength = strnlen(success, KEL_P_ATMODEM_TEXT_SIZE);
  const size_t errorLength = strnlen(error, KEL_P_ATMODEM_TEXT_SIZE);
  if (find(record->Answer, record->AnswerLength, 0, success, successLength) !=
      kel::platform::modem::kNotFound) {
    return KEL_OK;
  }
  if (find(record->Answer, record->AnswerLength, 0, error, errorLength) != kel::platform::modem::kNotFound) {
    return KEL_E_MODEM_ERROR;
  }
  return KEL_E_MODEM_INCOMPLETE;
}

}  // extern "C"
