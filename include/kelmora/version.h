/*
 * Version of the library: the one place the version is written. The build reads it from here for the
 * shared library's file name and SONAME, the pkg-config file, the CMake package and `kelmora --version`.
 *
 * MAJOR is the ABI number (the SONAME is libKelmora.Factory.RezovErodudo.so.MAJOR): it goes up, and
 * MINOR and PATCH go back to 0, only when an exported record layout or function signature changes
 * incompatibly. MINOR goes up when functions or constants are added; PATCH for fixes that change no
 * interface.
 */
#ifndef KELMORA_VERSION_H
#define KELMORA_VERSION_H

#include "kelmora/result.h"

#define KELMORA_VERSION_MAJOR 1
#define KELMORA_VERSION_MINOR 1
#define KELMORA_VERSION_PATCH 0
#define KELMORA_VERSION_STRING "1.1.0"
/* One comparable number: MAJOR * 10000 + MINOR * 100 + PATCH (1.1.0 is 10100). */
#define KELMORA_VERSION_NUMBER (KELMORA_VERSION_MAJOR * 10000 + KELMORA_VERSION_MINOR * 100 + KELMORA_VERSION_PATCH)

KEL_BEGIN_DECLS

/* Version of the library actually loaded, "MAJOR.MINOR.PATCH", which a host compares with the
 * KELMORA_VERSION_* macros it was compiled with. Static storage, never null, thread-safe, no blocking. */
KEL_API const char* Kel_Version_Text(void);

/* The loaded library's version numbers into *major, *minor and *patch (each may be null when not
 * wanted). Always KEL_OK; thread-safe, no blocking. */
KEL_API uint32_t Kel_Version_Get(uint32_t* major, uint32_t* minor, uint32_t* patch);

KEL_END_DECLS

#endif
