// Shared pieces of the tunnel-service namespace tests: a service's event
// log and a home folder with its configuration file.
#pragma once

#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../../tunnel/base/TempDir.h"
#include "pgUtil.h"

namespace servicetest {

// The events of one service's callback (a plain C callback: one log per
// callback function).
struct Events {
  std::mutex mutex;
  std::vector<std::pair<unsigned, std::string>> list;
  void Push(unsigned event, const char *param) {
    std::lock_guard lock(mutex);
    list.emplace_back(event, param ? param : "");
  }
  std::string Dump() {
    std::lock_guard lock(mutex);
    std::string out;
    for (const auto &[e, p] : list) out += std::to_string(e) + " " + p + "\n";
    return out;
  }
  unsigned Count(unsigned event, const std::string &param) {
    std::lock_guard lock(mutex);
    unsigned n = 0;
    for (const auto &e : list) n += e.first == event && e.second == param ? 1 : 0;
    return n;
  }
  bool Has(unsigned event, const std::string &param) {
    std::lock_guard lock(mutex);
    for (const auto &e : list) {
      if (e.first == event && e.second == param) return true;
    }
    return false;
  }
};

// One service's home folder with a client-mode configuration logging in to
// the test server at `server` under `serverName`; `extra` is appended inside
// the mode element.
struct Home {
  Home(const PGAddr &server, const char *serverName, const std::string &extra = "") {
    char addr[64];
    EXPECT_TRUE(pgAddrToStr(&server, addr, sizeof addr));
    cfg = dir.file("PPTunnel.cfg");
    std::ofstream(cfg) << "(Home){" << dir.path() << "}(ModeClient){(Node){(SvrAddr){" << addr
                       << "}(CltAddr){127.0.0.1:0}(SvrName){" << serverName
                       << "}}(AccountCode){(Prefix){pre_}(Domain){dom}(Comment){hello}}"
                          "(Utilize){(LanScanEnable){0}}"
                       << extra << "}";
  }
  pgtest::TempDir dir;
  std::string cfg;
};

}  // namespace servicetest
