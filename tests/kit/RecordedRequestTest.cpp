/*
 * Feeds hand-written bodies straight to parseMultipart, without a server. One table holds bodies
 * that must give no result at all instead of a partial one, and a separate test holds an unusual
 * but valid body.
 */
#include "fakes/RecordedRequest.h"

#include <gtest/gtest.h>

using namespace testkit;

namespace {

// Bodies the server must not mistake for valid multipart data.
struct MalformedCase {
  const char *name;
  QByteArray contentType;
  QByteArray body;
};

class ParseMultipartTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(ParseMultipartTest, RefusesMalformedBody) {
  EXPECT_FALSE(parseMultipart(GetParam().body, GetParam().contentType).has_value());
}

// Two rows are easy to misread. OtherBoundary has a well-formed body, but the header announces "c"
// while the body is split by "b". Truncated has a complete part header and data, and fails because
// "--b--" never comes.
INSTANTIATE_TEST_SUITE_P(
    Malformed, ParseMultipartTest,
    ::testing::Values(MalformedCase{"NoBoundary", "multipart/form-data", "--b\r\n\r\nx\r\n--b--"},
                      MalformedCase{"OtherBoundary", "multipart/form-data; boundary=c",
                                    "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n--b--"},
                      MalformedCase{"NoName", "multipart/form-data; boundary=b",
                                    "--b\r\nContent-Disposition: form-data\r\n\r\nx\r\n--b--"},
                      MalformedCase{"NotFormData", "multipart/form-data; boundary=b",
                                    "--b\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nx\r\n--b--"},
                      MalformedCase{"HeaderWithoutColon", "multipart/form-data; boundary=b",
                                    "--b\r\nContent-Disposition form-data\r\n\r\nx\r\n--b--"},
                      MalformedCase{"Truncated", "multipart/form-data; boundary=b",
                                    "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ParseMultipartTest, ReadsQuotedBoundaryPreambleAndEscapedNames) {
  const auto parts = parseMultipart(
      "preamble\r\n--a b\r\n"
      "Content-Disposition: form-data; name=\"q\\\"n\"; filename=\"\"\r\n\r\n"
      "\r\n--a b--\r\n",
      "multipart/form-data; boundary=\"a b\"");
  // Stops here when there is no result, as the lines below dereference it.
  ASSERT_TRUE(parts.has_value());
  ASSERT_EQ(parts->size(), 1);
  EXPECT_EQ(parts->at(0).name, "q\"n");
  EXPECT_EQ(parts->at(0).fileName, "");  // present, though empty
  // The line break after the blank line belongs to the closing delimiter, so no data is left.
  EXPECT_EQ(parts->at(0).data, "");
}

}  // namespace
