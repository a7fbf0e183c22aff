/*
 * Platform layer over POSIX: serial ports (this header), threads and synchronisation
 * (platform_threads.h), TCP and UDP sockets and their channels (platform_sockets.h).
 */
#ifndef KELMORA_PLATFORM_H
#define KELMORA_PLATFORM_H

#include "kelmora/result.h"

KEL_BEGIN_DECLS

KEL_END_DECLS

#include "kelmora/platform_threads.h"
#include "kelmora/platform_sockets.h"

#endif
