// The simulated modem's command set: basic commands, network registration and the NB-IoT socket
// commands. Each handler checks its arguments as a strict module would and fills in the answer;
// nothing here allocates.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "modem/modem_detail.h"
#include "modem/modem_sim.h"

namespace kel::sim::modem {

namespace detail {

// Splits a set command's argument text in place: each argument's pointer and length point into
// text, so the result is valid only while text lives. A quoted argument runs to the next quote and
// cannot contain one, and an unquoted one runs to the next comma. For example, "IP","x" gives two
// quoted arguments IP and x, 1,,2 gives 1, an empty argument and 2, and an empty text gives no
// arguments at all.
bool splitArgs(const char* text, size_t length, Args& args) {
  args.count = 0;
  if (length == 0) return true;
  size_t i = 0;
  for (;;) {
    // Checked before count is raised, so a ninth argument makes the call fail instead of writing
    // past the arrays.
    if (args.count == Args::kMax) return false;
    const size_t k = args.count++;
    if (i < length && text[i] == '"') {
      size_t close = i + 1;
      while (close < length && text[close] != '"') ++close;
      if (close >= length) return false;
      args.text[k] = text + i + 1;
      args.length[k] = close - i - 1;
      args.quoted[k] = true;
      i = close + 1;
      // Only a comma or the end may follow a closing quote, so "a"b is refused rather than split.
      if (i < length && text[i] != ',') return false;
    } else {
      size_t end = i;
      while (end < length && text[end] != ',') ++end;
      args.text[k] = text + i;
      args.length[k] = end - i;
      args.quoted[k] = false;
      i = end;
    }
    if (i >= length) return true;
    // For example, 1, splits into 1 and an empty second argument, which a number parse then
    // refuses.
    ++i;  // the comma; a trailing one leaves an empty last argument
  }
}

// Ten digits at most keep the running value within 64 bits before it is compared with max. Leading
// zeros are accepted, so 007 gives 7, and max itself is allowed.
bool parseUnsigned(const char* text, size_t length, uint32_t max, uint32_t& value) {
  if (length == 0 || length > 10) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  if (v > max) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

namespace {
// Changes only ASCII a to z, so the comparisons below ignore case for letters alone.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

// Compares only the first strlen(prefix) characters, so text needs no terminator and may be longer
// than prefix.
bool startsWithNoCase(const char* text, size_t length, const char* prefix) {
  size_t n = std::strlen(prefix);
  if (n > length) return false;
  for (size_t i = 0; i < n; ++i) {
    if (upper(text[i]) != upper(prefix[i])) return false;
  }
  return true;
}

bool equalsNoCase(const char* text, size_t length, const char* word) {
  // With equal lengths a prefix match covers the whole text, so this is an exact match that
  // ignores case.
  return std::strlen(word) == length && startsWithNoCase(text, length, word);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  // Any non-hex character gives -1, which callers check for before shifting the value.
  return -1;
}

}  // namespace detail

using detail::Args;
using detail::equalsNoCase;
using detail::parseUnsigned;

namespace {

// Gives the words used in error mode 2. Any code not listed here reads "unknown".
const char* cmeText(uint16_t code) {
  switch (code) {
    case kCmeNotAllowed: return "operation not allowed";
    case kCmeNotSupported: return "operation not supported";
    case kCmeMemoryFull: return "memory full";
    case kCmeNoNetwork: return "no network service";
    case kCmeBadParameter: return "incorrect parameters";
    default: return "unknown";
  }
}

void ok(ModemSim::Answer& answer) { answer.setFinal("\r\nOK\r\n"); }

// True only for exactly one unquoted decimal no larger than max. For example, with max 2, 2 passes
// but "1", 3 and 1,0 fail.
bool oneNumber(const char* args, size_t length, uint32_t max, uint32_t& value) {
  Args a;
  return detail::splitArgs(args, length, a) && a.count == 1 && !a.quoted[0] &&
         parseUnsigned(a.text[0], a.length[0], max, value);
}

// Copies at most capacity - 1 bytes and always terminates, so longer text is cut. capacity must be
// at least 1.
void copyText(char* out, size_t capacity, const char* text, size_t length) {
  size_t n = std::min(length, capacity - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
}

}  // namespace

// The reply depends on the error mode. Mode 1 gives +CME ERROR with the code's number, mode 2
// gives it with the words from cmeText, and any other mode gives a bare ERROR.
void ModemSim::refuse(Answer& answer, uint16_t code) const {
  char text[64];
  if (state_.errorMode == 1) {
    std::snprintf(text, sizeof(text), "\r\n+CME ERROR: %u\r\n", static_cast<unsigned>(code));
  } else if (state_.errorMode == 2) {
    std::snprintf(text, sizeof(text), "\r\n+CME ERROR: %s\r\n", cmeText(code));
  } else {
    std::snprintf(text, sizeof(text), "\r\nERROR\r\n");
  }
  answer.setFinal(text);
}

void ModemSim::updateRegistration(int64_t nowMs) {
  // The module searches only while its radio function is on and, when the settings require an
  // attach, while it is attached.
  const bool searching = state_.functionality != 0 && (state_.attached || !state_.registrationNeedsAttach);
  // Entering the searching state starts the registration clock and the query count. Leaving it
  // clears them, so the next search must wait out both thresholds again.
  if (searching && !registrationStarted_) {
    registrationStarted_ = true;
    registrationStartMs_ = nowMs;
    registrationQueries_ = 0;
  } else if (!searching && registrationStarted_) {
    registrationStarted_ = false;
    registrationQueries_ = 0;
  }
}

// A fixed status overrides everything. Otherwise the later status is reported only once enough
// +CEREG? reads have been counted and enough time has passed since searching began. For example,
// with registerAfterQueries 2 and registerAfterMs 500, the first two reads see the earlier status,
// and the third sees the later one if it comes at least 500 ms after the start.
uint8_t ModemSim::registrationAt(int64_t nowMs) const {
  if (state_.registrationFixed >= 0) return static_cast<uint8_t>(state_.registrationFixed);
  if (state_.functionality == 0) return kNotSearching;
  if (!registrationStarted_) return state_.registrationBefore;
  if (registrationQueries_ >= state_.registerAfterQueries &&
      nowMs - registrationStartMs_ >= static_cast<int64_t>(state_.registerAfterMs)) {
    return state_.registrationAfter;
  }
  return state_.registrationBefore;
}

// Uses the time kept in lastNowMs_ rather than a time passed in by the caller.
uint8_t ModemSim::registration() const { return registrationAt(lastNowMs_); }

bool ModemSim::registered() const {
  const uint8_t stat = registration();
  return stat == kRegisteredHome || stat == kRegisteredRoaming;
}

// Restores only the fields copied below from the power-on settings; every other field of state_
// keeps its current value.
void ModemSim::reboot(int64_t nowMs) {
  state_.echo = powerOnState_.echo;
  state_.errorMode = powerOnState_.errorMode;
  state_.arrivalNotices = powerOnState_.arrivalNotices;
  state_.functionality = powerOnState_.functionality;
  state_.attached = powerOnState_.attached;
  state_.ceregMode = powerOnState_.ceregMode;
  state_.contextId = powerOnState_.contextId;
  std::memcpy(state_.pdpType, powerOnState_.pdpType, sizeof(state_.pdpType));
  std::memcpy(state_.apn, powerOnState_.apn, sizeof(state_.apn));
  // Closing each socket also drops its notices. Clearing the notice count then removes any left
  // over.
  closeAllSockets();
  noticeCount_ = 0;
  registrationStarted_ = false;
  registrationQueries_ = 0;
  // Answers are held back until this time. For example, now 1000, answerDelayMs 20 and rebootMs
  // 3000 give 4020.
  rebootUntilMs_ = nowMs + state_.answerDelayMs + state_.rebootMs;
}

void ModemSim::execute(const char* line, size_t length, Answer& answer, int64_t nowMs) {
  // The AT prefix is matched without regard to case, so at+cfun? is accepted as well.
  if (!detail::startsWithNoCase(line, length, "AT")) {
    refuse(answer, kCmeNotSupported);
    return;
  }
  // Safe only because the prefix check above guarantees at least two characters.
  const char* rest = line + 2;
  const size_t restLength = length - 2;
  if (restLength == 0) {
    ok(answer);
    return;
  }
  // Basic commands have no plus sign. Only I, I0, E, E0 and E1 are known, and each must make up
  // the whole rest of the line.
  if (rest[0] != '+') {
    if (equalsNoCase(rest, restLength, "I") || equalsNoCase(rest, restLength, "I0")) {
      answer.raw("\r\n", 2);
      // strnlen bounds the length in case the identification fills its array without a terminator.
      answer.raw(state_.identification, strnlen(state_.identification, sizeof(state_.identification)));
      answer.raw("\r\n", 2);
      ok(answer);
    } else if (equalsNoCase(rest, restLength, "E") || equalsNoCase(rest, restLength, "E0")) {
      state_.echo = false;
      ok(answer);
    } else if (equalsNoCase(rest, restLength, "E1")) {
      state_.echo = true;
      ok(answer);
    } else {
      refuse(answer, kCmeNotSupported);
    }
    return;
  }

  // Extended command: name, then nothing (execute), "?" (read), "=?" (test) or "=" arguments.
  size_t nameLength = 0;
  while (nameLength < restLength && rest[nameLength] != '=' && rest[nameLength] != '?') ++nameLength;
  // form is 'x' for execute (name only), '?' for read, 't' for test (=?) and '=' for set. For
  // example, AT+CFUN=1 gives name +CFUN, form '=' and args 1, while AT+CEREG?1 is refused because
  // ? must end the line.
  const char* name = rest;
  char form = 'x';
  // Forms other than set leave args as an empty span at the end of the line.
  const char* args = rest + restLength;
  size_t argsLength = 0;
  if (nameLength < restLength) {
    if (rest[nameLength] == '?' && nameLength + 1 == restLength) {
      form = '?';
    } else if (rest[nameLength] == '=' && nameLength + 2 == restLength && rest[nameLength + 1] == '?') {
      form = 't';
    } else if (rest[nameLength] == '=') {
      form = '=';
      args = rest + nameLength + 1;
      argsLength = restLength - nameLength - 1;
    } else {
      refuse(answer, kCmeNotSupported);
      return;
    }
  }
  auto is = [&](const char* word) { return equalsNoCase(name, nameLength, word); };
  // An unknown name is refused as not supported before its form is checked.
  static const char* const kKnown[] = {"+NRB",   "+CMEE",  "+CFUN",  "+CGDCONT", "+CGATT", "+CEREG",
                                       "+CGPADDR", "+NSOCR", "+NSOCL", "+NSOST",   "+NSORF", "+NSONMI"};
  bool known = false;
  for (const char* word : kKnown) known = known || is(word);
  if (!known) {
    refuse(answer, kCmeNotSupported);
    return;
  }
  // The test form answers a bare OK for every known name, with no parameter ranges.
  if (form == 't') {
    ok(answer);
    return;
  }

  uint32_t value = 0;
  // Each branch matches name, form and, for some, valid arguments. When the arguments fail, the
  // chain falls through to the last else, so AT+CMEE=3 ends as a bad-parameter error.
  if (is("+NRB") && form == 'x') {
    answer.setFinal("\r\nREBOOTING\r\n");
    // startup asks the caller to send start-up text later. reboot sets the time until which the
    // module stays busy.
    answer.startup = true;
    reboot(nowMs);
  } else if (is("+CMEE") && form == '=' && oneNumber(args, argsLength, 2, value)) {
    state_.errorMode = static_cast<uint8_t>(value);
    ok(answer);
  } else if (is("+CMEE") && form == '?') {
    answer.line("+CMEE: %u", static_cast<unsigned>(state_.errorMode));
    ok(answer);
  } else if (is("+CFUN") && form == '=') {
    Args a;
    uint32_t reset = 0;
    if (!detail::splitArgs(args, argsLength, a) || a.count < 1 || a.count > 2 ||
        !parseUnsigned(a.text[0], a.length[0], 1, value) ||
        (a.count == 2 && !parseUnsigned(a.text[1], a.length[1], 1, reset))) {
      refuse(answer, kCmeBadParameter);
      return;
    }
    state_.functionality = static_cast<uint8_t>(value);
    // Switching off also detaches. Switching on delays the OK by functionalityDelayMs.
    if (value == 0) {
      state_.attached = false;
    } else {
      answer.delayMs = state_.functionalityDelayMs;
    }
    ok(answer);
  } else if (is("+CFUN") && form == '?') {
    answer.line("+CFUN: %u", static_cast<unsigned>(state_.functionality));
    ok(answer);
  } else if (is("+CGDCONT") && form == '=') {
    Args a;
    uint32_t cid = 0;
    if (!detail::splitArgs(args, argsLength, a) || a.count < 1 || a.count > 3 || a.quoted[0] ||
        !parseUnsigned(a.text[0], a.length[0], 10, cid)) {
      refuse(answer, kCmeBadParameter);
      return;
    }
    if (a.count == 1) {  // undefines the context
      // Undefining a cid other than the stored one changes nothing but still answers OK.
      if (state_.contextId == static_cast<int8_t>(cid)) state_.contextId = -1;
      ok(answer);
      return;
    }
    bool typeKnown = false;
    for (const char* type : {"IP", "IPV6", "IPV4V6", "NONIP"}) {
      typeKnown = typeKnown || equalsNoCase(a.text[1], a.length[1], type);
    }
    // The PDP type must be quoted and one of the four names. The APN must be quoted and shorter
    // than the buffer, so copyText never cuts it.
    if (!a.quoted[1] || !typeKnown || (a.count == 3 && (!a.quoted[2] || a.length[2] >= sizeof(state_.apn)))) {
      refuse(answer, kCmeBadParameter);
      return;
    }
    state_.contextId = static_cast<int8_t>(cid);
    copyText(state_.pdpType, sizeof(state_.pdpType), a.text[1], a.length[1]);
    // With no APN argument, the stored APN becomes empty.
    copyText(state_.apn, sizeof(state_.apn), a.count == 3 ? a.text[2] : "", a.count == 3 ? a.length[2] : 0);
    ok(answer);
  } else if (is("+CGDCONT") && form == '?') {
    // With no context defined, the read answers a bare OK.
    if (state_.contextId >= 0) {
      answer.line("+CGDCONT: %d,\"%s\",\"%s\"", state_.contextId, state_.pdpType, state_.apn);
    }
    ok(answer);
  } else if (is("+CGATT") && form == '=' && oneNumber(args, argsLength, 1, value)) {
    // Attaching needs the radio function on, but detaching is always allowed. An attach delays the
    // OK by attachDelayMs.
    if (value == 1 && state_.functionality == 0) {
      refuse(answer, kCmeNotAllowed);
      return;
    }
    state_.attached = value == 1;
    if (value == 1) answer.delayMs = state_.attachDelayMs;
    ok(answer);
  } else if (is("+CGATT") && form == '?') {
    answer.line("+CGATT: %u", state_.attached ? 1u : 0u);
    ok(answer);
  } else if (is("+CEREG") && form == '?') {
    // The status is taken before this read is counted, so the read that reaches
    // registerAfterQueries still shows the earlier status. Reads are counted only while the
    // registration clock runs.
    const uint8_t stat = registrationAt(nowMs);
    if (registrationStarted_) ++registrationQueries_;
    answer.line("+CEREG: %u,%u", static_cast<unsigned>(state_.ceregMode), static_cast<unsigned>(stat));
    ok(answer);
  } else if (is("+CEREG") && form == '=' && oneNumber(args, argsLength, 5, value)) {
    // Stores any mode from 0 to 5, but the read reply keeps the same two-field form.
    state_.ceregMode = static_cast<uint8_t>(value);
    ok(answer);
  } else if (is("+CGPADDR") && (form == 'x' || (form == '=' && oneNumber(args, argsLength, 10, value)))) {
    // Without an argument, the stored cid is used, or 0 when no context is defined. The address
    // line appears only while registered; otherwise the answer is a bare OK.
    if (form == 'x') value = state_.contextId >= 0 ? static_cast<uint32_t>(state_.contextId) : 0;
    const uint8_t stat = registrationAt(nowMs);
    if (stat == kRegisteredHome || stat == kRegisteredRoaming) {
      answer.line("+CGPADDR: %u,%s", static_cast<unsigned>(value), state_.ipAddress);
    }
    ok(answer);
  } else if (is("+NSOCR") && form == '=') {
    commandNsocr(args, argsLength, answer);
  } else if (is("+NSOCL") && form == '=') {
    // The number must lie from 0 to kSockets - 1 and name an open socket.
    if (!oneNumber(args, argsLength, kSockets - 1, value) || !socketOpen(static_cast<int>(value))) {
      refuse(answer, kCmeBadParameter);
      return;
    }
    closeSocket(static_cast<int>(value));
    ok(answer);
  } else if (is("+NSOST") && form == '=') {
    commandNsost(args, argsLength, answer, nowMs);
  } else if (is("+NSORF") && form == '=') {
    // The whole command line is passed on as well as its arguments.
    commandNsorf(args, argsLength, answer, line, length);
  } else if (is("+NSONMI") && form == '=' && oneNumber(args, argsLength, 1, value)) {
    // Any value other than 1 (that is, 0) turns arrival notices off.
    state_.arrivalNotices = value == 1;
    ok(answer);
  } else if (is("+NSONMI") && form == '?') {
    answer.line("+NSONMI: %u", state_.arrivalNotices ? 1u : 0u);
    ok(answer);
  } else {
    // A known command in a form it does not have, or with arguments it does not take.
    refuse(answer, form == '=' ? kCmeBadParameter : kCmeNotSupported);
  }
}

// Takes from three to five arguments: type, protocol, local port, an optional receive flag
// (default 1) and an optional address family.
void ModemSim::commandNsocr(const char* args, size_t length, Answer& answer) {
  Args a;
  uint32_t protocol = 0, port = 0, receive = 1;
  if (!detail::splitArgs(args, length, a) || a.count < 3 || a.count > 5) {
    refuse(answer, kCmeBadParameter);
    return;
  }
  // Socket kinds a real module has but this one lacks are reported as not supported, not as bad
  // parameters.
  if (equalsNoCase(a.text[0], a.length[0], "STREAM") || equalsNoCase(a.text[0], a.length[0], "RAW") ||
      (a.count == 5 && equalsNoCase(a.text[4], a.length[4], "AF_INET6"))) {
    refuse(answer, kCmeNotSupported);
    return;
  }
  // Only DGRAM with protocol 17 and AF_INET, when a family is given, is accepted. The port may be
  // 0, in which case binding picks a free one.
  if (!equalsNoCase(a.text[0], a.length[0], "DGRAM") || !parseUnsigned(a.text[1], a.length[1], 255, protocol) ||
      protocol != 17 || !parseUnsigned(a.text[2], a.length[2], 65535, port) ||
      (a.count >= 4 && !parseUnsigned(a.text[3], a.length[3], 1, receive)) ||
      (a.count == 5 && !equalsNoCase(a.text[4], a.length[4], "AF_INET"))) {
    refuse(answer, kCmeBadParameter);
    return;
  }
  // The lowest free number is used. For example, with sockets 0 and 2 open, the new socket is 1.
  int number = 0;
  while (number < kSockets && socketOpen(number)) ++number;
  if (number == kSockets) {
    refuse(answer, kCmeMemoryFull);
    return;
  }
  if (!openSocket(number, static_cast<uint16_t>(port), receive == 1)) {
    refuse(answer, kCmeUnknown);
    return;
  }
  // A socketNumber fault reports another number, while the socket actually opened is still number.
  answer.line("%d", faults_.socketNumber >= 0 ? static_cast<int>(faults_.socketNumber) : number);
  ok(answer);
}

// Every argument must be unquoted. The host must be shorter than its buffer, the port from 1 to
// 65535 and the byte count from 1 to kMaxDatagram. The data must hold exactly two hex digits per
// byte, and an optional sequence may follow.
void ModemSim::commandNsost(const char* args, size_t length, Answer& answer, int64_t nowMs) {
  Args a;
  uint32_t socket = 0, port = 0, bytes = 0, sequence = 0;
  char host[48] = {};
  in_addr address = {};
  bool quoted = false;
  const bool split = detail::splitArgs(args, length, a);
  for (size_t i = 0; i < a.count; ++i) quoted = quoted || a.quoted[i];
  if (!split || quoted || a.count < 5 || a.count > 6 ||
      !parseUnsigned(a.text[0], a.length[0], kSockets - 1, socket) || !socketOpen(static_cast<int>(socket)) ||
      a.length[1] >= sizeof(host) || !parseUnsigned(a.text[2], a.length[2], 65535, port) || port == 0 ||
      !parseUnsigned(a.text[3], a.length[3], kMaxDatagram, bytes) || bytes == 0 ||
      a.length[4] != 2 * static_cast<size_t>(bytes) ||
      (a.count == 6 && !parseUnsigned(a.text[5], a.length[5], 255, sequence))) {
    refuse(answer, kCmeBadParameter);
    return;
  }
  copyText(host, sizeof(host), a.text[1], a.length[1]);
  // Only dotted IPv4 hosts pass. Names are refused.
  if (inet_pton(AF_INET, host, &address) != 1) {
    refuse(answer, kCmeBadParameter);
    return;
  }
  uint8_t data[kMaxDatagram];
  // Each pair of hex digits gives one byte, high digit first and in either case. For example, 0A1f
  // gives the bytes 0x0A and 0x1F.
  for (uint32_t i = 0; i < bytes; ++i) {
    const int high = detail::hexValue(a.text[4][2 * i]);
    const int low = detail::hexValue(a.text[4][2 * i + 1]);
    if (high < 0 || low < 0) {
      refuse(answer, kCmeBadParameter);
      return;
    }
    data[i] = static_cast<uint8_t>(high << 4 | low);
  }
  // Checked only after parsing, so a malformed command reports a bad parameter even while
  // unregistered.
  if (state_.sendNeedsRegistration) {
    const uint8_t stat = registrationAt(nowMs);
    if (stat != kRegisteredHome && stat != kRegisteredRoaming) {
      refuse(answer, kCmeNoNetwork);
      return;
    }
  }
  if (!sendDatagram(static_cast<int>(socket), host, static_cast<uint16_t>(port), data, bytes)) {
    refuse(answer, kCmeUnknown);
    return;
  }
  answer.delayMs = state_.sendDelayMs;
  // The reply is the socket number and the byte count sent, for example 1,3.
  answer.line("%u,%u", static_cast<unsigned>(socket), static_cast<unsigned>(bytes));
  ok(answer);
}

// Reads from the oldest queued datagram only, never across datagrams. A partial read advances its
// offset, and the datagram leaves the queue once fully read. For example, with 10 bytes queued and
// max 4, the reply carries 4 bytes and 6 stay.
void ModemSim::commandNsorf(const char* args, size_t length, Answer& answer, const char* line, size_t lineLength) {
  Args a;
  uint32_t number = 0, max = 0;
  if (!detail::splitArgs(args, length, a) || a.count != 2 ||
      !parseUnsigned(a.text[0], a.length[0], kSockets - 1, number) || !socketOpen(static_cast<int>(number)) ||
      !parseUnsigned(a.text[1], a.length[1], 65535, max) || max == 0) {
    refuse(answer, kCmeBadParameter);
    return;
  }
  Socket& socket = sockets_[number];
  // An empty queue answers a bare OK with no data line.
  if (socket.count == 0) {
    ok(answer);
    return;
  }
  const bool malformed = consume(faults_.malformedReceive, line, lineLength);
  const Malformation kind = faults_.malformation;
  Queued& head = socket.queue[socket.head];
  size_t take = std::min<size_t>(head.length - head.offset, max);
  // This fault returns the whole rest of the datagram whatever max asked for, and then prints the
  // line normally.
  if (malformed && kind == Malformation::kIgnoresMax) take = head.length - head.offset;

  static const char kDigits[] = "0123456789ABCDEF";
  char hex[2 * kMaxDatagram + 1];
  for (size_t i = 0; i < take; ++i) {
    hex[2 * i] = kDigits[head.bytes[head.offset + i] >> 4];
    hex[2 * i + 1] = kDigits[head.bytes[head.offset + i] & 0x0F];
  }
  // take never exceeds a queued datagram's length, which enqueue keeps at or below kMaxDatagram,
  // so the hex buffer always has room for the terminator.
  hex[2 * take] = '\0';
  char from[INET_ADDRSTRLEN] = {};
  in_addr address = {};
  // The stored address is already in network byte order, so it goes straight to inet_ntop.
  address.s_addr = head.address;
  inet_ntop(AF_INET, &address, from, sizeof(from));
  const unsigned port = head.port;
  head.offset = static_cast<uint16_t>(head.offset + take);
  if (head.offset >= head.length) {
    socket.head = (socket.head + 1) % kQueuedDatagrams;
    --socket.count;
  }
  // Counts the unread bytes left across the whole queue after this read.
  const unsigned remaining = static_cast<unsigned>(queuedBytes(static_cast<int>(number)));
  const unsigned n = static_cast<unsigned>(take);
  const unsigned s = number;

  // With no data, kOddHex would write before the start of hex and kNonHex would overwrite its
  // terminator, so both print the normal line.
  const bool emptyData = take == 0;  // nothing to spoil in the data field of an empty datagram
  if (!malformed || kind == Malformation::kIgnoresMax ||
      (emptyData && (kind == Malformation::kNonHex || kind == Malformation::kOddHex))) {
    answer.line("%u,%s,%u,%u,%s,%u", s, from, port, n, hex, remaining);
  } else {
    switch (kind) {
      case Malformation::kBadLength:
        answer.line("%u,%s,%u,%u,%s,%u", s, from, port, n + 1, hex, remaining);
        break;
      case Malformation::kHugeLength:
        answer.line("%u,%s,%u,%u,%s,%u", s, from, port, 65535u, hex, remaining);
        break;
      case Malformation::kNegativeLength:
        // The minus sign comes before the true length, giving for example -3.
        answer.line("%u,%s,%u,-%u,%s,%u", s, from, port, n, hex, remaining);
        break;
      case Malformation::kNonHex:
        hex[0] = 'Z';
        hex[1] = 'Z';
        answer.line("%u,%s,%u,%u,%s,%u", s, from, port, n, hex, remaining);
        break;
      case Malformation::kOddHex:
        // Drops the last hex digit, leaving an odd count of digits.
        hex[2 * take - 1] = '\0';
        answer.line("%u,%s,%u,%u,%s,%u", s, from, port, n, hex, remaining);
        break;
      case Malformation::kMissingCommas:
        // Only the comma after the socket number stays. The port runs straight on after the
        // address, and the other fields are separated by spaces.
        answer.line("%u,%s%u %u %s %u", s, from, port, n, hex, remaining);
        break;
      case Malformation::kTruncatedFields:
        // Leaves out the data and remaining fields.
        answer.line("%u,%s,%u,%u", s, from, port, n);
        break;
      case Malformation::kLongAddress: {
        char longAddress[301];
        // Three hundred '1' characters stand in for the address, well beyond any dotted form.
        std::memset(longAddress, '1', 300);
        longAddress[300] = '\0';
        answer.line("%u,%s,%u,%u,%s,%u", s, longAddress, port, n, hex, remaining);
        break;
      }
      case Malformation::kIgnoresMax:
        break;
    }
  }
  ok(answer);
}

}  // namespace kel::sim::modem
