/*
 * Turns one command line into calls on a table of tunnel entry points, and their outcome into one
 * answer line. Execute splits the line, picks a branch by the first word and checks the argument
 * count before a helper indexes the words. Helpers parse numeric words first, so a malformed one
 * reaches no entry point, then copy results out of zeroed local buffers. A nonzero return code
 * becomes an "err" answer. The object remembers between commands whether a start succeeded, and
 * stop and quit rely on that.
 */
#include "TunnelRunnerCmd.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

namespace tunnelrunner {

namespace {

// An answer field: "-" when empty, blanks replaced so the line splits again.
std::string field(const char *text, std::size_t width) {
  // The scan is bounded by the buffer's width, so text that fills its buffer without a terminator
  // is not read past the end.
  std::string out(text, strnlen(text, width));
  if (out.empty()) return "-";
  for (char &c : out) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') c = '_';
  }
  return out;
}

std::string err(int code) {
  return "err " + std::to_string(code);
}

std::string bad(const std::string &why) {
  return "err bad " + why;
}

// A decimal word; false when it is not one.
bool number(const std::string &word, unsigned &out) {
  // Ten characters are enough for 4294967295, the largest value accepted. The length test also
  // rejects the empty word, which strtoul would read as 0 with nothing left over.
  if (word.empty() || word.size() > 10) return false;
  char *end = nullptr;
  const unsigned long v = std::strtoul(word.c_str(), &end, 10);
  // Trailing characters fail the word, so "12x" is refused rather than read as 12. Where unsigned
  // long has 64 bits, the second test catches ten-digit words that are too large, such as
  // 4294967296.
  if (*end != '\0' || v > 0xFFFFFFFFul) return false;
  out = unsigned(v);
  return true;
}

}  // namespace

std::string systemInfo(const std::string &devId) {
  return "(DevID){" + devId + "}(MacAddr){}(CpuMHz){0}(MemSize){0}(BrwVer){}(OSVer){}(OSSpk){}(OSType){IOS}";
}

std::vector<std::string> splitWords(const std::string &line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string word;
  while (in >> word) out.push_back(word == "-" ? std::string() : word);
  return out;
}

std::string RunnerCmd::Execute(const std::string &line, bool &done) {
  const std::vector<std::string> w = splitWords(line);
  if (w.empty()) return bad("empty");
  const std::string &cmd = w[0];
  // Counts the arguments without the command word: "add" with its five arguments gives six words.
  // The helpers index w without further checks, so each arity here must cover the highest index
  // its helper uses.
  auto arity = [&](std::size_t n) { return w.size() == n + 1; };
  if (cmd == "start") return arity(2) ? start(w) : bad("arguments");
  if (cmd == "status") {
    int status = -1;
    const int rc = m_api.statusGet(0, &status);
    return rc == 0 ? "ok " + std::to_string(status) : err(rc);
  }
  if (cmd == "waitstatus") return arity(2) ? waitStatus(w) : bad("arguments");
  if (cmd == "auth") {
    if (!arity(2)) return bad("arguments");
    const int rc = m_api.peerAuthSet(w[1].c_str(), w[2].c_str());
    return rc == 0 ? "ok" : err(rc);
  }
  if (cmd == "add") return arity(5) ? add(w) : bad("arguments");
  if (cmd == "query") return arity(4) ? query(w) : bad("arguments");
  if (cmd == "lclquery") return arity(1) ? localQuery(w) : bad("arguments");
  if (cmd == "lcldelete") {
    if (!arity(1)) return bad("arguments");
    const int rc = m_api.connectLocalDelete("", w[1].c_str());
    return rc == 0 ? "ok" : err(rc);
  }
  if (cmd == "delete") return arity(4) ? remove(w) : bad("arguments");
  if (cmd == "peerinfo") return arity(1) ? peerInfo(w) : bad("arguments");
  if (cmd == "self") {
    char self[PG_TUNNEL_TEXT_BUF] = {};
    const int rc = m_api.selfGet(self);
    return rc == 0 ? "ok " + field(self, sizeof self) : err(rc);
  }
  if (cmd == "control") {
    unsigned control = 0;
    if (!arity(2) || !number(w[1], control)) return bad("arguments");
    const int rc = m_api.control(control, w[2].c_str());
    return rc == 0 ? "ok" : err(rc);
  }
  if (cmd == "stop" || cmd == "quit") {
    // Stopping without a successful start makes no engine call and still answers "ok", so stop may
    // be repeated and quit may follow it.
    if (m_started) m_api.stop();
    m_started = false;
    done = cmd == "quit";
    return "ok";
  }
  return bad("command");
}

std::string RunnerCmd::start(const std::vector<std::string> &w) {
  // The glue's order: callback, start, then version and comment.
  if (m_events) m_api.callbackSet(m_events);
  const std::string info = systemInfo(w[2]);
  const int rc = m_api.start(w[1].c_str(), info.c_str(), nullptr, m_log);
  if (rc != 0) return err(rc);
  // Set only on success. A refused start leaves the flag as it was, so a service started earlier
  // is still stopped by a later stop or quit.
  m_started = true;
  char version[PG_TUNNEL_TEXT_BUF] = {}, comment[PG_TUNNEL_TEXT_BUF] = {};
  m_api.versionGet(version);
  m_api.commentGet(comment);
  return "ok " + field(version, sizeof version);
}

std::string RunnerCmd::waitStatus(const std::vector<std::string> &w) {
  unsigned want = 0, ms = 0;
  if (!number(w[1], want) || !number(w[2], ms)) return bad("arguments");
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  int status = -1;
  for (;;) {
    // Polls before looking at the clock, so a wait of 0 ms still checks once. A failing status
    // call does not end the wait; its code is reported only if the time runs out.
    const int rc = m_api.statusGet(0, &status);
    if (rc == 0 && status == int(want)) return "ok";
    if (std::chrono::steady_clock::now() >= end) return "err -12 " + std::to_string(rc == 0 ? status : rc);
    // The pause can overrun the deadline by about one step: with 50 ms, polls fall near 0, 20, 40
    // and 60 ms, and the last one answers the timeout.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string RunnerCmd::add(const std::vector<std::string> &w) {
  unsigned type = 0, encrypt = 0;
  if (!number(w[2], type) || !number(w[3], encrypt)) return bad("arguments");
  char out[PG_TUNNEL_TEXT_BUF] = {};
  const int rc = m_api.connectAdd("", w[1].c_str(), type, encrypt, w[4].c_str(), w[5].c_str(), out);
  return rc == 0 ? "ok " + field(out, sizeof out) : err(rc);
}

std::string RunnerCmd::query(const std::vector<std::string> &w) {
  unsigned type = 0;
  if (!number(w[2], type)) return bad("arguments");
  char client[64] = {};
  // The buffer carries the client address in and is read back for the answer. Copying at most 63
  // characters into 64 zeroed bytes keeps the terminator; longer addresses are cut.
  std::strncpy(client, w[4].c_str(), sizeof client - 1);
  const int rc = m_api.connectQuery(w[1].c_str(), type, 0, w[3].c_str(), client);
  return rc == 0 ? "ok " + field(client, sizeof client) : err(rc);
}

std::string RunnerCmd::localQuery(const std::vector<std::string> &w) {
  PGTunnelCnntInfo info{};
  const int rc = m_api.connectLocalQuery(w[1].c_str(), &info);
  if (rc != 0) return err(rc);
  // An empty field is written as "-", so the answer keeps five words after "ok" and a reader can
  // pick them by position.
  return "ok " + field(info.peerid, sizeof info.peerid) + " " + std::to_string(info.type) + " " +
         std::to_string(info.encrypt) + " " + field(info.listenaddr, sizeof info.listenaddr) + " " +
         field(info.clientaddr, sizeof info.clientaddr);
}

std::string RunnerCmd::remove(const std::vector<std::string> &w) {
  unsigned type = 0;
  if (!number(w[2], type)) return bad("arguments");
  const int rc = m_api.connectDelete("", w[1].c_str(), type, 0, w[3].c_str(), w[4].c_str());
  return rc == 0 ? "ok" : err(rc);
}

std::string RunnerCmd::peerInfo(const std::vector<std::string> &w) {
  PGTunnelPeerInfo info{};
  const int rc = m_api.peerInfoGet(w[1].c_str(), &info);
  if (rc != 0) return err(rc);
  return "ok " + field(info.peerid, sizeof info.peerid) + " " + std::to_string(info.type) + " " +
         field(info.addrlocal, sizeof info.addrlocal) + " " + field(info.addrremote, sizeof info.addrremote) +
         " " + field(info.tunnellocal, sizeof info.tunnellocal) + " " +
         field(info.tunnelremote, sizeof info.tunnelremote) + " " +
         field(info.privremote, sizeof info.privremote);
}

}  // namespace tunnelrunner
