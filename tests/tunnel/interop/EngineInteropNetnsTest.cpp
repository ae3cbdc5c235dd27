// This engine against the engine as it was at a pinned commit (the build
// before the session layer was cut into parts; its runner is built from
// this repository's history by pinned-engine.sh, a test fixture of its
// own). Old device with new client and new device with old client, on
// loopback, across a LAN and between two cone routers: the logins, the
// connection entry and a file fetched through the forwarded port byte-exact
// (requests go one way, the file the other), then 8 connections at once.
//
// CI fetches 8 MiB; PG_TUNNEL_E2E_BIG=1 fetches 256 MiB.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "TunnelScene.h"

namespace {

using tunnelproc::Fetch;
using tunnelproc::Scene;
using tunnelproc::SceneKind;

enum class Pairing { OldDeviceNewClient, NewDeviceOldClient };

uint64_t sampleSize() {
  const char *v = std::getenv("PG_TUNNEL_E2E_BIG");
  return v && *v && *v != '0' ? uint64_t(256) << 20 : uint64_t(8) << 20;
}

class EngineInteropNetnsTest : public ::testing::TestWithParam<std::tuple<SceneKind, Pairing>> {};

TEST_P(EngineInteropNetnsTest, OldAndNewEnginesCarryAFileByteExact) {
  const auto [kind, pairing] = GetParam();
  const std::string old = PG_PINNED_RUNNER;
  tunnelproc::ScenePrograms programs;
  (pairing == Pairing::OldDeviceNewClient ? programs.device : programs.client) = old;
  Scene s(kind, programs);
  const uint64_t size = sampleSize();
  const std::string sha = s.putFile("big.bin", size, 56);
  ASSERT_EQ(s.startDevice(), "") << s.logs();
  ASSERT_EQ(s.startClient(), "") << s.logs();
  std::string why;
  const std::string local = s.connect(why);
  ASSERT_FALSE(local.empty()) << why << s.logs();

  const Fetch whole = tunnelproc::fetch(s.clientNs(), "http://" + local + "/big.bin");
  EXPECT_EQ(whole.status, 200) << whole.error << s.logs();
  EXPECT_EQ(whole.bytes, size);
  EXPECT_EQ(whole.sha256, sha);

  constexpr unsigned kConnections = 8;
  const uint64_t part = size / kConnections;
  std::vector<std::string> urls(kConnections, "http://" + local + "/big.bin"), ranges;
  for (unsigned i = 0; i < kConnections; ++i)
    ranges.push_back(std::to_string(part * i) + "-" + std::to_string(part * (i + 1) - 1));
  const std::vector<Fetch> got = tunnelproc::fetchMany(s.clientNs(), urls, ranges);
  ASSERT_EQ(got.size(), kConnections);
  for (unsigned i = 0; i < kConnections; ++i) {
    SCOPED_TRACE("connection " + std::to_string(i));
    EXPECT_EQ(got[i].status, 206) << got[i].error;
    EXPECT_EQ(got[i].sha256, tunnelproc::sha256File(s.filePath("big.bin"), part * i, part));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, EngineInteropNetnsTest,
    ::testing::Combine(::testing::Values(SceneKind::Loopback, SceneKind::Lan, SceneKind::ConeCone),
                       ::testing::Values(Pairing::OldDeviceNewClient, Pairing::NewDeviceOldClient)),
    [](const ::testing::TestParamInfo<std::tuple<SceneKind, Pairing>> &info) {
      return std::string(tunnelproc::sceneName(std::get<0>(info.param))) +
             (std::get<1>(info.param) == Pairing::OldDeviceNewClient ? "_OldDeviceNewClient"
                                                                     : "_NewDeviceOldClient");
    });

}  // namespace
