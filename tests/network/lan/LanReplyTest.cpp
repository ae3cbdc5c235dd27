// The discovery answers: both forms, the accepted serials, the list rules
// (de-duplication, name merge) and the limits on what the LAN may send.
#include "network/lan/LanReply.h"

#include <gtest/gtest.h>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The "ip" expected in the records is this address: it is taken from the sender, as neither answer
// form carries one.
const QHostAddress kSender(QStringLiteral("192.168.1.20"));

// Turns a refusal into a map with the single key "dropped", so that accepted and refused datagrams
// fit one table and compare with one EXPECT_EQ.
QVariantMap parsed(const QByteArray &datagram) {
  const auto p = LanReply::parse(datagram, kSender);
  return p ? p->record : QVariantMap{{QStringLiteral("dropped"), true}};
}

struct FormCase {
  const char *what;
  QByteArray datagram;
  QVariantMap expected;
};

TEST(LanReplyTest, ReadsBothAnswerForms) {
  const QString ip = QStringLiteral("192.168.1.20");
  const QVariantMap dropped{{QStringLiteral("dropped"), true}};
  // Text is split at each single blank, so two blanks make an empty field: "AA  W47Q4 ON" gives
  // "AA", "", "W47Q4", "ON", which puts W47Q4 in the place of the state (not ON, so off) and ON in
  // the place of the model. JSON without a textual name falls back to the text form and is dropped
  // there, as it holds no blank and makes one field. The datagram over the limit is all blanks and
  // would split into plenty of fields, so its length alone drops it.
  const FormCase cases[] = {
      {"text, three fields: MAC upper-cased, default model",
       "aa:bb:cc:dd:ee:0f W47Q0001 ON",
       {{"mac", "AA:BB:CC:DD:EE:0F"},
        {"sn", "W47Q0001"},
        {"ip", ip},
        {"model", "K-RVQ623-00/62/63"},
        {"status", true}}},
      {"text, four fields and more: the fourth is the model",
       "AA:BB:CC:DD:EE:01 VQJ77 OFF M4 extra",
       {{"mac", "AA:BB:CC:DD:EE:01"}, {"sn", "VQJ77"}, {"ip", ip}, {"model", "M4"}, {"status", false}}},
      {"text, only the MAC is trimmed; an empty fourth field is the model",
       "aa:bb:cc\t W47Q2 ON ",
       {{"mac", "AA:BB:CC"}, {"sn", "W47Q2"}, {"ip", ip}, {"model", ""}, {"status", true}}},
      {"text, ON followed by a line break is off",
       "AA W47Q3 ON\n",
       {{"mac", "AA"}, {"sn", "W47Q3"}, {"ip", ip}, {"model", "K-RVQ623-00/62/63"}, {"status", false}}},
      {"text, fields split at every single blank",
       "AA  W47Q4 ON",
       {{"mac", "AA"}, {"sn", ""}, {"ip", ip}, {"model", "ON"}, {"status", false}}},
      {"json, every member",
       R"({"name":"Den","sn":"Y5HD1","mac":" aa:01 ","model":"P7","state":"ON"})",
       {{"mac", "AA:01"}, {"name", "Den"}, {"sn", "Y5HD1"}, {"ip", ip}, {"model", "P7"}, {"status", true}}},
      {"json, missing members leave their keys out",
       R"({"name":"Den","sn":"Y5HD1"})",
       {{"name", "Den"}, {"sn", "Y5HD1"}, {"ip", ip}}},
      {"json, members that are not text count as missing",
       R"({"name":"Den","sn":42,"state":true,"mac":null})",
       {{"name", "Den"}, {"ip", ip}}},
      {"json without name is read as text", R"({"sn":"W47Q1"})", dropped},
      {"json whose name is not text", R"({"name":7,"sn":"W47Q1"})", dropped},
      {"fewer than three fields", "AA W47Q1", dropped},
      {"empty datagram", "", dropped},
      {"not UTF-8", QByteArray("AA W47Q\xff ON"), dropped},
      {"longer than the limit", QByteArray(LanReply::kMaxDatagramBytes + 1, ' '), dropped},
  };
  // An empty serial passes here: parse() does not judge serials, merge() does.
  for (const auto &c : cases) EXPECT_EQ(parsed(c.datagram), c.expected) << c.what;
}

TEST(LanReplyTest, NamesAreMadeFitToShow) {
  // The control character and the direction override each become one blank, which gives the two
  // blanks inside the name; the blanks and the line break at the ends are trimmed.
  EXPECT_EQ(LanReply::sanitizeName(QStringLiteral("  Den\u0007\u202Enas\n ")), QStringLiteral("Den  nas"));
  EXPECT_EQ(LanReply::sanitizeName(QString(500, QLatin1Char('x'))).size(), LanReply::kMaxNameLength);
  // The emoji takes two UTF-16 units, so the name is one unit over the limit. A plain cut would
  // keep half of the pair; the whole character goes instead and the result is one unit shorter
  // than the limit.
  const QString emoji =
      QString(LanReply::kMaxNameLength - 1, QLatin1Char('a')) + QStringLiteral("\U0001F600");
  EXPECT_EQ(LanReply::sanitizeName(emoji), QString(LanReply::kMaxNameLength - 1, QLatin1Char('a')))
      << "a surrogate pair is never split";
  // In the raw string the escape reaches the JSON parser as written and becomes a NUL there. It
  // shows that parse() cleans the name itself.
  const auto p = LanReply::parse(R"({"name":"a\u0000b","sn":"W47Q1"})", kSender);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->record.value(QStringLiteral("name")).toString(), QStringLiteral("a b"));
}

TEST(LanReplyTest, AcceptsOnlyLanSenders) {
  // Loopback, the private IPv4 blocks and link-local. The two entries that begin with 172 are the
  // first address and the last one of their block.
  for (const char *ok :
       {"127.0.0.1", "10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.0.9", "169.254.1.1"})
    EXPECT_TRUE(LanReply::isLanSource(QHostAddress(QLatin1String(ok)))) << ok;
  // Two of these lie just past the end of a private block. The IPv6 loopback and link-local
  // addresses are refused too, so accepted senders are IPv4.
  for (const char *no : {"8.8.8.8", "172.32.0.1", "192.169.0.1", "100.64.0.1", "::1", "fe80::1"})
    EXPECT_FALSE(LanReply::isLanSource(QHostAddress(QLatin1String(no)))) << no;
}

TEST(LanReplyTest, AcceptsTheDeviceSerialPrefixesOnly) {
  // The bare prefix "VQJ" is enough; nothing has to follow it.
  for (const char *sn : {"W47Q123", "VQJ", "Y5HD9"})
    EXPECT_TRUE(LanReply::hasAcceptedPrefix(QLatin1String(sn)));
  // The match is case-sensitive and trims nothing: a lower-case w, a leading blank or a prefix cut
  // short is refused.
  for (const char *sn : {"w47q123", "X47Q", "", "VQ", " W47Q"})
    EXPECT_FALSE(LanReply::hasAcceptedPrefix(QLatin1String(sn))) << sn;
}

// For datagrams that parse() accepts: the result is dereferenced without a check.
LanReply::Parsed answer(const QByteArray &datagram) {
  return *LanReply::parse(datagram, kSender);
}

TEST(LanReplyTest, MergesTheAnswersOfOneDeviceIntoOneRecord) {
  using LanReply::Merge;
  const QByteArray text = "aa:bb:cc:dd:ee:0f W47Q1 ON";
  const QByteArray json = R"({"name":"Study","sn":"W47Q1","mac":"aa:bb:cc:dd:ee:0f","state":"ON"})";
  {
    LanReply::Records records;
    EXPECT_EQ(LanReply::merge(records, answer(text)), Merge::Added);
    // The serial ties the two answers together. The JSON answer brings the name, and the model set
    // by the text answer stays, since the JSON has none.
    EXPECT_EQ(LanReply::merge(records, answer(json)), Merge::Renamed);
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].value("name").toString(), QStringLiteral("Study")) << "text first, then JSON";
    EXPECT_EQ(records[0].value("model").toString(), LanReply::kDefaultModel);
  }
  {
    LanReply::Records records;
    EXPECT_EQ(LanReply::merge(records, answer(json)), Merge::Added);
    EXPECT_EQ(LanReply::merge(records, answer(text)), Merge::Duplicate);
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].value("name").toString(), QStringLiteral("Study")) << "JSON first, then text";
    // The duplicate text answer adds nothing: even its default model does not reach the record
    // that came first.
    EXPECT_FALSE(records[0].contains("model"));
  }
  {
    LanReply::Records records;
    LanReply::merge(records, answer(json));
    // This answer has no MAC, so the serial alone decides that it is the same device.
    EXPECT_EQ(LanReply::merge(records, answer(R"({"name":"Den","sn":"W47Q1"})")), Merge::Renamed);
    EXPECT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].value("name").toString(), QStringLiteral("Den")) << "a later JSON name wins";
  }
}

TEST(LanReplyTest, DropsWhatCannotBeADevice) {
  using LanReply::Merge;
  LanReply::Records records;
  // Two different results: Refused for a serial without an accepted prefix, in either form, and
  // NoSerial for a record that has no "sn" key. In both cases the list stays untouched.
  EXPECT_EQ(LanReply::merge(records, answer("AA X1 ON")), Merge::Refused);
  EXPECT_EQ(LanReply::merge(records, answer(R"({"name":"n","sn":"X1"})")), Merge::Refused);
  EXPECT_EQ(LanReply::merge(records, answer(R"({"name":"n","mac":"aa"})")), Merge::NoSerial);
  EXPECT_TRUE(records.isEmpty());
}

TEST(LanReplyTest, AFloodOfDevicesStopsAtTheLimit) {
  LanReply::Records records;
  // Each serial is new (W47Q0, W47Q1, ...), so no call can end as a duplicate and the last 50 meet
  // a full list.
  for (int i = 0; i < LanReply::kMaxRecords + 50; ++i)
    LanReply::merge(records, answer(QByteArray("AA W47Q") + QByteArray::number(i) + " ON"));
  EXPECT_EQ(records.size(), LanReply::kMaxRecords);
  EXPECT_EQ(LanReply::merge(records, answer("AA W47Qnew ON")), LanReply::Merge::Full);
  // W47Q3 was listed in the loop. The search for a known serial therefore has to come before the
  // check for a full list, or late names would be lost.
  EXPECT_EQ(LanReply::merge(records, answer(R"({"name":"late","sn":"W47Q3"})")), LanReply::Merge::Renamed)
      << "a listed device is still renamed";
}

}  // namespace
