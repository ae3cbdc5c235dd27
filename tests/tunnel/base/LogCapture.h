#pragma once
// Records the lines the process-wide engine log writes while it lives (every
// level), in a private folder; the log is closed again at the end.

#include <mutex>
#include <string>
#include <vector>

#include "PGLog.h"
#include "TempDir.h"

namespace pgtest {

class LogCapture : public CPGLogProc {
 public:
  LogCapture() {
    pgLogOpen(0xF, m_dir.path().c_str(), "capture", 0, 0);
    pgLogGet()->AddLogProc(this, 1);
    pgLogGet()->SetLogProcMask(this, 0xF);
  }
  ~LogCapture() override {
    pgLogGet()->AddLogProc(this, 0);
    pgLogGet()->Close();
  }
  void OnLog(unsigned, const char *line) override {
    std::lock_guard lock(m_mutex);
    m_lines.push_back(line);
  }
  // How many lines hold text.
  int Count(const std::string &text) {
    std::lock_guard lock(m_mutex);
    int n = 0;
    for (const auto &l : m_lines) n += l.find(text) != std::string::npos;
    return n;
  }

 private:
  TempDir m_dir;
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

}  // namespace pgtest
