// The TCP client wrapper against a plain listening socket on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "LogCapture.h"
#include "PGSocket.h"

namespace {

// A listening socket on the loopback address of a family, on a port the
// system chose.
struct Server {
  int fd = -1;
  PGAddr addr{};
  // Uses EXPECT because the ASSERT macros return from the function and cannot be used in a
  // constructor.
  explicit Server(bool v6) {
    fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port stays 0 and bind lets the system choose one; getsockname below reads it
    // back.
    sockaddr_storage ss{};
    socklen_t len;
    if (v6) {
      auto *sa = reinterpret_cast<sockaddr_in6 *>(&ss);
      sa->sin6_family = AF_INET6;
      sa->sin6_addr = in6addr_loopback;
      len = sizeof *sa;
    } else {
      auto *sa = reinterpret_cast<sockaddr_in *>(&ss);
      sa->sin_family = AF_INET;
      sa->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *sa;
    }
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&ss), len), 0);
    EXPECT_EQ(listen(fd, 4), 0);
    EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len), 0);
    if (v6) {
      std::memcpy(addr.ucAddr, &reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_addr, 16);
      addr.usPort = ntohs(reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port);
    } else {
      // An IPv4 address fills the last four of the 16 bytes and leaves the first twelve zero. The
      // port is kept in host order.
      std::memcpy(addr.ucAddr + 12, &reinterpret_cast<sockaddr_in *>(&ss)->sin_addr, 4);
      addr.usPort = ntohs(reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
    }
  }
  ~Server() { close(fd); }
  int Accept() { return accept(fd, nullptr, nullptr); }
};

// Waits (bounded) until the client's descriptor is in the set after a wait.
bool waitFor(CPGSocketConnect &client, bool write) {
  PGEpoll poll;
  pgEpollCreate(&poll);
  PGEpollSet set;
  // The set's kind must agree with the argument position it takes in the wait below: 1 for
  // writing, 0 for reading.
  pgEpollSetInit(&set, write ? 1 : 0, &poll);
  client.FdSet(&set, 0);
  // The time limit turns a connection that never becomes ready into a false result instead of a
  // hanging test.
  const bool ready = pgEpollWait(0, write ? nullptr : &set, write ? &set : nullptr, nullptr, 5000) == 1 &&
                     client.FdIsSet(&set);
  pgEpollClose(&poll);
  return ready;
}

class CPGSocketConnectTest : public ::testing::TestWithParam<bool> {};

TEST_P(CPGSocketConnectTest, ExchangesBytesAndClosesAfterTheServerLeaves) {
  pgtest::LogCapture log;
  Server server(GetParam());
  CPGSocketConnect client;
  // The final 2 is the number of failed receives after which the client closes itself, as the end
  // of this test shows.
  ASSERT_EQ(client.Open("TcpClient", &server.addr, 0, 2), 1);
  EXPECT_EQ(log.Count("SocketConnect::Open, Tag=TcpClient"), 1);
  const int peer = server.Accept();
  ASSERT_GE(peer, 0);
  // A connecting TCP socket turns writable once the handshake is over, so nothing is sent before
  // this.
  ASSERT_TRUE(waitFor(client, true)) << "connected";

  char buf[16] = {};
  EXPECT_EQ(client.Receive(buf, sizeof buf), -1) << "nothing there yet";
  EXPECT_EQ(log.Count("Receive failed"), 0) << "would-block is silent";
  EXPECT_EQ(client.Send("hello", 5), 5);
  ASSERT_EQ(recv(peer, buf, sizeof buf, 0), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  ASSERT_EQ(send(peer, "back", 4, 0), 4);
  ASSERT_TRUE(waitFor(client, false));
  EXPECT_EQ(client.Receive(buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "back");

  // The server shuts down: each receive fails and counts; the limit closes.
  close(peer);
  // The end of the stream also makes a socket readable, so this wait returns although no bytes are
  // coming.
  ASSERT_TRUE(waitFor(client, false));
  // The peer's orderly shutdown is reported as -1, not 0. No system error lies behind it, hence
  // uErr=0 in the log lines counted below. The first failure leaves the client open and the second
  // reaches the limit.
  EXPECT_EQ(client.Receive(buf, sizeof buf), -1);
  EXPECT_TRUE(client.IsOpen());
  EXPECT_EQ(client.Receive(buf, sizeof buf), -1);
  EXPECT_FALSE(client.IsOpen());
  EXPECT_EQ(log.Count("SocketConnect::Receive failed, Tag=TcpClient, uErr=0"), 2);
  EXPECT_EQ(log.Count("SocketConnect::Close, finish, Tag=TcpClient"), 1);
  EXPECT_EQ(client.Send("x", 1), -1);

  // FdSet opens it again.
  PGEpoll poll;
  pgEpollCreate(&poll);
  PGEpollSet set;
  pgEpollSetInit(&set, 0, &poll);
  // No second Open is needed: the address given earlier is kept, and the accept below confirms
  // that a new connection reached the same server.
  EXPECT_GE(client.FdSet(&set, 0), 0);
  EXPECT_TRUE(client.IsOpen());
  pgEpollClose(&poll);
  const int again = server.Accept();
  EXPECT_GE(again, 0);
  close(again);
}

INSTANTIATE_TEST_SUITE_P(Families, CPGSocketConnectTest, ::testing::Values(false, true),
                         [](const auto &info) { return std::string(info.param ? "IPv6" : "IPv4"); });

TEST(CPGSocketConnectOpenTest, RefusesALongTagAndAnEmptyAddress) {
  pgtest::LogCapture log;
  Server server(false);
  CPGSocketConnect client;
  // The tag may have at most 63 characters: 64 fail here, and 63 succeed in the last call, on the
  // same object after three refusals.
  EXPECT_EQ(client.Open(std::string(64, 't').c_str(), &server.addr, 0, 2), 0);
  EXPECT_EQ(client.Open(nullptr, &server.addr, 0, 2), 0);
  const PGAddr empty{};
  EXPECT_EQ(client.Open("Empty", &empty, 0, 2), 0);
  EXPECT_FALSE(client.IsOpen());
  EXPECT_EQ(log.Count("SocketConnect::Open, invalid server addres, Tag=Empty"), 1);
  // With buffer sizes set it still connects.
  EXPECT_EQ(client.Open(std::string(63, 't').c_str(), &server.addr, 65536, 2), 1);
}

}  // namespace
