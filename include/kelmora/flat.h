#ifndef KELMORA_FLAT_H
#define KELMORA_FLAT_H

#include "kelmora/result.h"

KEL_BEGIN_DECLS

KEL_END_DECLS

#endif
