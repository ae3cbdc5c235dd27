#pragma once
// Processes of the tunnel's end-to-end runs: the service runner
// (pg_tunnel_runner, one tunnel service per process with its own home
// folder), the test rendezvous server program and a private nginx, each
// started inside a network namespace of the harness (or the caller's own,
// already isolated one), plus the curl fetches that check what came through
// a forwarded port.
//
// Every child dies with the test (PR_SET_PDEATHSIG) and is killed when its
// object goes. Waits are readiness guards that only stop a broken run;
// nothing here asserts on time.
//
// Threading: use each object from one thread.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "../base/TempDir.h"
#include "Netns.h"

namespace tunnelproc {

// The guard of every wait on another process (a broken run, never a
// timing assertion).
inline constexpr int kGuardMs = 60000;

// A child process with its standard input and output on pipes; standard
// error goes to a file.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  // argv[0] is the program's path. ns: the namespace to run in (null: the
  // caller's). env: extra "NAME=value" entries. Throws NetnsError when it
  // cannot be started.
  void start(const std::vector<std::string> &argv, const pgharness::NetnsHost *ns, const std::string &errPath,
             const std::vector<std::string> &env = {});
  bool writeLine(const std::string &line);
  // The next line of output (without its newline); false at the end of the
  // output or after timeoutMs.
  bool readLine(std::string &line, int timeoutMs);
  // Sends sig and reaps the child; its exit status (or -signal).
  int stop(int sig);
  bool running() const { return m_pid > 0; }
  pid_t pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
  int m_in = -1, m_out = -1;
  std::string m_buf;
};

// One tunnel service in a runner process.
class Runner {
 public:
  // name: for messages; the home folder and its cfg are the caller's.
  // program: another build of the runner (an older engine), or empty for
  // this build's.
  Runner(std::string name, const pgharness::NetnsHost *ns, const std::string &home, bool log = true,
         std::string program = {});
  ~Runner();

  // Sends one command line; the answer line ("ok ..." or "err ..."), or
  // "lost" when the runner ended or did not answer within the guard.
  std::string call(const std::string &line, int guardMs = kGuardMs);
  // True when the answer to line begins with "ok"; rest gets what follows.
  bool ok(const std::string &line, std::string *rest = nullptr);
  // Reads output until an event with that number whose parameter contains
  // text arrives (or one seen before matches).
  bool waitEvent(unsigned event, const std::string &text, int guardMs = kGuardMs);
  bool hasEvent(unsigned event, const std::string &text) const;
  const std::vector<std::pair<unsigned, std::string>> &events() const { return m_events; }
  void clearEvents() { m_events.clear(); }
  // SIGKILL: the process ends without stopping its service.
  void kill();
  // (Re)starts the process (after kill, or the first time).
  void launch();
  // The engine log lines written so far.
  std::string log() const;
  const std::string &name() const { return m_name; }
  // The runner process (for its CPU time), or -1.
  pid_t pid() const { return m_proc.pid(); }

 private:
  void noteLine(const std::string &line);

  std::string m_name;
  const pgharness::NetnsHost *m_ns;
  std::string m_home;
  bool m_log;
  std::string m_program;
  ChildProcess m_proc;
  std::vector<std::pair<unsigned, std::string>> m_events;
};

// The test rendezvous server program with its session endpoint (L5) and,
// when asked, its TCP and HTTP relay layer, its NAT services and its
// forwarding coordination.
struct RendezvousOptions {
  std::string bind = "127.0.0.1";
  std::string name = "SVR@test";
  unsigned expire = 10;
  // Seconds of silence after which the server drops a login; 0: three
  // keep-alive intervals.
  unsigned loginTimeout = 0;
  std::string session;  // the login reply's session value
  std::string param;    // the login reply's parameter text
  bool relay = false;
  // The NAT services with these probe hosts ("ip,ip"), and the forwarding
  // coordination.
  std::string natProbes;
  bool fwd = false;
  bool inNamespace = false;
  unsigned timeoutSec = 600;
};

class RendezvousProc {
 public:
  RendezvousProc(const RendezvousOptions &options, const pgharness::NetnsHost *ns);
  ~RendezvousProc();
  const std::string &addr() const { return m_addr; }
  const std::string &relayTcp() const { return m_relayTcp; }
  const std::string &relayHttp() const { return m_relayHttp; }

 private:
  pgtest::TempDir m_dir;
  ChildProcess m_proc;
  std::string m_addr, m_relayTcp, m_relayHttp;
};

// A private nginx bound to 127.0.0.1:port in its namespace, serving a
// document root of its own (pid, logs and temporary files in its folder).
class NginxProc {
 public:
  // port 0: a free port of the namespace.
  NginxProc(const pgharness::NetnsHost *ns, uint16_t port = 0);
  ~NginxProc();
  uint16_t port() const { return m_port; }
  std::string root() const { return m_dir.file("root"); }
  // The access log: "uri|range|status|bytes" per request.
  std::string accessLog() const;

 private:
  pgtest::TempDir m_dir;
  ChildProcess m_proc;
  uint16_t m_port = 0;
};

// A file of pseudo-random bytes (seeded) and its sha256 in hex.
std::string writeRandomFile(const std::string &path, uint64_t size, uint32_t seed);
std::string sha256File(const std::string &path, uint64_t offset = 0, uint64_t length = UINT64_MAX);

// What curl fetched from url inside ns: the HTTP status, the byte count and
// the sha256 of the body. range: "a-b" or empty.
struct Fetch {
  int status = 0;
  uint64_t bytes = 0;
  std::string sha256;
  std::string error;
};
Fetch fetch(const pgharness::NetnsHost *ns, const std::string &url, const std::string &range = {},
            int maxSeconds = 120);
// The same for many fetches at once, all started together (one curl each);
// the results in the order of urls. ranges: empty, or one per url.
std::vector<Fetch> fetchMany(const pgharness::NetnsHost *ns, const std::vector<std::string> &urls,
                             const std::vector<std::string> &ranges = {}, int maxSeconds = 120);

// A free TCP port on 127.0.0.1 of ns.
uint16_t freePort(const pgharness::NetnsHost *ns);
// True once 127.0.0.1:port accepts in ns (within the guard).
bool waitListening(const pgharness::NetnsHost *ns, uint16_t port, int guardMs = kGuardMs);

// A service home: the folder with its cfg "PPTunnel.cfg".
struct HomeOptions {
  std::string server;  // the rendezvous server's address
  std::string bind = "127.0.0.1";
  std::string serverName = "SVR@test";
  bool accept = false;           // serve direct tunnels (the device side)
  std::string svrFilter;         // the one filter item ("127.0.0.1:80") or empty
  std::string relayTcp;          // a TCP relay address, or empty
  std::string extra;             // more of the mode section
  std::string node;              // more of the node section ("(InitWnd){128}")
  unsigned sessBufSize = 512;    // Base.SessBufSize: the session ring in blocks
  unsigned connectTimeout = 30;  // Base.ConnectTimeout in seconds (the service takes 10 at least)
  bool logDetail = false;        // the log's level 3 too (the service's session events)
};
class Home {
 public:
  explicit Home(const HomeOptions &options);
  const std::string &path() const { return m_dir.path(); }
  std::string cfg() const { return m_dir.file("PPTunnel.cfg"); }

 private:
  pgtest::TempDir m_dir;
};

}  // namespace tunnelproc
