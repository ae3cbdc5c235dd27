#pragma once
// The base of every engine thread: a detached POSIX thread with a priority,
// a stack size and a tag for the logs, a small FIFO of four-integer messages,
// and a way for the owner to wait until the body has ended.
//
// The owner tells the body to end (a flag, a quit message) and then calls
// Stop, which waits. A body that destroys its own object calls
// SetDestroy(1) first.
//
// Lifetime: what the thread entry touches after the body returns (the finish
// signal) lives in a control block shared with the running thread, never in
// the object, so an object destroyed right after Stop, or abandoned with
// Kill, is not written to by a late entry. The body itself runs on the
// object: an owner must not free the object while the body may still run.
//
// Threading: PostMsg, PeekMsg and GetMsgCount may be called from any thread;
// GetMsg from the body. Start, Stop and Kill belong to the owner.

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

// Messages whose first integer is this or more end GetMsg with 0.
constexpr unsigned kPGThreadQuitMsg = 0xFFFF;
constexpr unsigned kPGThreadPriority = 50;
constexpr unsigned kPGThreadTagMax = 127;

// Names the calling thread for the OS (ps, top, debuggers, perf): the tag's
// first 15 characters, "pgThread" for an empty tag. Every engine thread is
// named on start.
void pgThreadNameSet(const char *tag);

// A mutex for sections that several engine threads take often: a thread
// that finds it held spins a bounded while (the owner runs on another core
// and releases it soon) before it sleeps, so most contended takes cost no
// system call, no sleep and no wake-up of the waiter. Meets the standard
// Lockable requirements (std::lock_guard, std::unique_lock).
class PGBusyMutex {
 public:
  PGBusyMutex();
  ~PGBusyMutex();
  PGBusyMutex(const PGBusyMutex &) = delete;
  PGBusyMutex &operator=(const PGBusyMutex &) = delete;
  void lock();
  bool try_lock();
  void unlock();

 private:
  pthread_mutex_t m_mutex;
  std::atomic<bool> m_held{false};  // a hint for spinners, set by the owner
};

class CPGThread {
 public:
  CPGThread();
  virtual ~CPGThread();
  CPGThread(const CPGThread &) = delete;
  CPGThread &operator=(const CPGThread &) = delete;

  // 1 started, 0 when no thread could be created. Real-time round-robin
  // scheduling at the given priority is asked for first; when the system
  // refuses it the thread starts with default attributes. A stack size of 0
  // keeps the default; others are raised to at least 8192 and to a multiple
  // of 4096.
  int Start(unsigned priority, unsigned stackSize);
  // When started, waits until the body has ended, then empties the queue and
  // clears the started flag. Called from the body itself it cannot wait and
  // does nothing; the owner's Stop then waits as usual.
  void Stop();
  // Sends the signal (0 only probes), empties the queue and clears the flags
  // without waiting.
  void Kill(int signal);
  // While a body runs, sets its destroy flag: the entry then neither signals
  // nor reads the object after the body returns.
  void SetDestroy(unsigned value);
  // A tag longer than 127 characters is ignored. The thread carries the tag
  // as its OS name too (pgThreadNameSet).
  void SetTag(const char *tag);
  const char *GetTag() const { return m_tag; }
  bool IsStarted() const;

  // 1, or 0 when no message node can be allocated.
  int PostMsg(unsigned a, unsigned b, unsigned c, unsigned d);
  // Waits for a message and removes it: 1, or 0 for a quit message. Output
  // pointers may be null.
  int GetMsg(unsigned *a, unsigned *b, unsigned *c, unsigned *d);
  // 1 with the first message copied and left queued, 0 when empty.
  int PeekMsg(unsigned *a, unsigned *b, unsigned *c, unsigned *d);
  unsigned GetMsgCount();
  // Message nodes allocated now (queued and kept for reuse; at most 64 kept).
  unsigned GetMsgNodeCount();

  // The stack size Start uses for a requested size.
  static unsigned RoundStackSize(unsigned stackSize);

 protected:
  // The thread body.
  virtual void Proc() = 0;

 private:
  struct RunControl;
  struct MsgNode {
    MsgNode *next;
    unsigned value[4];
  };

  static void *ThreadProc(void *arg);
  static int StartPrivPriority(unsigned priority, unsigned stackSize, void *arg, const char *tag);
  static int StartPriv(unsigned stackSize, void *arg, const char *tag);
  void ClearQueue();

  pthread_t m_thread{};
  std::shared_ptr<RunControl> m_run;  // the current run, shared with its entry
  mutable std::mutex m_runMutex;      // guards m_run and m_started
  unsigned m_started = 0;

  std::mutex m_msgMutex;
  std::condition_variable m_msgCond;
  unsigned m_msgSignalled = 0;

  std::mutex m_queueMutex;
  MsgNode *m_freeHead = nullptr;
  MsgNode *m_queueHead = nullptr;
  MsgNode *m_queueTail = nullptr;
  unsigned m_nodeCount = 0;
  unsigned m_msgCount = 0;

  char m_tag[kPGThreadTagMax + 1] = {};
};
