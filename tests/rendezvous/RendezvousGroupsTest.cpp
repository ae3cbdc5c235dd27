// The test server peer's groups without sessions: the replies and updates a
// reference server owes for joins, leaves, notices, dropped objects and
// ended sessions, and what it ignores.

#include "RendezvousGroups.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pgUtil.h"

namespace {

using pgrendezvous::GroupSend;
using pgrendezvous::RendezvousGroups;

// "sock:object:method:names", the names read from a reply or an update.
std::string describe(const GroupSend &s) {
  std::string out =
      std::to_string(s.sockId) + ":" + std::to_string(s.object) + ":" + std::to_string(s.method);
  const std::vector<uint8_t> &b = s.body;
  if (b.size() < 16) return out + ":short";
  unsigned off = 16, count = 1;
  if (s.method == 1) count = (unsigned(b[0]) << 8) | b[1];
  if (s.method == 2) out += b[0] ? ":+" : ":-";
  for (unsigned i = 0; i < count; ++i) {
    if (s.method == 1) off += 4;
    unsigned used = 0, len = 0;
    const char *t = off < b.size() ? pgStrFieldRead(&b[off], unsigned(b.size() - off), &used, &len) : nullptr;
    if (!t) return out + ":bad";
    out += ":" + std::string(t, len);
    off += used;
  }
  return out;
}

std::vector<std::string> describe(const std::vector<GroupSend> &v) {
  std::vector<std::string> out;
  for (const GroupSend &s : v) out.push_back(describe(s));
  return out;
}

std::vector<uint8_t> request(uint8_t action) {
  std::vector<uint8_t> r(16, 0);
  r[0] = action;
  return r;
}

TEST(RendezvousGroupsTest, JoinsLeavesNoticesAndEndedSessions) {
  RendezvousGroups groups({"room", "hall"});
  const uint32_t room = groups.Handle("room");
  EXPECT_EQ(room, RendezvousGroups::kFirstHandle);
  EXPECT_EQ(groups.Handle("hall"), room + 1);
  EXPECT_EQ(groups.Handle("other"), 0u);
  EXPECT_TRUE(groups.Serves(room));
  EXPECT_FALSE(groups.Serves(1));

  const auto join = request(1), leave = request(0);
  // Sessions 1, 2, 3 know the group under their handles 11, 12, 13.
  for (unsigned s : {1u, 2u, 3u}) EXPECT_TRUE(groups.Synced(s, room, 10 + s).empty());
  struct Step {
    unsigned sock;
    const char *user;
    unsigned method;
    std::vector<uint8_t> body;
    std::vector<std::string> sends;
  };
  std::vector<uint8_t> notice(16 + 12, 0);
  notice.resize(16 + pgStrFieldWrite(notice.data() + 16, 12, "bob"));
  const std::vector<Step> steps = {
      {1, "alpha", 0, join, {"1:11:1:alpha"}},
      {2, "beta", 0, join, {"2:12:1:alpha:beta", "1:11:2:+:beta"}},
      {2, "beta", 0, join, {"2:12:1:alpha:beta"}},  // again: the list only
      {3, "", 0, join, {}},                         // not logged in
      {3, "gamma", 0, {1, 0, 0}, {}},               // short
      {3, "gamma", 3, notice, {}},                  // a notice from no member
      {1, "alpha", 3, notice, {"2:12:3:bob"}},      // passed on to the others
      {3, "gamma", 0, join, {"3:13:1:alpha:beta:gamma", "1:11:2:+:gamma", "2:12:2:+:gamma"}},
      {1, "alpha", 0, leave, {"2:12:2:-:alpha", "3:13:2:-:alpha"}},
      {1, "alpha", 0, leave, {}},
      {1, "alpha", 7, join, {}},  // another method
  };
  for (const Step &s : steps) {
    EXPECT_EQ(
        describe(groups.Message(s.sock, s.user, room, s.method, s.body.data(), unsigned(s.body.size()))),
        s.sends)
        << s.sock << " " << s.method;
  }
  EXPECT_EQ(groups.Members("room"), (std::vector<std::string>{"beta", "gamma"}));
  // An unknown group, or a session that never synced the group: nothing.
  EXPECT_TRUE(groups.Message(2, "beta", room + 5, 0, join.data(), 16).empty());
  EXPECT_TRUE(groups.Message(9, "zed", room, 0, join.data(), 16).empty());
  // gamma drops the object; beta's session ends.
  EXPECT_EQ(describe(groups.Synced(3, room, 0)), (std::vector<std::string>{"2:12:2:-:gamma"}));
  EXPECT_TRUE(groups.Gone(2).empty());
  EXPECT_TRUE(groups.Members("room").empty());
  EXPECT_EQ(groups.Joins(), 3u);
}

}  // namespace
