#pragma once
// The remote log pull, both sides. On the source node it keeps the pull
// options the server pushed (which peer names may pull, and from which
// folder), one session per pulling peer, a buffer of the latest 256 engine
// log lines, and streams lines and file chunks to the puller as multicasts
// (method 32) on the puller's peer object. On the requesting node it builds
// the commands (method 30) and turns the source's replies and data into
// texts for the application, writing fetched files under its local folder.
//
// Safety: the source serves only regular files directly inside the engine's
// log folder (an option's folder must lie inside it too): names with a path
// separator, "." or "..", and symbolic links are refused. It serves only peers
// that an option names and that the peer class has authorised. The requester
// writes only plain file names under its own folder, and only chunks of a
// file it asked that same peer for, within the size the peer announced.
//
// Threading: OnLog runs on whatever thread writes the engine log and takes
// the line mutex; everything else runs under the node's lock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "IPGClass.h"
#include "PGLog.h"

class CPGPeerLogPull final : public CPGLogProc {
 public:
  enum Cmd : unsigned int { kLevelSet = 0, kStop = 1, kLocal = 2, kList = 3, kGet = 4, kStopFile = 5 };
  enum Data : unsigned int { kMsg = 0, kLine = 1, kChunk = 2, kEnd = 3 };
  static constexpr unsigned int kMethodData = 32;
  static constexpr unsigned int kLinesMax = 256;
  static constexpr unsigned int kBufSize = 4096;

  // authorised: whether the peer class lets the peer in (null: every peer).
  CPGPeerLogPull(IPGClassProc *proc, CPGLog *log, std::function<bool(unsigned int)> authorised = {});
  ~CPGPeerLogPull() override;
  CPGPeerLogPull(const CPGPeerLogPull &) = delete;
  CPGPeerLogPull &operator=(const CPGPeerLogPull &) = delete;

  // ---- Requester ----
  // The command body for type and OML text: 0 or a request result.
  unsigned int CmdBuild(unsigned int peer, unsigned int type, const char *text, uint8_t *body,
                        unsigned int *size);
  unsigned int ReplyParse(unsigned int peer, unsigned int type, const uint8_t *body, unsigned int size,
                          char *text, unsigned int *textSize);
  unsigned int DataRecv(unsigned int peer, unsigned int type, const uint8_t *body, unsigned int size,
                        char *text, unsigned int *textSize, unsigned int *report);

  // ---- Source ----
  // item 6 add or change, 7 remove.
  void RecvOptionPush(unsigned int item, const char *text);
  unsigned int RecvCmd(unsigned int peer, unsigned int type, const uint8_t *body, unsigned int size,
                       uint8_t *reply, unsigned int *replySize);
  void OnLog(unsigned level, const char *line) override;
  void TimerProc();
  void SendResult(unsigned int peer, unsigned int mcast, unsigned int success);

  // Told when a peer object gains a source session (action 1) or loses it
  // (0); the peer class marks the object while it pulls.
  void SetFlagHook(std::function<void(unsigned int peer, unsigned int action)> hook) {
    m_setFlag = std::move(hook);
  }

  unsigned int SessionCount() const { return unsigned(m_sessions.size()); }
  unsigned int LevelMask() const { return m_levelMask; }
  unsigned int LineCount();

 private:
  struct Option {
    unsigned int id = 0, match = 0, expiry = 0;
    std::string pattern, dir;
  };
  struct Session {
    unsigned int optionId = 0, peer = 0, flags = 0;
    std::string peerName;
    unsigned int logMCast = 0, logPrio = 4, levelMask = 0, inFlight = 0, nextSeq = 0;
    unsigned int fileMCast = 0, filePrio = 4, fileSize = 0, filePos = 0, fileInFlight = 0;
    std::string fileName, filePath;
  };
  struct Line {
    unsigned int seq = 0, level = 0;
    std::string text;
  };

  static bool matches(const Option &o, const std::string &name);
  std::string peerName(unsigned int peer);
  const Option *optionFor(const std::string &name) const;
  const Option *optionById(unsigned int id) const;
  Session *lookup(unsigned int peer, bool create);
  void sessionDelete(std::list<Session>::iterator it);
  void dropIfIdle(Session *s);
  void levelMaskUpdate();
  // The served folder for an option (empty when unavailable); result code in *err.
  std::string servedDir(const Option *o, unsigned int *err);
  std::string localPath(const std::string &file, unsigned int peer);
  bool wanted(unsigned int peer, const std::string &file) const;
  void wantedDrop(unsigned int peer, const std::string *file);
  void sendNextLine(Session &s);
  // 1 when the file send ended.
  int fileSend(Session &s);
  void fileStop(Session &s);

  IPGClassProc *m_proc;
  CPGLog *m_log;
  std::function<bool(unsigned int)> m_authorised;
  std::function<void(unsigned int, unsigned int)> m_setFlag;
  unsigned int m_fileInterval = 3, m_lastFileReport = 0;
  std::string m_localDir;
  std::vector<Option> m_options;
  unsigned int m_lastOptionCheck = 0;
  std::list<Session> m_sessions;
  unsigned int m_levelMask = 0;
  bool m_clearPending = false;
  std::atomic<bool> m_active{false};  // a session exists (read by OnLog)
  std::mutex m_lineMutex;
  std::list<Line> m_lines;
  unsigned int m_nextSeq = 0, m_lowSeq = 0;
  std::vector<uint8_t> m_buf;
  // Files this node asked for (serving peer, name); the oldest goes first.
  static constexpr unsigned int kWantedMax = 64;
  std::vector<std::pair<unsigned int, std::string>> m_wanted;
};

// A plain file name: non-empty, no path separator, not "." or "..".
bool pgLogPullNameIsPlain(const std::string &name);
