#ifndef KELMORA_THREE_PHASE_EVENTS_H
#define KELMORA_THREE_PHASE_EVENTS_H

#include "kelmora/three_phase.h"

KEL_BEGIN_DECLS

KEL_END_DECLS

#endif
