// Fuzz harness for the NB-IoT module's answers: the input plays the module. Byte 0 sets the caller's
// data capacity, byte 1 its host capacity, byte 2 the size of the pieces the answer arrives in and
// whether the echo of the command comes first; the rest is the answer. It is collected by the
// exchange's answer handler and read by every parser, into buffers of exactly the capacities given,
// so a read or write past one is caught by the sanitizers.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "kelmora/platform_modem.h"
#include "platform/modem_text.h"

using namespace kel::platform::modem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint32_t capacity = data[0] % 64 + 1;
  const uint32_t hostCapacity = data[1] % 48 + 1;
  const size_t piece = (data[2] & 0x7F) + 1;
  const bool echo = (data[2] & 0x80) != 0;
  data += 3;
  size -= 3;

  static Kel_P_ATModem record;
  static const char* const kCommands[] = {"AT+NSORF=0,16\r\n", "AT+NSOCR=DGRAM,17,0,1,AF_INET\r\n", "AT+CEREG?\r\n",
                                          "AT+CGPADDR=0\r\n"};
  for (const char* command : kCommands) {
    Kel_P_ATModem_CreateContext(&record);
    snprintf(record.Command, sizeof record.Command, "%s", command);
    if (echo) Kel_P_ATModem_DefaultATCmdCallback(command, static_cast<uint32_t>(strlen(command)), &record);
    for (size_t at = 0; at < size; at += piece) {
      const size_t n = size - at < piece ? size - at : piece;
      std::vector<char> bytes(data + at, data + at + n);
      bytes.push_back('\0');
      if (Kel_P_ATModem_DefaultATCmdCallback(bytes.data(), static_cast<uint32_t>(n), &record) != KEL_E_MODEM_INCOMPLETE) {
        break;
      }
    }
    auto bytes = std::make_unique<uint8_t[]>(capacity);
    auto host = std::make_unique<char[]>(hostCapacity);
    Datagram out;
    out.host = host.get();
    out.hostCapacity = hostCapacity;
    out.data = bytes.get();
    out.capacity = capacity;
    if (parseReceive(record, out) == KEL_OK && (out.length > capacity || strnlen(host.get(), hostCapacity) == hostCapacity)) {
      __builtin_trap();  // more reported than the buffers hold
    }
    int32_t number = 0;
    parseSocketNumber(record, &number);
    uint32_t registered = 0;
    parseRegistered(record, &registered);
    parseAddress(record, host.get(), hostCapacity);
  }
  return 0;
}
