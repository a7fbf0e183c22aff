#ifndef KELMORA_THREE_PHASE_TARIFF_H
#define KELMORA_THREE_PHASE_TARIFF_H

#include "kelmora/three_phase.h"

KEL_BEGIN_DECLS

KEL_END_DECLS

#endif
