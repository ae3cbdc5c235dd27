// Records built from device-list entries: the name fallback, the peer
// identifier, the link kind's default and entries outside the format.
#include "ui/model/devices/TunnelDeviceInfo.h"

#include <gtest/gtest.h>
#include <QJsonDocument>

namespace {

// Text that is not a JSON object gives an empty object, so a fixture with a typo reaches fromEntry
// as an entry without any keys.
QJsonObject parse(const char *json) {
  return QJsonDocument::fromJson(json).object();
}

TEST(TunnelDeviceInfoTest, FillsEveryFieldFromAFullEntry) {
  // The entry has a name outside and one inside "device", and two links. The expectations show
  // which wins: the device's own name and the first link's sid.
  const auto r = TunnelDeviceInfo::fromEntry(parse(R"({"uid":"u1","domain":"d.example","sn":"SN1",
      "admin":1,"create_at":1700000000,"name":"outer",
      "device":{"name":"Study","product":"P2","model":"M1","elink":2},
      "link":[{"sid":"peer-1"},{"sid":"peer-2"}]})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->uid, QStringLiteral("u1"));
  EXPECT_EQ(r->domain, QStringLiteral("d.example"));
  EXPECT_EQ(r->sn, QStringLiteral("SN1"));
  EXPECT_EQ(r->admin, 1.0);
  EXPECT_EQ(r->create_at, 1700000000.0);
  EXPECT_EQ(r->name, QStringLiteral("Study"));
  EXPECT_EQ(r->product, QStringLiteral("P2"));
  EXPECT_EQ(r->model, QStringLiteral("M1"));
  EXPECT_EQ(r->elink, 2);
  EXPECT_EQ(r->sid, QStringLiteral("peer-1"));
  // Not taken from the entry: a new record has no address and starts as offline.
  EXPECT_FALSE(r->vip);
  EXPECT_EQ(r->status, QStringLiteral("设备离线"));
}

TEST(TunnelDeviceInfoTest, DefaultsAndFallbacks) {
  struct Case {
    const char *json;
    std::optional<QString> name;
    QString sid;
    int elink;
  };
  // An empty device name falls back to the outer one just like a missing one. A missing elink
  // becomes 1, but a given 0 is kept. A null, empty or sid-less link leaves the peer id empty.
  const Case cases[] = {
      {R"({"name":"outer","device":{}})", QStringLiteral("outer"), "", 1},
      {R"({"name":"outer","device":{"name":""},"link":null})", QStringLiteral("outer"), "", 1},
      {R"({"device":{"elink":3},"link":[]})", std::nullopt, "", 3},
      {R"({"name":5,"device":{"elink":0},"link":[{}]})", std::nullopt, "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.json);
    const auto r = TunnelDeviceInfo::fromEntry(parse(c.json));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->name, c.name);
    EXPECT_EQ(r->sid, c.sid);
    EXPECT_EQ(r->elink, c.elink);
    // Missing texts inside "device" become empty strings, while a missing serial stays unset.
    EXPECT_EQ(r->product, QString());
    EXPECT_EQ(r->model, QString());
    EXPECT_FALSE(r->sn);
  }
}

TEST(TunnelDeviceInfoTest, EntriesOutsideTheFormatAreSkipped) {
  // One defect per entry. A wrong type inside "device" rejects the entry, although an outer name
  // of 5 is merely ignored; a link may be null but not an object or a list of texts.
  const char *bad[] = {
      R"({"name":"x"})",
      R"({"device":"text"})",
      R"({"device":{"product":7}})",
      R"({"device":{"elink":"2"}})",
      R"({"device":{},"link":{"sid":"p"}})",
      R"({"device":{},"link":["p"]})",
  };
  for (const char *json : bad) {
    SCOPED_TRACE(json);
    EXPECT_FALSE(TunnelDeviceInfo::fromEntry(parse(json)));
  }
}

}  // namespace
