// The memory a whole-folder listing costs: a device that answers with a few
// million entries (a quarter gigabyte of JSON, within the reply size limit)
// must not cost the client several copies of it. The fake device makes the
// listing as it sends it, so only the client holds it; the figure is the
// process's peak resident size during the call (reset before it), reported,
// and bounded at four times the reply's size.
//
// CI lists 200,000 entries; LISTING_MEMORY_FULL=1 adds the 2-million-entry
// listing and one of the reply limit's size.
#include "../DeviceTestKit.h"
#include "fakes/ProcessMemory.h"

#include <QFile>

#include <cstdio>

namespace {

using namespace devicetest;

// One entry (about 115 bytes, like a real device's), every one the same
// length so the reply's length is known.
QByteArray entry(qint64 i) {
  const QByteArray n = QByteArray::number(i).rightJustified(9, '0');
  return R"({"name":"IMG_)" + n + R"(.JPG","path":"/p/IMG_)" + n +
         R"(.JPG","type":"jpg","size":2345678,"time":1700000000,"star":0})";
}

const QByteArray kHead = R"({"result":true,"data":{"page":1,"pages":1,"files":[)";
const QByteArray kTail = "]}}";

testkit::StreamedReply listing(qint64 entries) {
  const qint64 each = entry(0).size() + 1;  // with its comma
  testkit::StreamedReply reply;
  reply.contentLength = kHead.size() + entries * each - 1 + kTail.size();
  const qint64 region = entries * each - 1;  // the entries and their commas
  reply.next = [=](qint64 sent) -> QByteArray {
    if (sent < kHead.size()) return kHead.mid(sent);
    const qint64 into = sent - kHead.size();
    if (into >= region) return kTail.mid(into - region);
    const qint64 first = into / each;
    QByteArray piece;
    for (qint64 i = first; i < entries && piece.size() < 256 * 1024; ++i) {
      piece += entry(i);
      if (i + 1 < entries) piece += ',';
    }
    // Resumes exactly where the socket stopped taking bytes.
    return piece.mid(into - first * each);
  };
  return reply;
}

using testkit::resetPeak;
using testkit::statusKiB;

class NetworkFileManagerListingMemoryTest : public DeviceTest {};

TEST_F(NetworkFileManagerListingMemoryTest, AHugeListingStaysWithinFourTimesItsSize) {
  const struct Case {
    qint64 entries;
    bool refused;
  } ciCase{200000, true};
  std::vector<Case> cases = {ciCase};
  if (qEnvironmentVariableIntValue("LISTING_MEMORY_FULL") == 1) {
    const qint64 each = entry(0).size() + 1;
    cases.push_back({2000000, true});
    cases.push_back({(NetworkStreamController::kMaxReplyBytes - kHead.size() - kTail.size()) / each, true});
    // The most a reply may carry: its cost is reported, bounded only in all.
    cases.push_back({(NetworkStreamController::kMaxReplyValues - 7) / 13, false});
  }
  for (const Case &c : cases) {
    const testkit::StreamedReply reply = listing(c.entries);
    device().routeStreamed("POST", QStringLiteral("/drvapi/file"), reply);
    NetworkFileManager manager;
    DeviceCapture got;
    const qint64 before = statusKiB("VmRSS:");
    ASSERT_TRUE(resetPeak()) << "the process's peak resident size cannot be reset";
    manager.doFetcherFileListWithPathArray(QStringList{QStringLiteral("/p")}, 0, 1000000, got.sink());
    ASSERT_TRUE(got.wait(600000));
    const qint64 peak = statusKiB("VmHWM:");
    ASSERT_GT(peak, 0);
    const double replyMiB = double(reply.contentLength) / (1024 * 1024);
    const double grewMiB = double(peak - before) / 1024;
    std::printf("listing of %lld entries: reply %.1f MiB, peak grew by %.1f MiB (%.2f x the reply)\n",
                static_cast<long long>(c.entries), replyMiB, grewMiB, grewMiB / replyMiB);
    RecordProperty("entries_" + std::to_string(c.entries) + "_peak_MiB", std::to_string(int(grewMiB)));
    if (c.refused) {
      EXPECT_LT(grewMiB, 4 * replyMiB) << c.entries << " entries";
      // Too many entries for one reply: a clear failure, not a partial list.
      EXPECT_FALSE(got.result.has_value()) << c.entries << " entries";
      EXPECT_EQ(got.text, QStringLiteral("获取文件列表失败,-1103")) << c.entries << " entries";
    } else {
      EXPECT_LT(grewMiB, 1024) << c.entries << " entries";
      ASSERT_TRUE(got.result.has_value());
      EXPECT_EQ(got.result->toObject().value(QStringLiteral("files")).toArray().size(), c.entries);
    }
  }
}

}  // namespace
