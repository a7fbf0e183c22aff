// Internal settings of the serial port layer.
#pragma once

#include <termios.h>

#include <cstdint>

namespace kel::platform {

// Raw-mode terminal attributes for the given line parameters, built from an all-zero record (the
// codes of Kel_P_Serial_Set_Params). False when the speed cannot be stored.
bool buildLineAttributes(speed_t speed, uint32_t parity, uint8_t dataBits, uint32_t stopBits, uint32_t flowControl,
                         termios* out);

// Directory listed by Kel_P_Serial_GetPortNameList, with a trailing slash. nullptr restores the
// default "/sys/class/tty/". Tests point it at a fake tree; not meant to change while ports are
// being enumerated. The text is copied (at most 255 characters; a longer one is ignored).
void setSerialSysfsRoot(const char* root);
const char* serialSysfsRoot();

}  // namespace kel::platform
