// The binary record fields of the peer class: texts cut to leave their zero,
// texts that must fit whole, and host-order words.
#include "tunnel/class/PGPeerRecord.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(PGPeerRecordTest, TextsFillTheirFieldAndLeaveItsZero) {
  const struct {
    const char *text;
    std::size_t room;
    std::string field;  // the field's bytes after the put
    bool whole;         // putTextWhole takes it
  } cases[] = {
      {"abc", 8, std::string("abc\0\0\0\0\0", 8), true},
      {"abcdefg", 8, "abcdefg" + std::string(1, '\0'), true},
      {"abcdefgh", 8, "abcdefg" + std::string(1, '\0'), false},
      {"abcdefghijk", 4, "abc" + std::string(1, '\0'), false},
      {"", 4, std::string(4, '\0'), true},
      {nullptr, 4, std::string(4, '\0'), true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    std::vector<std::uint8_t> cut(c.room + 1, 0), whole(c.room + 1, 0);
    cut.back() = whole.back() = 0xee;  // the byte after the field
    pgpeer::putText(cut.data(), c.room, c.text);
    EXPECT_EQ(std::string(cut.begin(), cut.end() - 1), c.field);
    EXPECT_EQ(cut.back(), 0xee);
    if (c.text) {
      std::vector<std::uint8_t> byView(c.room, 0);
      pgpeer::putText(byView.data(), c.room, std::string_view(c.text));
      EXPECT_EQ(std::string(byView.begin(), byView.end()), c.field);
    }
    EXPECT_EQ(pgpeer::putTextWhole(whole.data(), c.room, c.text), c.whole);
    EXPECT_EQ(std::string(whole.begin(), whole.end() - 1), c.whole ? c.field : std::string(c.room, '\0'));
    EXPECT_EQ(whole.back(), 0xee);
  }
}

TEST(PGPeerRecordTest, WordsAreInHostOrderAtAnyOffset) {
  std::uint8_t rec[9] = {};
  pgpeer::putWord(rec + 1, 0x11223344u);
  const std::uint32_t v = 0x11223344u;
  EXPECT_EQ(std::memcmp(rec + 1, &v, 4), 0);
  EXPECT_EQ(pgpeer::getWord(rec + 1), 0x11223344u);
  EXPECT_EQ(rec[0], 0);
  EXPECT_EQ(rec[5], 0);
}

}  // namespace
