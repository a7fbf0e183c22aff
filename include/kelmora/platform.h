#ifndef KELMORA_PLATFORM_H
#define KELMORA_PLATFORM_H

#include "kelmora/result.h"

KEL_BEGIN_DECLS

KEL_END_DECLS

#endif
