#include "PGThread.h"

#include "PGLog.h"
#include "pgUtil.h"

#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

// One run of a body: what the entry still touches after the body returns.
struct CPGThread::RunControl {
  std::mutex mutex;
  std::condition_variable cond;
  bool finished = false;
  bool destroy = false;
};

namespace {

// Message nodes kept for reuse per thread.
constexpr unsigned kMsgNodeKeep = 64;

struct Launch {
  CPGThread *thread;
  std::shared_ptr<void> run;  // keeps the run's control block alive
  char tag[kPGThreadTagMax + 1];
};

unsigned threadId() {
  return static_cast<unsigned>(syscall(SYS_gettid));
}

// Creates the thread from attr and destroys attr either way; caller names the
// start operation in the log lines. 1 when the thread runs, 0 when not.
int createThread(pthread_attr_t &attr, void *(*entry)(void *), void *arg, const char *tag,
                 const char *caller) {
  pthread_t thread{};
  const int ret = pthread_create(&thread, &attr, entry, arg);
  pthread_attr_destroy(&attr);
  if (ret != 0) {
    pgLogDebug("CPGThread::%s: pthread_create, iRet=%d, Tag=%s", caller, ret, tag);
    pgLogPrint(1, "Thread: %s: pthread_create, iRet=%d, Tag=%s", caller, ret, tag);
    return 0;
  }
  pgLogDebug("CPGThread::%s: pthread_create, success, Tag=%s", caller, tag);
  return 1;
}

}  // namespace

void pgThreadNameSet(const char *tag) {
  // The kernel keeps 15 characters and the terminating zero.
  char name[16] = {};
  const char *src = tag && *tag ? tag : "pgThread";
  std::memcpy(name, src, strnlen(src, sizeof(name) - 1));
  pthread_setname_np(pthread_self(), name);
}

CPGThread::CPGThread() = default;

CPGThread::~CPGThread() {
  ClearQueue();
  std::lock_guard lock(m_queueMutex);
  while (m_freeHead) {
    MsgNode *node = m_freeHead;
    m_freeHead = node->next;
    delete node;
  }
}

unsigned CPGThread::RoundStackSize(unsigned stackSize) {
  if (stackSize == 0) return 0;
  if (stackSize < 8192) return 8192;
  return (stackSize + 4095u) / 4096u * 4096u;
}

bool CPGThread::IsStarted() const {
  std::lock_guard lock(m_runMutex);
  return m_started != 0;
}

void CPGThread::SetTag(const char *tag) {
  if (!tag || strlen(tag) > kPGThreadTagMax) return;
  strcpy(m_tag, tag);
}

int CPGThread::StartPrivPriority(unsigned priority, unsigned stackSize, void *arg, const char *tag) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return 0;
  if (stackSize != 0) {
    const int ret = pthread_attr_setstacksize(&attr, stackSize);
    pgLogDebug("CPGThread::StartPrivPriority: setstacksize, uStackSize=%u, Tag=%s", stackSize, tag);
    (void)ret;
  }
  // Linux applies a policy only with explicit scheduling; a process without
  // the right to real-time scheduling is refused at create and falls back.
  pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
  int policy = SCHED_OTHER;
  pthread_attr_getschedpolicy(&attr, &policy);
  if (policy != SCHED_RR) {
    const int ret = pthread_attr_setschedpolicy(&attr, SCHED_RR);
    if (ret != 0) {
      pgLogDebug("CPGThread::StartPrivPriority: pthread_attr_setschedpolicy, iRet=%d, Tag=%s", ret, tag);
    }
    pthread_attr_getschedpolicy(&attr, &policy);
  }
  if (policy == SCHED_RR || policy == SCHED_FIFO) {
    sched_param param{};
    param.sched_priority = static_cast<int>(priority);
    const int ret = pthread_attr_setschedparam(&attr, &param);
    if (ret != 0) {
      pgLogDebug("CPGThread::StartPrivPriority: pthread_attr_setschedparam, Priority=%u, iRet=%d, Tag=%s",
                 priority, ret, tag);
    }
  }
  return createThread(attr, &CPGThread::ThreadProc, arg, tag, "StartPrivPriority");
}

int CPGThread::StartPriv(unsigned stackSize, void *arg, const char *tag) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return 0;
  if (stackSize != 0) {
    pthread_attr_setstacksize(&attr, stackSize);
    pgLogDebug("CPGThread::StartPriv: setstacksize, uStackSize=%u, Tag=%s", stackSize, tag);
    pgLogPrint(3, "Thread: StartPriv: setstacksize, uStackSize=%u, Tag=%s", stackSize, tag);
  }
  return createThread(attr, &CPGThread::ThreadProc, arg, tag, "StartPriv");
}

int CPGThread::Start(unsigned priority, unsigned stackSize) {
  auto run = std::make_shared<RunControl>();
  {
    std::lock_guard lock(m_runMutex);
    if (m_started && m_run) {
      std::lock_guard runLock(m_run->mutex);
      if (!m_run->finished) return 0;  // a body still runs: Stop it first
    }
    m_run = run;
    m_thread = pthread_t{};  // the entry stores the new handle
    // Set before the thread exists: a body may destroy its own object before
    // Start returns, so nothing of the object is touched after the create.
    m_started = 1;
  }
  ClearQueue();

  const unsigned stack = RoundStackSize(stackSize);
  char tag[kPGThreadTagMax + 1];
  memcpy(tag, m_tag, sizeof(tag));
  auto *launch = new Launch{this, run, {}};
  memcpy(launch->tag, tag, sizeof(tag));
  if (StartPrivPriority(priority, stack, launch, tag) || StartPriv(stack, launch, tag)) return 1;

  delete launch;
  pgLogDebug("CPGThread::Start: 'pthread_create' failed in default or priority, uStackSize=%u, Tag=%s", stack,
             tag);
  pgLogPrint(0, "Thread: Start: 'pthread_create' failed in default or priority, uStackSize=%u, Tag=%s", stack,
             tag);
  std::lock_guard lock(m_runMutex);
  m_run.reset();
  m_started = 0;
  return 0;
}

void *CPGThread::ThreadProc(void *arg) {
  Launch *launch = static_cast<Launch *>(arg);
  auto run = std::static_pointer_cast<RunControl>(launch->run);
  char tag[kPGThreadTagMax + 1];
  memcpy(tag, launch->tag, sizeof(tag));
  CPGThread *self = launch->thread;
  delete launch;
  {
    // The body may ask Stop whether it runs on its own thread before Start
    // has stored the handle.
    std::lock_guard lock(self->m_runMutex);
    self->m_thread = pthread_self();
  }

  pgThreadNameSet(tag);
  const unsigned id = threadId();
  pgLogDebug("CPGThread::ThreadProc: ThreadId=%u, Tag=%s", id, tag);
  pgLogPrint(1, "Thread: ThreadProc: ThreadId=%u, Tag=%s", id, tag);
  const int ret = pthread_detach(pthread_self());
  if (ret != 0) pgLogDebug("CPGThread::ThreadProc, 'pthread_detach', err=%d, Tag=%s", ret, tag);
  pgLogDebug("CPGThread::ThreadProc, running");
  srand(static_cast<unsigned>(time(nullptr)) ^ id);

  self->Proc();

  // From here on only the shared run control block is touched: the object
  // may already be gone (destroy flag) or about to go (Stop returned).
  bool destroyed;
  {
    std::lock_guard lock(run->mutex);
    destroyed = run->destroy;
    run->finished = true;
    run->cond.notify_all();
  }
  if (destroyed) {
    pgLogDebug("CPGThread::ThreadProc: Destroy flag enable. ThreadId=%u, Tag=%s", id, tag);
    pgLogPrint(1, "Thread: ThreadProc: Destroy flag enable. ThreadId=%u, Tag=%s", id, tag);
  } else {
    pgLogDebug("CPGThread::ThreadProc: finish, ThreadId=%u, Tag=%s", id, tag);
    pgLogPrint(1, "Thread: ThreadProc: finish, ThreadId=%u, Tag=%s", id, tag);
  }
  return nullptr;
}

void CPGThread::Stop() {
  std::shared_ptr<RunControl> run;
  pthread_t thread;
  {
    std::lock_guard lock(m_runMutex);
    if (!m_started) return;
    run = m_run;
    thread = m_thread;
  }
  // A body that stops its own thread cannot wait for itself: the owner's
  // later Stop still waits for the body to end.
  if (pthread_equal(thread, pthread_self())) return;
  if (run) {
    std::unique_lock lock(run->mutex);
    run->cond.wait(lock, [&] { return run->finished; });
  }
  ClearQueue();
  std::lock_guard lock(m_runMutex);
  m_started = 0;
}

void CPGThread::Kill(int signal) {
  std::shared_ptr<RunControl> run;
  pthread_t thread;
  {
    std::lock_guard lock(m_runMutex);
    if (!m_started) return;
    run = m_run;
    thread = m_thread;
    m_started = 0;
  }
  // A detached thread that has ended must not be signalled: its handle may
  // already name another thread. Signal 0 only probes, so it is not sent.
  if (run && signal != 0) {
    std::lock_guard lock(run->mutex);
    if (!run->finished) pthread_kill(thread, signal);
  }
  ClearQueue();
}

void CPGThread::SetDestroy(unsigned value) {
  std::lock_guard lock(m_runMutex);
  if (!m_run) return;
  std::lock_guard runLock(m_run->mutex);
  if (!m_run->finished) m_run->destroy = value != 0;
}

void CPGThread::ClearQueue() {
  {
    std::lock_guard lock(m_queueMutex);
    while (m_queueHead) {
      MsgNode *node = m_queueHead;
      m_queueHead = node->next;
      if (m_nodeCount > kMsgNodeKeep) {
        delete node;
        m_nodeCount--;
      } else {
        node->next = m_freeHead;
        m_freeHead = node;
      }
    }
    m_queueTail = nullptr;
    m_msgCount = 0;
  }
  std::lock_guard lock(m_msgMutex);
  m_msgSignalled = 0;
}

int CPGThread::PostMsg(unsigned a, unsigned b, unsigned c, unsigned d) {
  {
    std::lock_guard lock(m_queueMutex);
    MsgNode *node = m_freeHead;
    if (node) {
      m_freeHead = node->next;
    } else {
      node = new (std::nothrow) MsgNode;
      if (!node) return 0;
      m_nodeCount++;
    }
    node->next = nullptr;
    node->value[0] = a;
    node->value[1] = b;
    node->value[2] = c;
    node->value[3] = d;
    if (m_queueTail) {
      m_queueTail->next = node;
    } else {
      m_queueHead = node;
    }
    m_queueTail = node;
    m_msgCount++;
  }
  std::lock_guard lock(m_msgMutex);
  m_msgSignalled = 1;
  m_msgCond.notify_one();
  return 1;
}

int CPGThread::GetMsg(unsigned *a, unsigned *b, unsigned *c, unsigned *d) {
  for (;;) {
    {
      std::lock_guard lock(m_queueMutex);
      if (MsgNode *node = m_queueHead) {
        m_queueHead = node->next;
        if (!m_queueHead) m_queueTail = nullptr;
        m_msgCount--;
        const unsigned first = node->value[0];
        if (a) *a = node->value[0];
        if (b) *b = node->value[1];
        if (c) *c = node->value[2];
        if (d) *d = node->value[3];
        // Up to 64 nodes stay allocated so that steady traffic allocates nothing.
        if (m_nodeCount > kMsgNodeKeep) {
          delete node;
          m_nodeCount--;
        } else {
          node->next = m_freeHead;
          m_freeHead = node;
        }
        return first >= kPGThreadQuitMsg ? 0 : 1;
      }
    }
    std::unique_lock lock(m_msgMutex);
    m_msgCond.wait(lock, [this] { return m_msgSignalled != 0; });
    m_msgSignalled = 0;
  }
}

int CPGThread::PeekMsg(unsigned *a, unsigned *b, unsigned *c, unsigned *d) {
  std::lock_guard lock(m_queueMutex);
  const MsgNode *node = m_queueHead;
  if (!node) return 0;
  if (a) *a = node->value[0];
  if (b) *b = node->value[1];
  if (c) *c = node->value[2];
  if (d) *d = node->value[3];
  return 1;
}

unsigned CPGThread::GetMsgCount() {
  std::lock_guard lock(m_queueMutex);
  return m_msgCount;
}

unsigned CPGThread::GetMsgNodeCount() {
  std::lock_guard lock(m_queueMutex);
  return m_nodeCount;
}

// ---- PGBusyMutex ----

namespace {
// Reads of the held flag (a pause each) before a waiter sleeps: about
// 50 to 200 microseconds, longer than most sections it guards and far
// shorter than a sleep and a wake-up cost on a busy machine.
constexpr int kBusySpins = 4000;

inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}
}  // namespace

PGBusyMutex::PGBusyMutex() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
#ifdef PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP
  // glibc: spins a bounded, self-tuning count before it sleeps.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
#endif
  pthread_mutex_init(&m_mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

PGBusyMutex::~PGBusyMutex() {
  pthread_mutex_destroy(&m_mutex);
}

void PGBusyMutex::lock() {
  if (pthread_mutex_trylock(&m_mutex) == 0) {
    m_held.store(true, std::memory_order_relaxed);
    return;
  }
  // Spins on a plain read of the flag (no write to the shared line while
  // the owner works), and tries the lock only once it looks free.
  for (int i = kBusySpins; i > 0; --i) {
    spinPause();
    if (!m_held.load(std::memory_order_relaxed) && pthread_mutex_trylock(&m_mutex) == 0) {
      m_held.store(true, std::memory_order_relaxed);
      return;
    }
  }
  pthread_mutex_lock(&m_mutex);
  m_held.store(true, std::memory_order_relaxed);
}

bool PGBusyMutex::try_lock() {
  if (pthread_mutex_trylock(&m_mutex) != 0) return false;
  m_held.store(true, std::memory_order_relaxed);
  return true;
}

void PGBusyMutex::unlock() {
  m_held.store(false, std::memory_order_relaxed);
  pthread_mutex_unlock(&m_mutex);
}
