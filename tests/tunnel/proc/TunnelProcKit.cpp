/*
 * Drives outside programs for the tunnel tests through pipes, config files and shell pipelines.
 * ChildProcess owns the pid and the parent's two pipe ends; the runner, rendezvous and nginx
 * wrappers build an argument list or a config, start through it, and block in their constructors
 * until the program is ready. Runner then trades one command line for one answer line and stores
 * the event lines that come in between, so call and waitEvent share one output stream and one
 * event list. The fetch helpers leave the transfer to bash and curl and sort the mixed output back
 * into results.
 */
#include "TunnelProcKit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "PGMbed.h"

// POSIX leaves this declaration to the program; start copies the list so that a child inherits the
// test's environment.
extern char **environ;

#ifndef PG_TUNNEL_RUNNER
#error "PG_TUNNEL_RUNNER names the runner program"
#endif
#ifndef PG_RENDEZVOUS_SERVER
#error "PG_RENDEZVOUS_SERVER names the rendezvous server program"
#endif

namespace tunnelproc {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as "wait for ever"; with 0 it still looks
// once at what is already there.
int remainingMs(Clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left > 0 ? int(left) : 0;
}

// A file that cannot be opened gives an empty string, so callers can put the result into an error
// message without a check.
std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Runs fn on a thread inside ns (sockets made there live there).
template <typename Fn>
auto inside(const pgharness::NetnsHost *ns, Fn fn) {
  // The result is made before the thread runs, so fn's return type must be default-constructible.
  decltype(fn()) result{};
  std::thread t([&] {
    if (ns) {
      pgharness::NetnsHost::Enter enter(*ns);
      result = fn();
    } else {
      result = fn();
    }
  });
  // fn and result are held by reference, so the thread has to end before this frame does. Entering
  // the namespace on a separate thread leaves the caller's own namespace alone.
  t.join();
  return result;
}

}  // namespace

// ---- ChildProcess ----

ChildProcess::~ChildProcess() {
  // SIGKILL cannot be caught or ignored, so the unbounded wait inside stop comes to an end.
  stop(SIGKILL);
}

void ChildProcess::start(const std::vector<std::string> &argv, const pgharness::NetnsHost *ns,
                         const std::string &errPath, const std::vector<std::string> &env) {
  // A child from an earlier start is killed and reaped first; otherwise its pid and pipe ends
  // would be overwritten and lost.
  stop(SIGKILL);
  // Everything the child needs is prepared here: after fork it makes only
  // system calls (the test has other threads).
  std::vector<char *> args;
  // These pointers borrow the caller's strings, which stay alive until start returns; the forked
  // child has its own copy of the memory.
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envText;
  for (char **e = environ; *e; ++e) envText.emplace_back(*e);
  for (const std::string &e : env) envText.push_back(e);
  std::vector<char *> envp;
  // Pointers are taken only once envText is complete, since a growing vector moves its strings and
  // would leave them dangling.
  for (const std::string &e : envText) envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);
  const int nsFd = ns ? open(ns->nsPath().c_str(), O_RDONLY | O_CLOEXEC) : -1;
  // Append mode keeps the text of earlier runs when the same object is started again with the same
  // file.
  const int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  int in[2], out[2];
  if ((ns && nsFd < 0) || errFd < 0 || pipe2(in, O_CLOEXEC) != 0) {
    throw pgharness::NetnsError("cannot prepare " + argv[0] + ": " + std::strerror(errno));
  }
  if (pipe2(out, O_CLOEXEC) != 0) throw pgharness::NetnsError("pipe: " + std::string(std::strerror(errno)));
  const pid_t pid = fork();
  if (pid < 0) throw pgharness::NetnsError("fork: " + std::string(std::strerror(errno)));
  if (pid == 0) {
    // Linux ties this signal to the thread that forked, not to the whole process, so the thread
    // that calls start has to outlive the child.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The child cannot throw to the test, so a failed step shows as an exit status: 126 when the
    // namespace cannot be joined, 127 when the program cannot be executed.
    if (nsFd >= 0 && setns(nsFd, CLONE_NEWNET) != 0) _exit(126);
    // All the descriptors were opened close-on-exec, and dup2 clears that flag on the copy, so of
    // these only 0, 1 and 2 reach the new program.
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(errFd, 2);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  // The parent drops the child's ends. If it kept out[1] open, reading would never report the end
  // of output after the child had gone.
  if (nsFd >= 0) close(nsFd);
  close(errFd);
  close(in[0]);
  close(out[1]);
  m_pid = pid;
  m_in = in[1];
  m_out = out[0];
  // Unread text of a previous process must not be taken for output of the new one.
  m_buf.clear();
}

bool ChildProcess::writeLine(const std::string &line) {
  if (m_in < 0) return false;
  // A runner that died must not take the test with it.
  signal(SIGPIPE, SIG_IGN);
  // The newline goes out in the same buffer as the text. A pipe may accept only part of it, so the
  // loop continues from done; with SIGPIPE ignored, a closed reader shows as a failed write and
  // returns false.
  const std::string text = line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(m_in, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += std::size_t(n);
  }
  return true;
}

// The deadline is fixed once, so a line that arrives in pieces does not renew the timeout. The
// buffer is searched before the pipe: if one read brings "event 5 x\nok\n", this call returns
// "event 5 x" and the next returns "ok" without polling, even with a timeout of 0.
bool ChildProcess::readLine(std::string &line, int timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const std::size_t nl = m_buf.find('\n');
    if (nl != std::string::npos) {
      line = m_buf.substr(0, nl);
      m_buf.erase(0, nl + 1);
      return true;
    }
    if (m_out < 0) return false;
    pollfd p{m_out, POLLIN, 0};
    const int r = poll(&p, 1, remainingMs(end));
    if (r < 0 && errno == EINTR) continue;
    // On a timeout the unfinished line stays in m_buf, and a later call completes it.
    if (r <= 0) return false;
    char buf[4096];
    const ssize_t n = ::read(m_out, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of output or a read error closes the pipe for good. The next pass then returns false,
    // and a last piece of text without a newline is not handed out.
    if (n <= 0) {
      close(m_out);
      m_out = -1;
      continue;
    }
    m_buf.append(buf, std::size_t(n));
  }
}

// May be called again, or with no child: status stays 0 and the result is 0. Otherwise an exit
// with 127 gives 127 and a death by SIGKILL gives -9. The wait has no time limit, so sig has to be
// one that ends the child.
int ChildProcess::stop(int sig) {
  if (m_in >= 0) close(m_in);
  m_in = -1;
  int status = 0;
  if (m_pid > 0) {
    ::kill(m_pid, sig);
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
  }
  if (m_out >= 0) close(m_out);
  m_out = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// ---- Runner ----

Runner::Runner(std::string name, const pgharness::NetnsHost *ns, const std::string &home, bool log,
               std::string program)
    : m_name(std::move(name)), m_ns(ns), m_home(home), m_log(log), m_program(std::move(program)) {
  // If launch throws, ~Runner does not run, but the finished member m_proc is destroyed and kills
  // the child.
  launch();
}

Runner::~Runner() {
  if (m_proc.running()) {
    // A clean stop first, so the service leaves the server as it should.
    m_proc.writeLine("quit");
    std::string line;
    // Events and other lines may come before the answer and are skipped. The 10 seconds apply to
    // each line, and the end of output also leaves the loop.
    while (m_proc.readLine(line, 10000)) {
      if (line.rfind("ok", 0) == 0) break;
    }
  }
  // Ends the process if it did not obey and reaps it in either case.
  m_proc.stop(SIGKILL);
}

// Starting through m_proc replaces a process that still runs. Events already collected stay in
// m_events, so a test that restarts the runner and waits for a fresh event calls clearEvents
// first.
void Runner::launch() {
  std::vector<std::string> argv{m_program.empty() ? std::string(PG_TUNNEL_RUNNER) : m_program};
  if (m_log) argv.push_back("--log");
  m_proc.start(argv, m_ns, m_home + "/runner.log", {"HOME=" + m_home});
  std::string line;
  // The first line has to be exactly "ready"; reading it here keeps it out of the answers that
  // call looks for.
  if (!m_proc.readLine(line, kGuardMs) || line != "ready") {
    throw pgharness::NetnsError(m_name + ": the runner did not start: " + line);
  }
}

void Runner::kill() {
  m_proc.stop(SIGKILL);
}

// "event 12 some text" is stored as {12, "some text"}: the number starts at index 6 and the text
// after the next blank. "event 7" gets an empty text, and lines of another kind are dropped.
void Runner::noteLine(const std::string &line) {
  if (line.rfind("event ", 0) != 0) return;
  const std::size_t sp = line.find(' ', 6);
  const unsigned event = unsigned(std::strtoul(line.c_str() + 6, nullptr, 10));
  m_events.emplace_back(event, sp == std::string::npos ? std::string() : line.substr(sp + 1));
}

// Answers carry no identifier and are matched to commands by order alone, so one command is under
// way at a time. Events read while waiting are kept for hasEvent and waitEvent.
std::string Runner::call(const std::string &line, int guardMs) {
  if (!m_proc.writeLine(line)) return "lost";
  const auto end = Clock::now() + std::chrono::milliseconds(guardMs);
  std::string out;
  while (m_proc.readLine(out, remainingMs(end))) {
    if (out.rfind("ok", 0) == 0 || out.rfind("err", 0) == 0) return out;
    noteLine(out);
  }
  return "lost";
}

bool Runner::ok(const std::string &line, std::string *rest) {
  const std::string answer = call(line);
  if (answer.rfind("ok", 0) != 0) {
    if (rest) *rest = answer;
    return false;
  }
  // Skips "ok" and its blank: "ok 16" gives "16", a bare "ok" gives an empty text. On failure
  // above, rest receives the whole answer instead.
  if (rest) *rest = answer.size() > 3 ? answer.substr(3) : std::string();
  return true;
}

// The text is a substring match, so an empty text matches every event with that number.
bool Runner::hasEvent(unsigned event, const std::string &text) const {
  for (const auto &e : m_events) {
    if (e.first == event && e.second.find(text) != std::string::npos) return true;
  }
  return false;
}

// Stored events are checked before each read, so one that arrived during an earlier call counts. A
// match is not removed: waiting again for the same event returns at once until clearEvents.
bool Runner::waitEvent(unsigned event, const std::string &text, int guardMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(guardMs);
  std::string out;
  while (!hasEvent(event, text)) {
    if (!m_proc.readLine(out, remainingMs(end))) return false;
    noteLine(out);
  }
  return true;
}

std::string Runner::log() const {
  return readFile(m_home + "/runner.log");
}

// ---- RendezvousProc ----

RendezvousProc::RendezvousProc(const RendezvousOptions &o, const pgharness::NetnsHost *ns) {
  std::vector<std::string> argv{PG_RENDEZVOUS_SERVER,
                                "--bind",
                                o.bind,
                                "--timeout",
                                std::to_string(o.timeoutSec),
                                "--peer",
                                o.name,
                                "--expire",
                                std::to_string(o.expire),
                                "--session",
                                o.session.empty() ? std::string() : o.session};
  // Options left at their empty or zero value are not passed, which leaves the choice to the
  // server program.
  if (!o.param.empty()) argv.insert(argv.end(), {"--param", o.param});
  if (o.loginTimeout) argv.insert(argv.end(), {"--login-timeout", std::to_string(o.loginTimeout)});
  if (o.relay) argv.push_back("--relay");
  if (!o.natProbes.empty()) argv.insert(argv.end(), {"--nat", o.natProbes});
  if (o.fwd) argv.push_back("--fwd");
  if (o.inNamespace) argv.push_back("--netns");
  m_proc.start(argv, ns, m_dir.file("server.log"));
  std::string line;
  // "listening" ends the start-up, so a "relay" line has to come before it; without one both relay
  // addresses stay empty. End of output or a silent guard period falls through to the exception.
  while (m_proc.readLine(line, kGuardMs)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "relay") {
      words >> m_relayTcp >> m_relayHttp;
    } else if (kind == "listening") {
      words >> m_addr;
      return;
    }
  }
  throw pgharness::NetnsError("the rendezvous server did not start: " + readFile(m_dir.file("server.log")));
}

RendezvousProc::~RendezvousProc() {
  m_proc.stop(SIGTERM);
}

// ---- NginxProc ----

NginxProc::NginxProc(const pgharness::NetnsHost *ns, uint16_t port) {
  // Settled before anything else because both the config text and the readiness check need the
  // number.
  m_port = port ? port : freePort(ns);
  const std::string d = m_dir.path();
  mkdir(root().c_str(), 0755);
  // Without daemon and master process, nginx stays the very process that was forked, so stop
  // signals and reaps the server itself. The temporary stream closes at the end of this statement,
  // so the config is complete before nginx reads it.
  std::ofstream(m_dir.file("nginx.conf"))
      << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << d << "/nginx.pid;\n"
      << "error_log " << d << "/error.log info;\nevents { worker_connections 256; }\nhttp {\n"
      << "  log_format probe '$request_uri|$http_range|$status|$body_bytes_sent';\n"
      << "  access_log " << d << "/access.log probe;\n"
      << "  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d << "/proxy;\n"
      << "  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d << "/uwsgi;\n"
      << "  scgi_temp_path " << d << "/scgi;\n  default_type application/octet-stream;\n"
      << "  sendfile on;\n  server {\n    listen 127.0.0.1:" << m_port << ";\n    server_name localhost;\n"
      << "    root " << root() << ";\n  }\n}\n";
  m_proc.start({"/usr/sbin/nginx", "-p", d, "-c", m_dir.file("nginx.conf")}, ns, m_dir.file("stderr.log"));
  // nginx announces nothing on its output, so readiness is probed by connecting.
  if (!waitListening(ns, m_port)) {
    throw pgharness::NetnsError("nginx did not start: " + readFile(m_dir.file("error.log")));
  }
}

NginxProc::~NginxProc() {
  m_proc.stop(SIGTERM);
}

std::string NginxProc::accessLog() const {
  return readFile(m_dir.file("access.log"));
}

// ---- files, ports and fetches ----

std::string writeRandomFile(const std::string &path, uint64_t size, uint32_t seed) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // xorshift would stay at zero for ever if it started there. The 32-bit seed changes only the low
  // half, so the constant's high half keeps x non-zero for every seed.
  uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
  std::vector<uint64_t> block(1 << 16);
  uint64_t left = size;
  while (left > 0) {
    for (uint64_t &v : block) {
      // xorshift64*: fast, and every run of the same seed writes the same file.
      x ^= x >> 12;
      x ^= x << 25;
      x ^= x >> 27;
      v = x * 0x2545F4914F6CDD1Dull;
    }
    // A block is 65536 words of 8 bytes, 524288 bytes, and only the last write is cut. A size of
    // 600000 is written as 524288 and then 75712.
    const uint64_t n = std::min<uint64_t>(left, block.size() * sizeof(uint64_t));
    out.write(reinterpret_cast<const char *>(block.data()), std::streamsize(n));
    left -= n;
  }
  // Flushes the stream before the file is read back for its digest.
  out.close();
  return sha256File(path);
}

// Hashes up to length bytes from offset, or fewer if the file ends first; the default length means
// "to the end". A file that cannot be opened gives the digest of no bytes, not an error.
std::string sha256File(const std::string &path, uint64_t offset, uint64_t length) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(std::streamoff(offset));
  PGSha256 sha;
  // The 0 selects SHA-256 rather than SHA-224.
  mbedtls_sha256_starts_ret(sha.get(), 0);
  std::vector<char> buf(1 << 20);
  uint64_t left = length;
  while (left > 0 && in) {
    in.read(buf.data(), std::streamsize(std::min<uint64_t>(left, buf.size())));
    // The last read usually comes up short and sets the stream's fail state, so the count, not the
    // state, tells what to hash.
    const std::streamsize n = in.gcount();
    if (n <= 0) break;
    mbedtls_sha256_update_ret(sha.get(), reinterpret_cast<const uint8_t *>(buf.data()), std::size_t(n));
    left -= uint64_t(n);
  }
  unsigned char digest[32];
  mbedtls_sha256_finish_ret(sha.get(), digest);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : digest) {
    // High half first: 0xa7 becomes "a7". Lower case matches what sha256sum prints, so digests
    // from both sources compare as plain strings.
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  return hex;
}

Fetch fetch(const pgharness::NetnsHost *ns, const std::string &url, const std::string &range,
            int maxSeconds) {
  // curl writes the body to sha256sum and its status and size to stderr's
  // neighbour: one line "<status> <bytes>" after the digest.
  std::string cmd = "set -o pipefail; curl -sS --max-time " + std::to_string(maxSeconds) +
                    " -w '%{http_code} %{size_download}\\n' -o >(sha256sum >&2) ";
  if (!range.empty()) cmd += "-r " + range + " ";
  // Single quotes keep characters such as & and ? from the shell, so the url itself must not
  // contain a single quote.
  cmd += "'" + url + "'";
  const std::vector<std::string> argv{"bash", "-c", cmd + " 2>&1; wait"};
  const pgharness::CmdResult r = ns ? ns->run(argv) : pgharness::runHere(argv);
  Fetch f;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string a, b;
    words >> a >> b;
    // Lines are told apart by shape, as their order is not fixed: 64 characters and "-" is
    // sha256sum reading its input, "206 1000" is status and size, and anything else, such as a
    // curl message, is error text. curl prints 000 when it got no response, which gives status 0.
    if (b == "-" && a.size() == 64) {
      f.sha256 = a;
    } else if (a.size() == 3 && !b.empty() && std::isdigit(static_cast<unsigned char>(a[0]))) {
      f.status = std::atoi(a.c_str());
      f.bytes = std::strtoull(b.c_str(), nullptr, 10);
    } else if (!line.empty()) {
      f.error += line + "\n";
    }
  }
  if (r.status != 0) f.error += "curl exit " + std::to_string(r.status);
  return f;
}

std::vector<Fetch> fetchMany(const pgharness::NetnsHost *ns, const std::vector<std::string> &urls,
                             const std::vector<std::string> &ranges, int maxSeconds) {
  // Every curl runs in the background; each of its lines carries its index:
  // "<i> <status> <bytes>" from curl, "<i> <digest> -" from sha256sum.
  std::string cmd;
  // Each url becomes one background subshell. A ranges list shorter than urls, or an empty entry,
  // fetches the whole body.
  for (std::size_t i = 0; i < urls.size(); ++i) {
    const std::string n = std::to_string(i);
    cmd += "(curl -sS --max-time " + std::to_string(maxSeconds) +
           " -w '%{http_code} %{size_download}\\n' -o >(sha256sum | sed 's/^/" + n + " /' >&2) " +
           (i < ranges.size() && !ranges[i].empty() ? "-r " + ranges[i] + " " : std::string()) + "'" +
           urls[i] + "' 2>&1 | sed 's/^/" + n + " /'; wait) 2>&1 &\n";
  }
  // Holds the outer shell until all jobs have ended, so the output is complete when it is parsed.
  cmd += "wait\n";
  const pgharness::CmdResult r = ns ? ns->run({"bash", "-c", cmd}) : pgharness::runHere({"bash", "-c", cmd});
  std::vector<Fetch> out(urls.size());
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::size_t i = 0;
    std::string a, b;
    // Jobs interleave their lines, so the leading index picks the result: "2 200 1024" sets status
    // 200 and 1024 bytes in out[2]. Lines without a usable index are skipped.
    if (!(words >> i) || i >= out.size()) continue;
    words >> a >> b;
    Fetch &f = out[i];
    if (b == "-" && a.size() == 64) {
      f.sha256 = a;
    } else if (a.size() == 3 && !b.empty() && std::isdigit(static_cast<unsigned char>(a[0]))) {
      f.status = std::atoi(a.c_str());
      f.bytes = std::strtoull(b.c_str(), nullptr, 10);
    } else if (!line.empty()) {
      f.error += line + "\n";
    }
  }
  return out;
}

// Binding to port 0 lets the kernel choose, and getsockname reveals the choice. The socket is
// closed again so that the real server can bind; the port is not reserved. 0 means failure.
uint16_t freePort(const pgharness::NetnsHost *ns) {
  return inside(ns, [] {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0) {
      port = ntohs(a.sin_port);
    }
    if (fd >= 0) close(fd);
    return port;
  });
}

bool waitListening(const pgharness::NetnsHost *ns, uint16_t port, int guardMs) {
  return inside(ns, [&] {
    const auto end = Clock::now() + std::chrono::milliseconds(guardMs);
    while (Clock::now() < end) {
      // Every try uses a new socket, because one whose connect failed is not portably reusable. A
      // successful try is a real connection that the server sees open and close.
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const bool up = fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
      if (fd >= 0) close(fd);
      if (up) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  });
}

// ---- Home ----

Home::Home(const HomeOptions &o) {
  std::ostringstream text;
  // The relay list sits beside the mode section, as the service reads it.
  if (!o.relayTcp.empty()) text << "(RelayList){(Relay0){(Type){0}(Addr){" << o.relayTcp << "}}}";
  text << "(Home){" << m_dir.path() << "}(ModeClient){"
       << "(Base){(MaxSess){64}(MaxTunnel){16}(MaxHttp){0}(ConnectTimeout){" << o.connectTimeout
       << "}(SessBufSize){" << o.sessBufSize << "}}"
       << "(Node){(SvrAddr){" << o.server << "}(CltAddr){" << o.bind << ":0}(SvrName){" << o.serverName
       << "}(Digest){1}" << o.node << "}(AccountCode){(Prefix){pre_}(Domain){dom}(Comment){e2e}}"
       << "(Log){(Level0){1}(Level1){1}(Level2){1}(Level3){" << (o.logDetail ? 1 : 0) << "}}"
       << "(Utilize){(DirectTunnelAccept){" << (o.accept ? 1 : 0)
       << "}(DirectTunnelEnable){1}(LanScanEnable){0}(LanScanLabel){pgTunnel}}";
  if (!o.svrFilter.empty()) text << "(SvrFilter){(Item){" << o.svrFilter << "}}";
  text << o.extra << "}";
  // The temporary stream closes with this statement, so the cfg is on disk before a runner can be
  // started on it.
  std::ofstream(cfg()) << text.str();
}

}  // namespace tunnelproc
