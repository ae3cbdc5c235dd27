// A half-closed client across the impaired wire (TunnelScene's Lossy scene:
// 20 ms round trip, 5 % loss each way, the services as processes): the
// client sends its request and shuts its writing side; the source beside
// the device reads to that end before it answers, as a server that reads
// its whole request does; the client reads every byte of the answer and
// then the end.
//
// CI carries a 4 MiB answer; PG_TUNNEL_HALFCLOSE_MIB sets another (64 for
// the full probe).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "NetTestKit.h"
#include "TunnelScene.h"

namespace {

using pgharness::kNoEnd;
using pgharness::readToEnd;
using pgharness::sendWithin;
using tunnelproc::Scene;
using tunnelproc::SceneKind;

size_t answerSize() {
  const char *mib = std::getenv("PG_TUNNEL_HALFCLOSE_MIB");
  return size_t(mib ? std::strtoul(mib, nullptr, 10) : 4) << 20;
}

// The wire carries about 1 MB/s: a minute and then some per MiB.
int answerGuardMs(size_t bytes) {
  return tunnelproc::kGuardMs + int(bytes >> 20) * 3000;
}

std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::mt19937 rng(seed);
  for (char &c : s) c = char(rng());
  return s;
}

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A TCP socket made inside the namespace (the caller's own for null).
int socketIn(const pgharness::NetnsHost *ns) {
  if (!ns) return socket(AF_INET, SOCK_STREAM, 0);
  pgharness::NetnsHost::Enter enter(*ns);
  return socket(AF_INET, SOCK_STREAM, 0);
}

TEST(PgTunnelHalfCloseNetnsTest, AHalfClosedClientReadsTheWholeAnswerAcrossTheLossyWire) {
  Scene s(SceneKind::Lossy);
  const std::string answer = pattern(answerSize(), 61);
  const int guard = answerGuardMs(answer.size());

  // The source, on the device's loopback.
  const int listenFd = socketIn(s.deviceNs());
  const sockaddr_in at = loopback(s.sourcePort());
  const int on = 1;
  setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ASSERT_EQ(bind(listenFd, reinterpret_cast<const sockaddr *>(&at), sizeof at), 0) << errno;
  ASSERT_EQ(listen(listenFd, 4), 0);
  std::atomic<bool> requestSeen{false}, answered{false};
  std::atomic<int> clientEnd{kNoEnd};
  std::thread source([&] {
    pollfd p{listenFd, POLLIN, 0};
    if (poll(&p, 1, guard) <= 0) return;
    const int c = accept(listenFd, nullptr, nullptr);
    if (c < 0) return;
    std::string request;
    char ch = 0;
    while (request.find('\n') == std::string::npos && recv(c, &ch, 1, 0) == 1) request += ch;
    requestSeen = true;
    clientEnd = readToEnd(c, nullptr, guard);
    answered = clientEnd == 0 && sendWithin(c, answer, guard);
    shutdown(c, SHUT_WR);
    readToEnd(c, nullptr, tunnelproc::kGuardMs);
    close(c);
  });

  ASSERT_EQ(s.startDevice(), "") << s.logs();
  ASSERT_EQ(s.startClient(), "") << s.logs();
  std::string why;
  const std::string local = s.connect(why, s.sourceTarget());
  ASSERT_NE(local, "") << why << "\n" << s.logs();

  const int fd = socketIn(s.clientNs());
  const sockaddr_in to = loopback(uint16_t(std::stoul(local.substr(local.rfind(':') + 1))));
  ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to), 0) << errno;
  ASSERT_TRUE(sendWithin(fd, "GET /answer\n", guard));
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(guard);
  while (!requestSeen && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(requestSeen.load()) << "the request never reached the source";
  shutdown(fd, SHUT_WR);
  std::string got;
  const int end = readToEnd(fd, &got, guard);
  close(fd);
  source.join();
  close(listenFd);

  EXPECT_EQ(clientEnd.load(), 0) << "the source never read the client's end in order";
  EXPECT_TRUE(answered.load());
  EXPECT_EQ(end, 0) << "the answer ended with " << (end == kNoEnd ? "no end" : "an error") << " (" << end
                    << ") after " << got.size() << " bytes";
  ASSERT_EQ(got.size(), answer.size()) << s.logs();
  EXPECT_TRUE(got == answer);
}

}  // namespace
