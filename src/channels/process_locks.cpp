// The process's side of every channel lock: which thread of this process holds a lock and how many
// times it took it, and the waits of the process's other threads. A process-local lock is nothing
// more; a machine-wide lock adds its System V semaphore, taken by the first entry of a holder and given
// back by its last release (channel.cpp).
//
// The table is a fixed array (no heap memory on the exchange path); an entry lives while its lock is
// held or awaited. Waits are real-time waits on a condition variable, bounded by the caller's time-out,
// like the semaphore waits.
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "channels/channel.h"

namespace kel::channels {
namespace {

using Clock = std::chrono::steady_clock;

struct Entry {
  bool used = false;
  LockIdentity identity{};
  std::thread::id owner{};
  uint32_t depth = 0;    // entries of the owner not yet released; 0: free to take
  uint32_t waiters = 0;  // threads of this process waiting for it
};

// More locks than this held or awaited at once in one process means a runaway host.
constexpr size_t kEntries = 512;

struct Table {
  std::mutex mutex;
  std::condition_variable released;
  Entry entries[kEntries];
};

alignas(Table) unsigned char gStorage[sizeof(Table)];
Table* gTable = nullptr;
std::once_flag gOnce;

// A child process holds none of its parent's locks (System V takes no hold across fork either), and the
// parent's mutex may have been held by another thread at the fork: the child starts with a fresh table.
void freshTableInChild() { gTable = new (gStorage) Table(); }

Table& table() {
  std::call_once(gOnce, [] {
    gTable = new (gStorage) Table();
    pthread_atfork(nullptr, nullptr, freshTableInChild);
  });
  return *gTable;
}

bool sameIdentity(const LockIdentity& a, const LockIdentity& b) { return a.kind == b.kind && a.value == b.value; }

Entry* find(Table& t, const LockIdentity& identity) {
  for (Entry& e : t.entries) {
    if (e.used && sameIdentity(e.identity, identity)) return &e;
  }
  return nullptr;
}

Entry* findOrAdd(Table& t, const LockIdentity& identity) {
  Entry* free = nullptr;
  for (Entry& e : t.entries) {
    if (e.used && sameIdentity(e.identity, identity)) return &e;
    if (!e.used && free == nullptr) free = &e;
  }
  if (free == nullptr) return nullptr;
  *free = Entry{};
  free->used = true;
  free->identity = identity;
  return free;
}

void dropIfIdle(Entry* e) {
  if (e->depth == 0 && e->waiters == 0) *e = Entry{};
}

}  // namespace

uint32_t enterProcessLock(const LockIdentity& identity, uint32_t timeoutMs, uint32_t* depth) {
  *depth = 0;
  Table& t = table();
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> guard(t.mutex);
  Entry* e = findOrAdd(t, identity);
  if (e == nullptr) return KEL_E_NO_MEMORY;
  if (e->depth > 0 && e->owner == self) {
    *depth = ++e->depth;
    return KEL_OK;
  }
  ++e->waiters;
  const bool free = t.released.wait_until(guard, deadline, [e] { return e->depth == 0; });
  --e->waiters;
  if (!free) {
    dropIfIdle(e);
    return KEL_E_TIMEOUT;
  }
  e->owner = self;
  e->depth = 1;
  *depth = 1;
  return KEL_OK;
}

uint32_t heldProcessLock(const LockIdentity& identity) {
  Table& t = table();
  std::lock_guard<std::mutex> guard(t.mutex);
  const Entry* e = find(t, identity);
  if (e == nullptr || e->depth == 0 || e->owner != std::this_thread::get_id()) return 0;
  return e->depth;
}

void leaveProcessLock(const LockIdentity& identity) {
  Table& t = table();
  {
    std::lock_guard<std::mutex> guard(t.mutex);
    Entry* e = find(t, identity);
    if (e == nullptr || e->depth == 0 || e->owner != std::this_thread::get_id()) return;
    if (--e->depth > 0) return;
    e->owner = std::thread::id{};
    dropIfIdle(e);
  }
  t.released.notify_all();
}

void forgetProcessLock(const LockIdentity& identity) {
  Table& t = table();
  {
    std::lock_guard<std::mutex> guard(t.mutex);
    Entry* e = find(t, identity);
    if (e == nullptr || e->depth == 0) return;
    e->depth = 0;
    e->owner = std::thread::id{};
    dropIfIdle(e);
  }
  t.released.notify_all();
}

}  // namespace kel::channels
