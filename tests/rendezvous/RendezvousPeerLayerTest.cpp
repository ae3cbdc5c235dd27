// The test rendezvous server's login lapse: silence past the time-out drops
// a login; a client heard after the lapse check read its clock (its login
// taken by the dispatch that ran in between) is fresh, on either side of the
// millisecond clock's wrap.

#include <gtest/gtest.h>

#include "RendezvousPeerLayer.h"

namespace {

using pgrendezvous::pgRendezvousLoginLapsed;

TEST(RendezvousPeerLayerTest, ALoginLapsesOnlyAfterItsSilenceReachesTheTimeout) {
  constexpr uint32_t kTimeout = 90000;
  const struct {
    const char *what;
    uint32_t now, heard;
    bool lapsed;
  } cases[] = {
      {"heard just now", 50000, 50000, false},
      {"silent a little less than the time-out", 139999, 50000, false},
      {"silent exactly the time-out", 140000, 50000, true},
      {"silent longer", 500000, 50000, true},
      {"heard after the clock was read", 50000, 50010, false},
      {"heard after the clock was read, across the wrap", 0xFFFFFFF0u, 5, false},
      {"silent across the wrap, under the time-out", 1000, 0xFFFFFF00u, false},
      {"silent across the wrap, past the time-out", 100000, 0xFFFFFF00u, true},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(pgRendezvousLoginLapsed(c.now, c.heard, kTimeout), c.lapsed) << c.what;
  }
}

}  // namespace
