#include "byte_device.h"

namespace kel::sim {

ByteDevice::~ByteDevice() = default;

}  // namespace kel::sim
