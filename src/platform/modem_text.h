// The text side of the AT-command modem: checks of the caller's texts that go into commands, the
// command builders and the parsers of the module's answers. Pure functions over the exchange record:
// no reads, no sleeps. The exchange itself (writing, reading, waiting) runs over a byte channel and
// lives with the channels (channels/modem_exchange.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "kelmora/platform_modem.h"

namespace kel::platform::modem {

inline constexpr size_t kNotFound = static_cast<size_t>(-1);

// First position of needle in text[from, length), or kNotFound. Byte-wise: an answer may hold NUL bytes.
size_t find(const char* text, size_t length, size_t from, const char* needle, size_t needleLength);

// A numeric IPv4 or IPv6 address (no names, no zone, no brackets), at most 45 characters.
bool isHostAddress(const char* host);
// A non-empty APN of at most 100 letters, digits, '.', '-' and '_'.
bool isApn(const char* apn);

// Position in the record's answer just past the echo of its command (the command without its line
// ending), or kNotFound.
size_t afterEcho(const Kel_P_ATModem& record);

// "AT+NSOST=socket,host,port,length,HEX,1\r\n" into out; returns its length, 0 when it does not fit.
size_t formatSend(char* out, size_t capacity, int32_t socket, const char* host, uint16_t port, const uint8_t* data,
                  uint32_t length);

// AT+NSOCR: the decimal number after the echo. KEL_E_MODEM_ERROR without echo or number;
// KEL_E_CONNECTION for 7 or more.
uint32_t parseSocketNumber(const Kel_P_ATModem& record, int32_t* number);

// AT+CEREG?: registered when "CEREG:" follows the echo and the character after the next comma on its
// line is '1' (home) or '5' (roaming). KEL_E_MODEM_ERROR without echo.
uint32_t parseRegistered(const Kel_P_ATModem& record, uint32_t* registered);

// AT+CGPADDR: the text between the first comma after the echo and the next "\r\n", terminated into
// out. No comma: empty, success. KEL_E_MODEM_ERROR without echo; KEL_E_TOO_BIG when it does not fit.
uint32_t parseAddress(const Kel_P_ATModem& record, char* out, uint32_t capacity);

// AT+NSORF: the module's line "socket,address,port,length,HEX,remaining" after the echo. The caller
// clears the outputs; length counts the bytes written to data.
struct Datagram {
  int32_t socket = 0;
  char* host = nullptr;
  uint32_t hostCapacity = 0;
  uint16_t port = 0;
  uint8_t* data = nullptr;
  uint32_t capacity = 0;
  uint32_t length = 0;
  uint32_t remaining = 0;
};
uint32_t parseReceive(const Kel_P_ATModem& record, Datagram& out);

}  // namespace kel::platform::modem
