#ifndef KELMORA_THREE_PHASE_H
#define KELMORA_THREE_PHASE_H

#include "kelmora/result.h"

KEL_BEGIN_DECLS

KEL_END_DECLS

#endif
