// The Content-Range header as both roads of a ranged download read it: a
// number past 64 bits, or a range that ends before it starts or past its
// length, is no range (toLongLong answers 0 on overflow, which read as a
// length of 0).
#include "network/API/streamcontroller/RangedDownloadRules.h"

#include <gtest/gtest.h>

using RangedDownloadRules::ContentRange;
using RangedDownloadRules::parseContentRange;

namespace {

TEST(RangedDownloadRulesTest, ContentRangeHeaders) {
  struct Case {
    const char *header;
    bool valid;
    qint64 first;
    qint64 total;
  };
  const Case cases[] = {
      {"bytes 0-9/10", true, 0, 10},
      {"bytes 100-199/1000", true, 100, 1000},
      {" BYTES  5-5/6 ", true, 5, 6},
      {"bytes 3-9/*", true, 3, -1},
      {"bytes */42", true, -1, 42},
      {"bytes 9223372036854775806-9223372036854775806/9223372036854775807", true, 9223372036854775806,
       9223372036854775807},
      // Numbers past qint64.
      {"bytes 0-9/99999999999999999999", false, -1, -1},
      {"bytes 99999999999999999999-99999999999999999999/*", false, -1, -1},
      {"bytes */9223372036854775808", false, -1, -1},
      // Ranges no answer can hold.
      {"bytes 9-3/10", false, -1, -1},
      {"bytes 0-10/10", false, -1, -1},
      {"bytes 5-9/0", false, -1, -1},
      // Not a range at all.
      {"", false, -1, -1},
      {"bytes", false, -1, -1},
      {"bytes 0-9", false, -1, -1},
      {"items 0-9/10", false, -1, -1},
      {"bytes -1-9/10", false, -1, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.header);
    const ContentRange r = parseContentRange(QByteArray(c.header));
    EXPECT_EQ(r.valid, c.valid);
    EXPECT_EQ(r.first, c.first);
    EXPECT_EQ(r.total, c.total);
  }
}

}  // namespace
