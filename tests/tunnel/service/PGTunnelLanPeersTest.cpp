// The LAN-scan peer table and what a scan reply does to it, and the
// path-information text's bounds.

#include <gtest/gtest.h>

#include <cstring>

#include "ServiceFixture.h"
#include "tunnel/service/PGTunnelPush.h"

namespace svctest {
namespace {

std::string peers(const PGTunnelLanPeers &t) {
  std::string out;
  for (const auto &s : t.Slots()) {
    if (!s.peer.empty()) out += s.peer + "=" + s.addr + ";";
  }
  return out;
}

TEST(PGTunnelLanPeersTest, UpdateReplacesTheOldestAndPurgesTheUnseen) {
  PGTunnelLanPeers table;
  table.NextGeneration();
  // Seventeen peers within one second: the seventeenth finds no slot.
  for (unsigned i = 0; i < 17; ++i) {
    EXPECT_EQ(table.Update("p" + std::to_string(i), "a", 100), i < 16) << i;
  }
  // The same peer again: only a changed address counts.
  EXPECT_FALSE(table.Update("p3", "a", 100));
  EXPECT_TRUE(table.Update("p3", "b", 101));
  // A second later the oldest slot (the earliest of the oldest) is taken.
  EXPECT_TRUE(table.Update("p16", "a", 101));
  EXPECT_EQ(peers(table).find("p0="), std::string::npos);
  // The next scan lists only p3 and p16: the rest are purged and told.
  table.NextGeneration();
  table.Update("p3", "b", 102);
  table.Update("p16", "a", 102);
  std::vector<std::string> gone;
  table.Purge([&](const std::string &p) { gone.push_back(p); });
  EXPECT_EQ(gone.size(), 14u);
  EXPECT_EQ(peers(table), "p16=a;p3=b;");
}

TEST(PGTunnelLanPeersTest, ScanReplyFillsTheTableWhileLoggedOut) {
  ServiceRig rig;  // no hub: the login is never answered
  ASSERT_EQ(rig.Start(), 1);
  rig.Step();
  ASSERT_FALSE(rig.tunnel->LoggedIn());
  rig.tunnel->PostMsg(kPGMsgLanScanReply, 0, 0, 0, "(pre_DEV2@dom){0:0:0:a000002:9:0}(pre_DEV1@dom){x}(){y}");
  rig.tunnel->MsgLoopStep();
  // Its own id and entries without a name are left out.
  EXPECT_EQ(peers(rig.tunnel->LanPeers()), "pre_DEV2@dom=0:0:0:a000002:9:0;");
  rig.tunnel->PostMsg(kPGMsgLanScanReply, 0, 0, 0, "");
  rig.tunnel->MsgLoopStep();
  EXPECT_EQ(peers(rig.tunnel->LanPeers()), "");
}

TEST(PGTunnelLanPeersTest, PathTextBounds) {
  std::vector<char> rec(kPGTunnelPathRecordSize, 0);
  std::string text;
  EXPECT_TRUE(pgTunnelPathInfoBuild("a(b)", rec.data(), kPGTunnelPathRecordSize, text));
  EXPECT_EQ(text,
            "(a&Ab&B){(Through){0}(Proxy){}(AddrLcl){}(AddrRmt){}(TunnelLcl){}(TunnelRmt){}(PrivateRmt){}}");
  EXPECT_FALSE(pgTunnelPathInfoBuild("a", rec.data(), kPGTunnelPathRecordSize - 1, text));
  EXPECT_FALSE(pgTunnelPathInfoBuild(std::string(700, 'n'), rec.data(), kPGTunnelPathRecordSize, text));
  EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace svctest
