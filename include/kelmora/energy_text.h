#ifndef KELMORA_ENERGY_TEXT_H
#define KELMORA_ENERGY_TEXT_H

#include "kelmora/result.h"

KEL_BEGIN_DECLS

KEL_END_DECLS

#endif
