// The first forwarded port: a "client" and a "device" tunnel service on
// whole engine nodes, in one process, log in to the test rendezvous server
// in the process's private network namespace on loopback. The client adds a
// connection to an echo server on the device's side; bytes written into the
// client's local port come back through the tunnel byte-exact, both ways at
// once, over several connections one after another.
//
// The amount is 4 MiB by default; PG_TUNNEL_FORWARD_MIB sets another. The
// services and the engines run in real time; every wait has a guard that
// only stops a broken run.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "ForwardTestKit.h"

namespace {

using namespace forwardtest;
class CPGTunnelForwardNetnsTest : public ForwardFixture {
 protected:
  static size_t Size() {
    const char *mib = std::getenv("PG_TUNNEL_FORWARD_MIB");
    return (mib ? std::strtoul(mib, nullptr, 10) : 4) << 20;
  }
};

TEST_F(CPGTunnelForwardNetnsTest, RequestsAndAnswersThroughTheLocalPortAreByteExact) {
  EchoServer echo;
  const uint16_t port = Forward(echo);
  ASSERT_NE(port, 0);
  const std::string first = pattern(Size(), 1);
  const std::string got = lockstep(port, first, 64 << 10);
  ASSERT_EQ(got.size(), first.size()) << EventDump();
  EXPECT_TRUE(got == first) << "first difference at " << firstDifference(got, first);
  EXPECT_EQ(echo.Accepted(), 1u);

  // Closed and opened again: a new session carries the next connection.
  const std::string second = pattern(size_t(300) << 10, 2);
  const std::string back = lockstep(port, second, 16 << 10);
  EXPECT_TRUE(back == second) << back.size() << " bytes, first difference at "
                              << firstDifference(back, second);
  EXPECT_EQ(echo.Accepted(), 2u);
}

// Both directions at full speed, so the receiving ends fall behind and the
// file class's flow control and pause buffers carry the stream; receives
// into a pause buffer gather several data blocks at once, and every one of
// them must arrive as it was sent.
TEST_F(CPGTunnelForwardNetnsTest, AFullDuplexStreamIsByteExact) {
  EchoServer echo;
  const uint16_t port = Forward(echo);
  ASSERT_NE(port, 0);
  const std::string first = pattern(Size(), 3);
  const std::string got = roundTrip(port, first);
  ASSERT_EQ(got.size(), first.size());
  EXPECT_TRUE(got == first) << "first difference at " << firstDifference(got, first);
}

}  // namespace
