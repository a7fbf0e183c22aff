// Internal settings of the serial port layer.
#pragma once

namespace kel::platform {

// Directory listed by Kel_P_Serial_GetPortNameList, with a trailing slash. nullptr restores the
// default "/sys/class/tty/". Tests point it at a fake tree; not meant to change while ports are
// being enumerated. The text is copied (at most 255 characters; a longer one is ignored).
void setSerialSysfsRoot(const char* root);
const char* serialSysfsRoot();

}  // namespace kel::platform
