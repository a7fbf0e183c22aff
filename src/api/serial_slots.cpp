// Flat functions that open, close and control the serial port of a slot.
#include "api/slot_table.h"
#include "kelmora/flat.h"

using kel::api::slotAt;
using kel::api::SlotRecord;

namespace {

// Line settings for every newly opened port: 9600 baud, no parity, 8 data bits, one stop bit and
// no flow control.
constexpr uint32_t kDefaultBaud = 9600;
constexpr uint32_t kNoParity = 0;
constexpr uint8_t kDataBits = 8;
constexpr uint32_t kOneStopBit = 1;
constexpr uint32_t kNoFlowControl = 0;

// Any value of on other than exactly 1 lowers the line, so 2 turns it off rather than on. A
// failure passes up unchanged; a success loses its detail bits through KEL_KIND.
uint32_t setLine(int32_t slot, uint32_t line, uint8_t on) {
  SlotRecord* record = slotAt(slot);
  if (record == nullptr) return KEL_E_INVALID_ARG;
  const uint32_t result = Kel_P_Serial_Set_Signal(&record->SerialPort, line, on == 1 ? 1u : 0u);
  return KEL_FAILED(result) ? result : KEL_KIND(result);
}

}  // namespace

extern "C" {

// The steps run in a fixed order (close any old port, open, build the channel over the port, set
// line parameters), and the first failure returns at once, so later steps do not run.
KEL_API uint32_t CreateSerialChannelContext(int32_t slot, const char* portName) {
  SlotRecord* record = slotAt(slot);
  if (record == nullptr || portName == nullptr) return KEL_E_INVALID_ARG;
  // Opening again in a slot whose port is still open would otherwise lose that descriptor for good.
  if (record->SerialPort.Descriptor != -1) Kel_P_Serial_Close(&record->SerialPort);
  uint32_t result = Kel_P_Serial_Factory_Open(portName, &record->SerialPort);
  if (KEL_FAILED(result)) return result;
  result = Kel_SerialChannel_CreateContext(&record->SerialPort, &record->Channel);
  if (KEL_FAILED(result)) return result;
  result = Kel_SerialChannel_SetParams(&record->Channel, kDefaultBaud, kNoParity, kDataBits, kOneStopBit,
                                       kNoFlowControl);
  return KEL_FAILED(result) ? result : KEL_KIND(result);
}

// Another name for CreateSerialChannelContext, with the same checks and result.
KEL_API uint32_t CreateContext(int32_t slot, const char* portName) {
  return CreateSerialChannelContext(slot, portName);
}

// Closes only the port; the slot's channel, detector and clients are not touched here.
KEL_API uint32_t CloseSerialChannelContext(int32_t slot) {
  SlotRecord* record = slotAt(slot);
  if (record == nullptr) return KEL_E_INVALID_ARG;
  const uint32_t result = Kel_P_Serial_Close(&record->SerialPort);
  return KEL_FAILED(result) ? result : KEL_KIND(result);
}

KEL_API uint32_t SerialSetDTR(int32_t slot, uint8_t on) { return setLine(slot, KEL_SERIAL_LINE_DTR, on); }

KEL_API uint32_t SerialSetRTS(int32_t slot, uint8_t on) { return setLine(slot, KEL_SERIAL_LINE_RTS, on); }

}  // extern "C"
