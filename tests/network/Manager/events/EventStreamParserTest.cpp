// Server-sent-events framing and the event records decoded from it.
#include "network/Manager/events/EventStreamParser.h"
#include "network/Manager/events/MessagePushInfo.h"

#include <gtest/gtest.h>
#include <QJsonDocument>

namespace {

// One row of the framing table: the raw bytes and the texts expected from every feed taken
// together, in order. PrintTo makes a failing row show its name instead of a dump of its bytes.
struct FramingCase {
  const char *name;
  QByteArray stream;
  QStringList events;
  friend void PrintTo(const FramingCase &c, std::ostream *os) { *os << c.name; }
};

class EventStreamParserTest : public ::testing::TestWithParam<FramingCase> {};

// Each case is fed whole, split at every byte, and one byte at a time.
TEST_P(EventStreamParserTest, SameEventsHoweverTheBytesAreSplit) {
  const FramingCase &c = GetParam();
  {
    // A parser keeps unfinished input between feeds, so each way of cutting the stream needs a new
    // one.
    EventStreamParser parser;
    EXPECT_EQ(parser.feed(c.stream), c.events) << "whole";
  }
  // Starting at 1 and stopping before the size keeps both pieces non-empty. The 8 bytes of "data:
  // x\n" are cut at 1 to 7. Among the cuts are those between a CR and its LF, inside the byte
  // order mark and inside a multi-byte character.
  for (qsizetype at = 1; at < c.stream.size(); ++at) {
    EventStreamParser parser;
    QStringList got = parser.feed(QByteArrayView(c.stream).first(at));
    got += parser.feed(QByteArrayView(c.stream).sliced(at));
    EXPECT_EQ(got, c.events) << "split at " << at;
  }
  EventStreamParser parser;
  QStringList got;
  // The view points at the loop variable, which changes on the next turn, so this passes only if
  // the parser copies the bytes it still needs.
  for (char byte : c.stream) got += parser.feed(QByteArrayView(&byte, 1));
  EXPECT_EQ(got, c.events) << "byte by byte";
}

// A blank line ends an event, and one space after the colon is removed. So "data:  1}" keeps its
// second space, and a bare "data" adds an empty line, giving "x\n". A line starting as an object
// is an event by itself, without "data:" or a blank line, and keeps its leading spaces.
INSTANTIATE_TEST_SUITE_P(
    Framing, EventStreamParserTest,
    ::testing::Values(
        FramingCase{
            "TwoEventsInOneChunk", "data: {\"a\":1}\n\ndata: {\"a\":2}\n\n", {"{\"a\":1}", "{\"a\":2}"}},
        FramingCase{"CrLfAndCrLineEnds", "data: x\r\n\r\ndata: y\r\rdata: z\n\n", {"x", "y", "z"}},
        FramingCase{"DataLinesJoinWithLf", "data: {\"a\":\r\ndata:  1}\r\n\r\n", {"{\"a\":\n 1}"}},
        FramingCase{"OtherFieldsAndCommentsIgnored",
                    ": hello\nevent: up\nid: 9\nretry: 10\ndata: x\nid: 10\nfoo: bar\n\n",
                    {"x"}},
        FramingCase{"NoSpaceAfterColonAndBareField", "data:x\ndata\n\n", {"x\n"}},
        FramingCase{"EventWithoutBlankLineWaits", "data: x\n", {}},
        FramingCase{"BlankLinesAloneAreNoEvents", "\n\n\r\n", {}},
        FramingCase{"BareObjectLine",
                    "{\"action\":\"sleep\"}\n  {\"b\":1}\r\n",
                    {"{\"action\":\"sleep\"}", "  {\"b\":1}"}},
        FramingCase{"ByteOrderMarkAtTheStart",
                    "\xEF\xBB\xBF"
                    "data: x\n\n",
                    {"x"}},
        FramingCase{"TextIsNeverEdited",
                    "data: {\"v\":-1,\"n\":\"a-b\\tc\\s*\"}\n\n",
                    {"{\"v\":-1,\"n\":\"a-b\\tc\\s*\"}"}},
        FramingCase{"Utf8KeptAcrossSplits", "data: {\"name\":\"磁盘一\"}\n\n", {"{\"name\":\"磁盘一\"}"}},
        FramingCase{"InvalidUtf8BecomesReplacement",
                    "data: a\xFF"
                    "b\n\n",
                    {QStringLiteral("a\uFFFDb")}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(EventStreamParserLimitTest, OversizedLineOrEventIsDroppedAndTheStreamGoesOn) {
  // The size follows the parser's own limit, so the payload alone is too long whatever the prefix
  // adds.
  const QByteArray big(EventStreamParser::kMaxEventBytes + 10, 'x');
  EventStreamParser parser;
  EXPECT_TRUE(parser.feed("data: " + big + "\n\n").isEmpty());
  EXPECT_EQ(parser.droppedEvents(), 1);
  EXPECT_EQ(parser.feed("data: ok\n\n"), QStringList{"ok"});
  // Many small lines adding up past the limit drop the event as well.
  const QByteArray line = "data: " + QByteArray(1000, 'y') + "\n";
  QByteArray many;
  // Each line is small, but 1100 of them carry 1,100,000 payload bytes. The count is fixed, so a
  // limit raised above that sum needs more lines here.
  for (int i = 0; i < 1100; ++i) many += line;
  EXPECT_TRUE(parser.feed(many + "\n").isEmpty());
  EXPECT_EQ(parser.feed("data: ok\n\n"), QStringList{"ok"});
  // A bare object line past the limit, then one that fits.
  EXPECT_EQ(parser.feed("{\"a\":\"" + big + "\"}\n{\"b\":1}\n"), QStringList{"{\"b\":1}"});
  // The three are the long data line, the many small lines and the long bare object. The counter
  // carries on across events that succeed in between.
  EXPECT_EQ(parser.droppedEvents(), 3) << "each dropped event counted once";
}

TEST(EventStreamParserLimitTest, ResetForgetsAPartialEvent) {
  EventStreamParser parser;
  // There is no line end here, so the parser is left in the middle of a line as well as an event.
  EXPECT_TRUE(parser.feed("data: {\"a\":").isEmpty());
  parser.reset();
  // Had the partial line survived, the new bytes would be glued to it and the event would read
  // {"a":data: 2.
  EXPECT_EQ(parser.feed("data: 2\n\n"), QStringList{"2"});
}

// ---- Records ----------------------------------------------------------------

struct RecordCase {
  // The text goes straight to the record decoder, without the framing parser. An empty expected
  // list means the text yields no record at all.
  const char *name;
  const char *text;
  QList<MessagePushInfo> expected;
  friend void PrintTo(const RecordCase &c, std::ostream *os) { *os << c.name; }
};

// Builds an expected record, where the defaults stand for keys the event lacks. A missing name is
// nullopt, not an empty string, while a missing channel is expected as "".
MessagePushInfo rec(const char *channel, const char *action, std::optional<QString> name = std::nullopt,
                    qint64 progress = 0, qint64 state = 0, const char *content = nullptr) {
  MessagePushInfo i;
  i.channel = QString::fromUtf8(channel);
  i.action = QString::fromUtf8(action);
  i.name = std::move(name);
  i.progress = progress;
  i.state = state;
  // Malformed JSON would quietly become an empty object here, so the content passed in must be
  // valid.
  if (content) i.content = QJsonDocument::fromJson(content).object();
  return i;
}

class MessagePushInfoTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(MessagePushInfoTest, DecodesTheEventAsSent) {
  EXPECT_EQ(MessagePushInfo::decodeEventText(QString::fromUtf8(GetParam().text)), GetParam().expected);
}

// For "format" the progress comes from the step: 3 gives 30, 6 gives 100, a missing step 0, and a
// percent of 77 is ignored. For "upgrade" the name, progress and state come from status, percent
// and errno inside the content. The outer name "n" and percent 5 are not used, even when the
// content is missing.
INSTANTIATE_TEST_SUITE_P(
    Records, MessagePushInfoTest,
    ::testing::Values(
        RecordCase{"NegativeNumbersStayNegative",
                   R"({"channel":"sys","action":"copy","percent":-15,"name":"2024-01-02 a-b"})",
                   {rec("sys", "copy", "2024-01-02 a-b", -15)}},
        RecordCase{
            "PercentAsText", R"({"action":"copy","percent":"-1"})", {rec("", "copy", std::nullopt, -1)}},
        RecordCase{"UserText", R"({"action":"x","user":"u-1"})", {[] {
                     auto i = rec("", "x");
                     i.user = "u-1";
                     return i;
                   }()}},
        RecordCase{"FormatStepThree",
                   R"({"action":"format","step":3,"state":-2,"percent":77})",
                   {rec("", "format", std::nullopt, 30, -2)}},
        RecordCase{"FormatStepSix",
                   R"({"action":"format","step":6,"state":1})",
                   {rec("", "format", std::nullopt, 100, 1)}},
        RecordCase{"FormatStepZero", R"({"action":"format"})", {rec("", "format", std::nullopt, 0, 0)}},
        RecordCase{"UpgradeReadsItsContent",
                   R"({"channel":"sys","action":"upgrade","name":"n","percent":5,
                       "content":{"status":"失败","percent":-1,"errno":-15}})",
                   {rec("sys", "upgrade", "失败", -1, -15, R"({"status":"失败","percent":-1,"errno":-15})")}},
        RecordCase{"UpgradeWithoutContent",
                   R"({"action":"upgrade","name":"n","percent":5})",
                   {rec("", "upgrade", std::nullopt, 0, 0)}},
        RecordCase{"NumberAsText", R"({"channel":7,"action":"x","name":12})", {rec("7", "x", "12")}},
        RecordCase{"LinesWithoutBlankLineBetween",
                   "{\"action\":\"a\"}\n{\"action\":\"b\"}",
                   {rec("", "a"), rec("", "b")}},
        RecordCase{"TrailingTextFails", R"({"action":"a"} x)", {}},
        RecordCase{"NotAnObject", R"([{"action":"a"}])", {}}, RecordCase{"Empty", "", {}}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
