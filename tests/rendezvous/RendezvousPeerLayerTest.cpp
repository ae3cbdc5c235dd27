// The test rendezvous server's login lapse: silence past the time-out drops
// a login; a client heard after the lapse check read its clock (its login
// taken by the dispatch that ran in between) is fresh, on either side of the
// millisecond clock's wrap. The login an engine account file names, as the
// server program takes its accounts.

#include <gtest/gtest.h>

#include "RendezvousPeerLayer.h"

namespace {

using pgrendezvous::pgRendezvousAccountRead;
using pgrendezvous::pgRendezvousLoginLapsed;
using pgrendezvous::pgRendezvousPasswordMatches;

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

TEST(RendezvousPeerLayerTest, AnAccountIsReadFromTheEnginesAccountFileFormOnly) {
  const struct {
    const char *what, *text, *user, *pass;
  } cases[] = {
      {"the engine's account file", "(AccountPass){(User){demo_dev@demo}(Pass){s3cret}(Comment){demo}}",
       "demo_dev@demo", "s3cret"},
      {"no comment", "(AccountPass){(User){a}(Pass){b}}", "a", "b"},
      {"a code account has no password", "(AccountCode){(Domain){demo}(Comment){demo}}", nullptr, nullptr},
      {"no password", "(AccountPass){(User){a}(Comment){c}}", nullptr, nullptr},
      {"an empty password", "(AccountPass){(User){a}(Pass){}}", nullptr, nullptr},
      {"no user", "(AccountPass){(Pass){b}}", nullptr, nullptr},
      {"an empty file", "", nullptr, nullptr},
      {"not the form at all", "user password\n", nullptr, nullptr},
  };
  for (const auto &c : cases) {
    std::string user = "kept", pass = "kept";
    const bool read = pgRendezvousAccountRead(c.text, user, pass);
    EXPECT_EQ(read, c.user != nullptr) << c.what;
    EXPECT_EQ(user, c.user ? c.user : "kept") << c.what;
    EXPECT_EQ(pass, c.pass ? c.pass : "kept") << c.what;
  }
}

// A login's password as it stands, or in the engine's digest form for the
// two session values (the digest worked out apart from the engine: SHA-256
// of each byte plus the server's session byte, xor the client's, in base64).
TEST(RendezvousPeerLayerTest, APasswordMatchesAsItStandsOrInTheDigestFormOfTheseSessions) {
  constexpr uint32_t kServer = 0x5EED0001, kClient = 0x01020304;
  const std::string digest = "BqXGOfWqd7Dx8WdeQIff0LizJMsjpcM34XMemBbnAXA=";
  const struct {
    const char *what;
    std::string password, sent;
    uint32_t server, client;
    bool matches;
  } cases[] = {
      {"as it stands", "s3cret", "s3cret", kServer, kClient, true},
      {"the digest", "s3cret", digest, kServer, kClient, true},
      {"the digest of another client session", "s3cret", digest, kServer, kClient + 1, false},
      {"the digest of another server session", "s3cret", digest, kServer + 2, kClient, false},
      {"the digest of another password", "s3creT", digest, kServer, kClient, false},
      {"another password", "s3cret", "guess", kServer, kClient, false},
      {"nothing sent", "s3cret", "", kServer, kClient, false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(pgRendezvousPasswordMatches(c.password, c.sent, c.server, c.client), c.matches) << c.what;
  }
}

}  // namespace
