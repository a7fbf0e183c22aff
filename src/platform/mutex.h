// Views of the opaque storage in the public synchronisation records as the POSIX objects they hold.
#pragma once

#include <pthread.h>

#include "kelmora/platform_threads.h"
#include "platform/retry.h"

namespace kel::platform {

static_assert(sizeof(pthread_mutex_t) <= sizeof(Kel_P_Mutex::Handle) &&
              alignof(pthread_mutex_t) <= alignof(Kel_P_Mutex));
static_assert(sizeof(pthread_cond_t) <= sizeof(Kel_P_Event::Condition) &&
              alignof(pthread_cond_t) <= alignof(uint64_t));
static_assert(sizeof(pthread_rwlock_t) <= sizeof(Kel_P_RWLock::Handle) &&
              alignof(pthread_rwlock_t) <= alignof(Kel_P_RWLock));
static_assert(sizeof(pthread_t) <= sizeof(Kel_Thread::Handle));

inline pthread_mutex_t* nativeMutex(Kel_P_Mutex* m) { return reinterpret_cast<pthread_mutex_t*>(m->Handle); }
inline pthread_cond_t* nativeCondition(Kel_P_Event* e) { return reinterpret_cast<pthread_cond_t*>(e->Condition); }
inline pthread_rwlock_t* nativeRWLock(Kel_P_RWLock* l) { return reinterpret_cast<pthread_rwlock_t*>(l->Handle); }

// Runs a pthread call (which returns its error number instead of setting errno) under the platform
// retry rule: EINTR again at once, EAGAIN again after 10 ms at most twice. Returns the last error number.
template <typename Call>
int retryPthread(Call&& call) {
  const int rc = retrySyscall([&] {
    const int error = call();
    if (error == 0) return 0;
    errno = error;
    return -1;
  });
  return rc == 0 ? 0 : errno;
}

}  // namespace kel::platform
