/*
 * Runs external commands with their output captured, and places commands or threads in network
 * namespaces that a paused child process holds open. Commands start through startProcess: runHere
 * reads the pipe to its end and reaps the child, while spawnHere leaves both to a Spawned.
 * NetnsHost puts nsenter before a command and uses the same two paths; Enter instead switches the
 * calling thread and switches it back. The isolation functions move the test process itself, which
 * works only while it has a single thread.
 */
#include "Netns.h"

#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace pgharness {

namespace {

// Call it before any cleanup, since a close in between may overwrite errno.
std::string errnoText(const char *what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// fork + exec of argv with stdout and stderr on a pipe; the child dies with
// the thread that started it.
pid_t startProcess(const std::vector<std::string> &argv, int &outFd) {
  if (argv.empty()) throw NetnsError("empty command");
  int pipeFd[2];
  // Close-on-exec keeps both ends out of commands that other threads start; the dup2 copies on 1
  // and 2 do not carry the flag and survive the exec.
  if (pipe2(pipeFd, O_CLOEXEC) != 0) throw NetnsError(errnoText("pipe"));
  // The program's path is found before fork: between fork and exec the
  // child may only make system calls (other threads may hold locks).
  std::string path = argv[0];
  // A name with a slash is used as given. If no directory matches, path stays the bare name and
  // execv decides.
  if (path.find('/') == std::string::npos) {
    const char *env = std::getenv("PATH");
    std::istringstream dirs(env ? env : "/usr/sbin:/usr/bin:/sbin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
      // An empty PATH entry means the current directory, so "ip" is then tried as "./ip".
      const std::string candidate = (dir.empty() ? "." : dir) + "/" + argv[0];
      if (access(candidate.c_str(), X_OK) == 0) {
        path = candidate;
        break;
      }
    }
  }
  // The pointers lead into argv's own strings, and the list is built before fork because push_back
  // allocates.
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(pipeFd[0]);
    close(pipeFd[1]);
    throw NetnsError(errnoText("fork"));
  }
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(pipeFd[1], 1);
    dup2(pipeFd[1], 2);
    const int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0) dup2(devNull, 0);
    execv(path.c_str(), args.data());
    // Reached only when execv fails; _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
  // While the parent held this write end, its reads would never see the end of the output.
  close(pipeFd[1]);
  outFd = pipeFd[0];
  return pid;
}

// An exit code is returned as it is and a signal as its negative, so SIGKILL gives -9; a failed
// wait gives -1.
int waitStatus(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

std::vector<std::string> inNetns(const std::string &nsPath, const std::vector<std::string> &argv) {
  // The "--" ends nsenter's options, so dashes in argv reach the command.
  std::vector<std::string> full{"nsenter", "--net=" + nsPath, "--"};
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

// Splits at runs of whitespace and knows no quoting, so one argument cannot contain a blank.
std::vector<std::string> split(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string word;
  while (in >> word) out.push_back(word);
  return out;
}

}  // namespace

// ---- Spawned ----

Spawned::Spawned(Spawned &&other) noexcept
    : m_pid(other.m_pid), m_outFd(other.m_outFd), m_out(std::move(other.m_out)) {
  // The source gives up pid and pipe, so its destructor neither signals the process nor closes the
  // descriptor.
  other.m_pid = -1;
  other.m_outFd = -1;
}

Spawned &Spawned::operator=(Spawned &&other) noexcept {
  if (this != &other) {
    // The process held so far must be ended and reaped before its pid is overwritten.
    stop();
    m_pid = other.m_pid;
    m_outFd = other.m_outFd;
    m_out = std::move(other.m_out);
    other.m_pid = -1;
    other.m_outFd = -1;
  }
  return *this;
}

Spawned::~Spawned() {
  stop(SIGKILL);
}

// Does at most one read of up to 4096 bytes; a timeout leaves the pipe open for the next call.
void Spawned::drain(int timeoutMs) {
  if (m_outFd < 0) return;
  pollfd p{m_outFd, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return;
  char buf[4096];
  const ssize_t n = read(m_outFd, buf, sizeof buf);
  if (n > 0) {
    m_out.append(buf, std::size_t(n));
  } else {
    // End of output or a read error: -1 in m_outFd is what ends the loops in waitFor and stop.
    close(m_outFd);
    m_outFd = -1;
  }
}

bool Spawned::waitFor(const std::string &text, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Searches all output kept so far, so a text split over two reads is found, and one read earlier
  // succeeds at once.
  while (m_out.find(text) == std::string::npos) {
    if (m_outFd < 0 || std::chrono::steady_clock::now() > end) return false;
    drain(50);
  }
  return true;
}

// A second call finds m_pid at -1, sends nothing, and returns status -1 with the kept output.
CmdResult Spawned::stop(int sig) {
  CmdResult r;
  if (m_pid > 0) {
    kill(m_pid, sig);
    // Reads what is left; a process that ignores sig is killed after 5 s.
    const auto hard = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Draining goes on while the process shuts down, because one blocked on a full pipe could not
    // exit.
    while (m_outFd >= 0) {
      drain(200);
      if (std::chrono::steady_clock::now() > hard) {
        kill(m_pid, SIGKILL);
        break;
      }
    }
    r.status = waitStatus(m_pid);
    // Once reaped, the number may be given to another process, so it must not be signalled again.
    m_pid = -1;
  }
  if (m_outFd >= 0) {
    close(m_outFd);
    m_outFd = -1;
  }
  r.out = m_out;
  return r;
}

// ---- Commands ----

CmdResult runHere(const std::vector<std::string> &argv) {
  int fd = -1;
  const pid_t pid = startProcess(argv, fd);
  CmdResult r;
  char buf[4096];
  ssize_t n;
  // Reads to the end before waiting; the other order would deadlock once the output filled the
  // pipe. A background child that keeps stdout open delays the end too.
  while ((n = read(fd, buf, sizeof buf)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    r.out.append(buf, std::size_t(n));
  }
  close(fd);
  r.status = waitStatus(pid);
  return r;
}

Spawned spawnHere(const std::vector<std::string> &argv) {
  int fd = -1;
  const pid_t pid = startProcess(argv, fd);
  return Spawned(pid, fd);
}

// ---- NetnsHost ----

NetnsHost::NetnsHost(std::string name) : m_name(std::move(name)) {
  // Over this pipe the child reports '1' or '0', so the constructor goes on only after unshare has
  // been tried.
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) throw NetnsError(errnoText("pipe"));
  const pid_t pid = fork();
  if (pid < 0) throw NetnsError(errnoText("fork"));
  if (pid == 0) {
    // Only system calls from here: the parent may have other threads.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const char ok = unshare(CLONE_NEWNET) == 0 ? '1' : '0';
    (void)!write(ready[1], &ok, 1);
    if (ok != '1') _exit(1);
    for (;;) pause();
  }
  // Closed before the read, so that a child dying without a report gives n == 0 rather than a
  // hang.
  close(ready[1]);
  char ok = 0;
  const ssize_t n = read(ready[0], &ok, 1);
  close(ready[0]);
  m_pid = pid;
  // The destructor does not run when a constructor throws, so the child is killed and reaped here.
  if (n != 1 || ok != '1') {
    kill(pid, SIGKILL);
    waitStatus(pid);
    m_pid = -1;
    throw NetnsError("cannot create network namespace " + m_name + " (needs root)");
  }
  // A new namespace starts with loopback down. This needs m_pid, from which nsPath is built.
  ip("link set lo up");
}

NetnsHost::~NetnsHost() {
  if (m_pid > 0) {
    kill(m_pid, SIGKILL);
    // Reaping makes the pid disappear before the destructor returns, which callers can check.
    waitStatus(m_pid);
  }
}

// Valid only while the holder lives.
std::string NetnsHost::nsPath() const {
  return "/proc/" + std::to_string(m_pid) + "/ns/net";
}

CmdResult NetnsHost::run(const std::vector<std::string> &argv) const {
  return runHere(inNetns(nsPath(), argv));
}

std::string NetnsHost::must(const std::vector<std::string> &argv) const {
  CmdResult r = run(argv);
  if (r.status != 0) {
    std::string cmd;
    for (const std::string &a : argv) cmd += a + " ";
    throw NetnsError("in " + m_name + ": " + cmd + "failed (" + std::to_string(r.status) + "): " + r.out);
  }
  return r.out;
}

std::string NetnsHost::ip(const std::string &args) const {
  std::vector<std::string> argv{"ip"};
  for (std::string &w : split(args)) argv.push_back(std::move(w));
  return must(argv);
}

// nsenter replaces itself with the command, so the Spawned's pid and signals are the command's
// own.
Spawned NetnsHost::spawn(const std::vector<std::string> &argv) const {
  return spawnHere(inNetns(nsPath(), argv));
}

NetnsHost::Enter::Enter(const NetnsHost &host) {
  // Namespaces belong to threads: thread-self names the caller's, where /proc/self would name the
  // main thread's.
  m_back = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const int target = open(host.nsPath().c_str(), O_RDONLY | O_CLOEXEC);
  if (m_back < 0 || target < 0 || setns(target, CLONE_NEWNET) != 0) {
    const std::string why = errnoText("setns");
    if (target >= 0) close(target);
    if (m_back >= 0) close(m_back);
    m_back = -1;
    throw NetnsError("cannot enter " + host.name() + ": " + why);
  }
  // The thread's membership keeps the namespace, so the descriptor is no longer needed.
  close(target);
}

// Must run on the thread that entered, as setns moves only its caller.
NetnsHost::Enter::~Enter() {
  if (m_back >= 0) {
    setns(m_back, CLONE_NEWNET);
    close(m_back);
  }
}

// ---- Isolation ----

std::vector<std::string> nonLoopbackInterfaces() {
  std::vector<std::string> out;
  struct if_nameindex *list = if_nameindex();
  if (!list) return out;
  // The array ends with an entry whose index is 0.
  for (struct if_nameindex *i = list; i->if_index != 0; ++i) {
    if (std::strcmp(i->if_name, "lo") != 0) out.emplace_back(i->if_name);
  }
  if_freenameindex(list);
  return out;
}

namespace {

// Sets loopback up in the calling thread's namespace. No command is started:
// other threads may already run. Needs no rights when it is up already.
void bringLoopbackUp() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw NetnsError(errnoText("socket"));
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  // The flags are written only when lo is down, since that write needs network administration
  // rights.
  if (ok && !(request.ifr_flags & IFF_UP)) {
    request.ifr_flags = short(request.ifr_flags | IFF_UP);
    ok = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  const std::string why = ok ? std::string() : errnoText("bringing lo up");
  close(fd);
  if (!ok) throw NetnsError(why);
}

// Moves the (single-threaded) process into a new network namespace with only
// its loopback interface up.
void unshareNetwork() {
  // unshare only moves the calling thread; with other threads running the
  // process would straddle two namespaces.
  DIR *tasks = opendir("/proc/self/task");
  // Counts one entry per thread, skipping "." and ".."; an unreadable directory leaves 0, which is
  // refused as well.
  int count = 0;
  if (tasks) {
    while (dirent *e = readdir(tasks)) count += e->d_name[0] != '.';
    closedir(tasks);
  }
  if (count != 1) throw NetnsError("cannot isolate the network: threads are already running");
  if (unshare(CLONE_NEWNET) != 0) throw NetnsError(errnoText("unshare(CLONE_NEWNET) (needs root)"));
  bringLoopbackUp();
}

}  // namespace

void isolateProcessNetwork() {
  // Already in a namespace of loopback alone (a bare "unshare -n" leaves it
  // down): bring it up, or every bind to 127.0.0.1 fails.
  if (nonLoopbackInterfaces().empty()) {
    bringLoopbackUp();
    return;
  }
  unshareNetwork();
  if (!nonLoopbackInterfaces().empty()) throw NetnsError("still sees real interfaces after unshare");
}

void isolateProcessNetworkPrivately() {
  // Set only after success. Without it a second call would move the process again, away from
  // sockets already bound, or throw once threads run.
  static bool done = false;
  if (done) return;
  unshareNetwork();
  if (!nonLoopbackInterfaces().empty()) throw NetnsError("still sees real interfaces after unshare");
  done = true;
}

}  // namespace pgharness
