// Name lookup through the system resolver against a small DNS server of the
// test's own, inside a private network and mount namespace: the resolver
// configuration there names only 127.0.0.1, so no query leaves the namespace.
#include "CPGAsyncDomain.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Answers A queries for "multi.pg.test" with four addresses, and NXDOMAIN
// for every other name; AAAA queries get an empty answer.
class TinyDns {
 public:
  bool start() {
    m_fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return false;
    m_thread = std::thread([this] { serve(); });
    return true;
  }
  ~TinyDns() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_fd >= 0) close(m_fd);
  }

 private:
  void serve() {
    while (!m_stop) {
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      std::uint8_t q[512];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = recvfrom(m_fd, q, sizeof q, 0, reinterpret_cast<sockaddr *>(&from), &len);
      if (n < 12) continue;
      std::vector<std::uint8_t> r = answer(q, std::size_t(n));
      if (!r.empty()) sendto(m_fd, r.data(), r.size(), 0, reinterpret_cast<sockaddr *>(&from), len);
    }
  }
  static std::vector<std::uint8_t> answer(const std::uint8_t *q, std::size_t n) {
    std::size_t pos = 12;
    std::string name;
    while (pos < n && q[pos] != 0) {
      std::size_t l = q[pos];
      if (pos + 1 + l > n) return {};
      if (!name.empty()) name += '.';
      name.append(reinterpret_cast<const char *>(q + pos + 1), l);
      pos += 1 + l;
    }
    if (pos + 5 > n) return {};
    pos += 1;
    unsigned qtype = q[pos] << 8 | q[pos + 1];
    pos += 4;
    std::vector<std::uint8_t> r(q, q + pos);  // header and question
    r[2] = 0x81;                              // response, recursion desired
    r[3] = 0x80;                              // recursion available
    r[6] = r[7] = r[8] = r[9] = r[10] = r[11] = 0;
    bool known = name == "multi.pg.test";
    if (!known) {
      r[3] |= 3;  // NXDOMAIN
      return r;
    }
    if (qtype != 1) return r;
    const std::uint8_t addrs[4][4] = {{10, 99, 0, 1}, {10, 99, 0, 2}, {10, 99, 0, 3}, {10, 99, 0, 4}};
    r[7] = 4;
    for (auto &a : addrs) {
      const std::uint8_t rr[] = {0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, a[0], a[1], a[2], a[3]};
      r.insert(r.end(), rr, rr + sizeof rr);
    }
    return r;
  }
  int m_fd = -1;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

TEST(CPGAsyncDomainNetnsTest, ResolvesFromALocalServerInsideANamespace) {
  if (geteuid() != 0) FAIL() << "needs root to create namespaces";
  std::string why;
  std::string conf = "/tmp/pg-resolv-" + std::to_string(getpid());
  std::ofstream(conf) << "nameserver 127.0.0.1\noptions timeout:1 attempts:2\n";

  std::thread t([&] {
    // Namespaces are per thread: everything this thread starts (the DNS
    // thread, the lookup threads, the ip command) lives in them, and they go
    // away with the last of those threads.
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
      why = std::string("unshare: ") + std::strerror(errno);
      return;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
      why = std::string("bind mount of the resolver configuration: ") + std::strerror(errno);
      return;
    }
    if (std::system("ip link set lo up") != 0) {
      why = "cannot bring loopback up";
      return;
    }
    TinyDns dns;
    if (!dns.start()) {
      why = "cannot bind 127.0.0.1:53";
      return;
    }
    why.clear();

    CPGAsyncDomain domain;
    PGAddr out[8];
    unsigned flag = 0;
    unsigned n = domain.ToAddr("multi.pg.test:8000", 0, out, 8, &flag, 5000, 1);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(flag, 1u);
    std::set<std::string> got;
    for (unsigned i = 0; i < n; ++i) {
      char text[32];
      inet_ntop(AF_INET, out[i].ucAddr + 12, text, sizeof text);
      got.insert(text + std::string(":") + std::to_string(out[i].usPort));
    }
    EXPECT_EQ(
        got, (std::set<std::string>{"10.99.0.1:8000", "10.99.0.2:8000", "10.99.0.3:8000", "10.99.0.4:8000"}));
    EXPECT_EQ(domain.ToAddr("missing.pg.test", 0, out, 8, &flag, 5000, 1), 0u);
  });
  t.join();
  std::remove(conf.c_str());
  EXPECT_EQ(why, "") << "the namespace could not be set up";
}

}  // namespace
