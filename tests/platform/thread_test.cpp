// Thread objects: one running instance per object, waiting for the end with and without time-out,
// ending a worker from inside, and the named lock that marks a running worker.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "kelmora/platform_threads.h"

namespace {

// A worker that counts its runs and, when told to, waits at a gate until the test opens it.
struct Worker {
  // Guards every field below; both the worker thread and the test thread read and write them only
  // while holding it.
  std::mutex mutex;
  std::condition_variable changed;
  // Starts open, so tests that never call close() let the worker run straight through its wait.
  bool gateOpen = true;
  int runs = 0;
  bool ranPastExit = false;
  // When set, the worker calls Kel_Thread_Exit on this object after the gate, and ranPastExit
  // records whether any code after that call still ran.
  Kel_Thread* exitVia = nullptr;
  // When set, the worker calls Kel_P_Thread_Delete on its own object while holding the mutex, and
  // the result goes into selfJoinResult.
  Kel_Thread* joinSelf = nullptr;
  uint32_t selfJoinResult = 0;

  // Counts the run and notifies before waiting at the gate, so a test blocked in waitForRuns
  // learns that the worker has started and is now held.
  static void run(void* raw) {
    auto* self = static_cast<Worker*>(raw);
    Kel_Thread* exitVia = nullptr;
    {
      std::unique_lock<std::mutex> lock(self->mutex);
      ++self->runs;
      self->changed.notify_all();
      self->changed.wait(lock, [&] { return self->gateOpen; });
      exitVia = self->exitVia;
      if (self->joinSelf != nullptr) self->selfJoinResult = Kel_P_Thread_Delete(self->joinSelf);
    }
    // Kel_Thread_Exit is called outside the locked block, so the mutex is already released if the
    // thread ends inside the call. The exit test expects ranPastExit to stay false.
    if (exitVia != nullptr) {
      Kel_Thread_Exit(exitVia);
      std::lock_guard<std::mutex> lock(self->mutex);
      self->ranPastExit = true;
    }
  }
  // Called before Kel_Thread_Start so the worker blocks at the gate. No notify is needed, because
  // waiters only wake for the gate opening.
  void close() {
    std::lock_guard<std::mutex> lock(mutex);
    gateOpen = false;
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex);
    gateOpen = true;
    changed.notify_all();
  }
  // Returns once at least count runs have begun. For example, after three rounds waitForRuns(3)
  // returns at once.
  void waitForRuns(int count) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return runs >= count; });
  }
  int runCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return runs;
  }
};

class ThreadObject : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id plus a per-process counter give each test its own lock name, so runs in
    // parallel processes and earlier tests do not share a semaphore set.
    static int counter = 0;
    name_ = "kel-test-thread-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    ASSERT_EQ(Kel_Thread_Create(&thread_, name_.c_str(), &Worker::run, &worker_), KEL_OK);
  }
  // Opens the gate first so a worker still blocked can finish; otherwise the wait below would run
  // until its 30000 limit.
  void TearDown() override {
    worker_.open();
    EXPECT_EQ(Kel_Thread_WaitForShutdown(&thread_, 30000), KEL_OK);
    EXPECT_EQ(Kel_Thread_Delete(&thread_), KEL_OK);
  }
  uint32_t running() {
    // Starts at 2, neither 0 nor 1, so a call that never writes the flag fails both expected
    // values.
    uint32_t flag = 2;
    EXPECT_EQ(Kel_Thread_IsRunning(&thread_, &flag), KEL_OK);
    return flag;
  }
  // Value of semaphore 0 in the object's System V set: 0 while a worker holds it, 1 when free, and
  // -1 from semctl once the set is removed.
  int lockValue() { return semctl(thread_.Lock.Id, 0, GETVAL); }

  std::string name_;
  Worker worker_;
  Kel_Thread thread_;
};

TEST_F(ThreadObject, SecondStartWhileRunningStartsNothing) {
  worker_.close();
  ASSERT_EQ(Kel_Thread_Start(&thread_), KEL_OK);
  worker_.waitForRuns(1);
  // A start while running returns KEL_OK, but runCount below stays 1.
  EXPECT_EQ(Kel_Thread_Start(&thread_), KEL_OK);
  EXPECT_EQ(running(), 1u);
  EXPECT_EQ(lockValue(), 0) << "the named lock is held while the worker runs";
  worker_.open();
  EXPECT_EQ(Kel_Thread_WaitForShutdown(&thread_, 30000), KEL_OK);
  EXPECT_EQ(worker_.runCount(), 1);
  EXPECT_EQ(running(), 0u);
  EXPECT_EQ(lockValue(), 1);
}

TEST_F(ThreadObject, WaitForShutdownTimesOutWhileTheWorkerRunsOn) {
  worker_.close();
  ASSERT_EQ(Kel_Thread_Start(&thread_), KEL_OK);
  worker_.waitForRuns(1);
  // A 20 ms limit passes while the worker is held at the closed gate.
  EXPECT_EQ(Kel_Thread_WaitForShutdown(&thread_, 20), KEL_WAIT_TIMED_OUT);
  EXPECT_EQ(running(), 1u);
  EXPECT_EQ(lockValue(), 0) << "a timed-out wait must not give back a lock it never took";
  // Deleting a running thread object does nothing.
  EXPECT_EQ(Kel_Thread_Delete(&thread_), KEL_OK);
  EXPECT_EQ(running(), 1u);
  // At least 0 only checks that the set still exists; semctl on a removed set returns -1.
  EXPECT_GE(lockValue(), 0) << "the named lock must survive";
  worker_.open();
  EXPECT_EQ(Kel_Thread_WaitForShutdown(&thread_, 30000), KEL_OK);
  EXPECT_EQ(lockValue(), 1);
}

TEST_F(ThreadObject, WaitForShutdownOfAnIdleObjectSucceedsAtOnce) {
  EXPECT_EQ(Kel_Thread_WaitForShutdown(&thread_, 0), KEL_OK);
}

TEST_F(ThreadObject, AnEndedWorkerCanBeStartedAgain) {
  // Each round waits for the run count to reach its round number, proving a fresh run rather than
  // a leftover one. The gate stays open, so each worker ends at once.
  for (int round = 1; round <= 3; ++round) {
    ASSERT_EQ(Kel_Thread_Start(&thread_), KEL_OK);
    worker_.waitForRuns(round);
    ASSERT_EQ(Kel_Thread_WaitForShutdown(&thread_, 30000), KEL_OK);
  }
  EXPECT_EQ(worker_.runCount(), 3);
}

TEST_F(ThreadObject, ExitEndsTheWorkerFromInsideAndIsRefusedFromOutside) {
  worker_.close();
  worker_.exitVia = &thread_;
  ASSERT_EQ(Kel_Thread_Start(&thread_), KEL_OK);
  worker_.waitForRuns(1);
  // Called from the test thread, not the worker, so both exit calls are refused and the worker
  // keeps running.
  EXPECT_EQ(Kel_Thread_Exit(&thread_), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_P_Thread_Exit(&thread_), KEL_E_INVALID_ARG);
  EXPECT_EQ(running(), 1u);
  worker_.open();
  EXPECT_EQ(Kel_Thread_WaitForShutdown(&thread_, 30000), KEL_OK);
  EXPECT_EQ(running(), 0u);
  EXPECT_EQ(lockValue(), 1);
  std::lock_guard<std::mutex> lock(worker_.mutex);
  EXPECT_FALSE(worker_.ranPastExit);
}

TEST_F(ThreadObject, AWorkerCannotJoinItself) {
  worker_.joinSelf = &thread_;
  ASSERT_EQ(Kel_Thread_Start(&thread_), KEL_OK);
  worker_.waitForRuns(1);
  ASSERT_EQ(Kel_Thread_WaitForShutdown(&thread_, 30000), KEL_OK);
  std::lock_guard<std::mutex> lock(worker_.mutex);
  // A worker deleting its own object gets KEL_E_TIMEOUT rather than joining itself.
  EXPECT_EQ(worker_.selfJoinResult, KEL_E_TIMEOUT);
}

TEST_F(ThreadObject, DeleteRemovesTheNamedLockAndAllowsANeverStartedObject) {
  const int id = thread_.Lock.Id;
  ASSERT_GE(id, 0);
  EXPECT_EQ(Kel_Thread_Delete(&thread_), KEL_OK);
  EXPECT_EQ(semctl(id, 0, GETVAL), -1) << "the semaphore set must be gone";
  EXPECT_EQ(thread_.Routine, nullptr);
  EXPECT_EQ(thread_.Argument, nullptr);
  // Set up again so that TearDown has an object to finish.
  ASSERT_EQ(Kel_Thread_Create(&thread_, name_.c_str(), &Worker::run, &worker_), KEL_OK);
}

TEST_F(ThreadObject, CreateReplacesALeftOverLockHeldByNobody) {
  // A lock of the same name left behind in the taken state, as by a process that was killed without
  // SEM_UNDO taking effect: a new thread object must not inherit it.
  sembuf take{0, -1, 0};
  // sembuf {0, -1, 0} takes semaphore 0 without SEM_UNDO, leaving it at 0 with no running worker.
  ASSERT_EQ(semop(thread_.Lock.Id, &take, 1), 0);
  const int stale = thread_.Lock.Id;
  Kel_Thread second;
  ASSERT_EQ(Kel_Thread_Create(&second, name_.c_str(), &Worker::run, &worker_), KEL_OK);
  // The new Create removed the stale set and made one with value 1.
  EXPECT_EQ(semctl(stale, 0, GETVAL), -1);
  EXPECT_EQ(semctl(second.Lock.Id, 0, GETVAL), 1);
  ASSERT_EQ(Kel_Thread_Start(&second), KEL_OK);
  EXPECT_EQ(Kel_Thread_WaitForShutdown(&second, 30000), KEL_OK);
  EXPECT_EQ(Kel_Thread_Delete(&second), KEL_OK);
  // The fixture's object lost its lock to the replacement; give it a fresh one for TearDown.
  ASSERT_EQ(Kel_Thread_Create(&thread_, name_.c_str(), &Worker::run, &worker_), KEL_OK);
}

TEST(ThreadObjectArguments, NullArgumentsAreRefused) {
  Kel_Thread thread;
  uint32_t running = 0;
  auto routine = [](void*) {};
  EXPECT_EQ(Kel_Thread_Create(nullptr, "x", routine, nullptr), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Thread_Create(&thread, nullptr, routine, nullptr), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Thread_Create(&thread, "x", nullptr, nullptr), KEL_E_INVALID_ARG);
  // A name of 256 characters is refused like the null arguments.
  EXPECT_EQ(Kel_Thread_Create(&thread, std::string(256, 'n').c_str(), routine, nullptr), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Thread_Start(nullptr), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Thread_IsRunning(nullptr, &running), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Thread_WaitForShutdown(nullptr, 0), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Thread_Delete(nullptr), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Thread_Exit(nullptr), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_P_Thread_Start(nullptr), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_P_Thread_Delete(nullptr), KEL_E_INVALID_ARG);
  // Kel_P_Thread_Create takes no arguments and returns KEL_OK.
  EXPECT_EQ(Kel_P_Thread_Create(), KEL_OK);
}

}  // namespace
