#pragma once
// The fixture of the end-to-end tests that log nodes in at the test
// rendezvous server.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "Netns.h"
#include "PGLog.h"
#include "RendezvousPeerLayer.h"
#include "RendezvousServer.h"
#include "RendezvousTestKit.h"

namespace enginetest {

// The test rendezvous server with its server peer on ip4(1), in the
// process's private network namespace; with RV_LOG set the engine's log goes
// to stderr. A fixture of whole nodes starts it in SetUp with its peer
// layer's settings (ASSERT_NO_FATAL_FAILURE(startServer(...))) and drops its
// nodes before this TearDown stops the server.
class PeerServerTest : public ::testing::Test {
 protected:
  void startServer(const pgrendezvous::PeerLayerConfig &config) {
    pgharness::isolateProcessNetwork();
    if (getenv("RV_LOG")) {
      pgLogOpen(0xff, nullptr, nullptr, 0, 0);
      pgLogCallbackAdd([](unsigned, const char *line) { fprintf(stderr, "%s\n", line); });
    }
    pgrendezvous::RendezvousConfig rc;
    rc.bind4 = rendezvoustest::ip4(1);
    rc.timeoutSec = 120;
    layer = std::make_unique<pgrendezvous::RendezvousPeerLayer>(config);
    server = std::make_unique<pgrendezvous::RendezvousServer>(rc);
    ASSERT_TRUE(server->AddLayer(layer.get(), {}));
    ASSERT_TRUE(server->Start());
  }
  void TearDown() override {
    if (server) server->Stop();
  }

  std::unique_ptr<pgrendezvous::RendezvousPeerLayer> layer;
  std::unique_ptr<pgrendezvous::RendezvousServer> server;
};

}  // namespace enginetest
