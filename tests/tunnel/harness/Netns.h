#pragma once
// Network namespaces for multi-host engine tests.
//
// A NetnsHost is one network namespace held open by a small child process
// (fork, unshare(CLONE_NEWNET), pause). Nothing is named under /run/netns,
// so a crashed test leaves nothing behind: the holder dies with the thread
// that made it (PR_SET_PDEATHSIG) and the namespace with its last process.
// Commands run inside with nsenter --net=/proc/<pid>/ns/net, and a thread of
// the test enters it with NetnsHost::Enter (its sockets then live there).
//
// Works as root in the host's namespace and inside scripts/test.sh's
// `unshare -n` sandbox alike. Everything here fails loudly: a namespace
// that cannot be made throws NetnsError, it never skips.
//
// Threading: build and destroy hosts on the test's main thread (the holder
// is tied to the creating thread's life). Run() and Spawn() may be called
// from any thread.

#include <sys/types.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace pgharness {

struct NetnsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The outcome of a finished command.
struct CmdResult {
  int status = -1;  // exit code, or -signal
  std::string out;  // stdout and stderr, interleaved
};

// A background command (tcpdump, tinyproxy); stopped on destruction.
class Spawned {
 public:
  Spawned() = default;
  Spawned(pid_t pid, int outFd) : m_pid(pid), m_outFd(outFd) {}
  Spawned(Spawned &&other) noexcept;
  Spawned &operator=(Spawned &&other) noexcept;
  ~Spawned();
  pid_t pid() const { return m_pid; }
  // Reads output until it contains text or the process ends; false when
  // it ended (or timeoutMs passed) without the text. A readiness wait, not
  // a timing assertion.
  bool waitFor(const std::string &text, int timeoutMs = 10000);
  // Sends sig, reaps the process and returns its exit status and output.
  CmdResult stop(int sig = 15);
  const std::string &output() const { return m_out; }

 private:
  void drain(int timeoutMs);
  pid_t m_pid = -1;
  int m_outFd = -1;
  std::string m_out;
};

class NetnsHost {
 public:
  explicit NetnsHost(std::string name);
  ~NetnsHost();
  NetnsHost(const NetnsHost &) = delete;
  NetnsHost &operator=(const NetnsHost &) = delete;

  const std::string &name() const { return m_name; }
  pid_t holder() const { return m_pid; }
  // "/proc/<pid>/ns/net"
  std::string nsPath() const;

  // Runs argv inside the namespace and waits. Throws NetnsError when the
  // command cannot be started.
  CmdResult run(const std::vector<std::string> &argv) const;
  // The same, but throws NetnsError with the output unless it exits 0.
  std::string must(const std::vector<std::string> &argv) const;
  // "ip" with the arguments, split at blanks; must succeed.
  std::string ip(const std::string &args) const;
  Spawned spawn(const std::vector<std::string> &argv) const;

  // Moves the calling thread into the namespace until the guard ends.
  class Enter {
   public:
    explicit Enter(const NetnsHost &host);
    ~Enter();
    Enter(const Enter &) = delete;
    Enter &operator=(const Enter &) = delete;

   private:
    int m_back = -1;
  };

 private:
  std::string m_name;
  pid_t m_pid = -1;
};

// Runs argv in the caller's namespace.
CmdResult runHere(const std::vector<std::string> &argv);
Spawned spawnHere(const std::vector<std::string> &argv);

// The interfaces of the calling thread's namespace other than loopback.
std::vector<std::string> nonLoopbackInterfaces();

// Guard for tests that start engines: moves the whole process into a fresh
// namespace holding only loopback unless it is in one already, so no engine
// in a test can bind or send on the machine's real interfaces. Throws
// NetnsError when that is impossible (not root, or threads already run).
// Call it first in a test (before any thread starts).
void isolateProcessNetwork();
// The same, but always a namespace of this process's own (once per process),
// even inside a sandbox shared with other test processes: for tests that bind
// fixed ports, which would collide with a test running beside them.
void isolateProcessNetworkPrivately();

}  // namespace pgharness
