// The demo run's servers tell the run's own client from another local user's
// program by the owner of the caller's socket. That answer must hold while
// the machine opens and closes other connections by the hundred (a CI run's
// tests, side by side): a caller that is missed once is refused its event
// stream for good.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "LocalCaller.h"

namespace {

// A connected pair on 127.0.0.1: the client's and the server's ports.
struct Pair {
  int listener = -1, client = -1, served = -1;
  quint16 clientPort = 0, serverPort = 0;
  Pair() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 64) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
      return;
    serverPort = ntohs(addr.sin_port);
    client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client < 0 || ::connect(client, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) return;
    served = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    sockaddr_in mine{};
    len = sizeof mine;
    if (::getsockname(client, reinterpret_cast<sockaddr *>(&mine), &len) == 0)
      clientPort = ntohs(mine.sin_port);
  }
  ~Pair() {
    for (int fd : {served, client, listener})
      if (fd >= 0) ::close(fd);
  }
  bool ok() const { return served >= 0 && clientPort != 0; }
};

TEST(LocalCallerTest, TheOwnerIsFoundEveryTimeWhileOtherConnectionsComeAndGo) {
  Pair caller;
  ASSERT_TRUE(caller.ok());
  // Enough other connections that the kernel's table takes many reads, and
  // threads that open and close more the whole time.
  std::vector<std::unique_ptr<Pair>> idle;
  for (int i = 0; i < 300; ++i) idle.push_back(std::make_unique<Pair>());
  std::atomic<bool> stop{false};
  std::vector<std::thread> churn;
  for (int t = 0; t < 4; ++t)
    churn.emplace_back([&] {
      while (!stop) Pair passing;
    });
  int missed = 0, wrong = 0;
  for (int i = 0; i < 400; ++i) {
    const std::optional<uint> user = demo::loopbackCallerUser(caller.clientPort, caller.serverPort);
    if (!user)
      ++missed;
    else if (*user != demo::processUser())
      ++wrong;
  }
  stop = true;
  for (std::thread &t : churn) t.join();
  EXPECT_EQ(missed, 0);
  EXPECT_EQ(wrong, 0);
}

TEST(LocalCallerTest, NoConnectionNoUser) {
  Pair caller, other;
  ASSERT_TRUE(caller.ok());
  ASSERT_TRUE(other.ok());
  // A client port with another server's port: both exist, the connection does not.
  EXPECT_FALSE(demo::loopbackCallerUser(caller.clientPort, other.serverPort));
  EXPECT_FALSE(demo::loopbackCallerUser(0, caller.serverPort));
  EXPECT_FALSE(demo::loopbackCallerUser(caller.clientPort, 0));
}

}  // namespace
