#ifndef KELMORA_METER_INTERFACE_H
#define KELMORA_METER_INTERFACE_H

#include "kelmora/result.h"

KEL_BEGIN_DECLS

KEL_END_DECLS

#endif
