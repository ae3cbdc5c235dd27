// The side-bar spaces against a device that answers badly: each space reads
// its listing through the real device ports and shows what it could make of
// it (rows left out, a page count kept sane) or the manager's text, never
// more than one page request at a time.
#include "ui/model/spaceview/CategorySpaceViewModel.h"
#include "ui/model/spaceview/FastFolderViewModel.h"
#include "ui/model/spaceview/RecycleViewModel.h"
#include "ui/model/spaceview/SpaceViewPorts.h"
#include "ui/model/spaceview/USBViewModel.h"

#include "../space/SpaceTestKit.h"
#include "network/Manager/DeviceTestKit.h"
#include "network/Manager/system/NetworkSystemManager.h"

namespace {

using namespace devicetest;
using namespace spacefakes;

enum class Space { Pictures, Recycle, FastFolders, Disks };

struct BadReplyCase {
  const char *name;
  Space space;
  const char *path;  // where the device answers
  QByteArray reply;  // the whole reply
  QStringList rows;  // the names shown afterwards
  qint64 pages;      // the page count afterwards (listings that page)
  bool toast;        // the manager's failure text is told on the space
  bool code;         // ... with the transport's code in it
};

QByteArray listReply(const char *data) {
  return QByteArray(R"({"result":true,"data":)") + data + "}";
}

class SpaceVariantsBadReplyTest : public DeviceTest {
 protected:
  void TearDown() override {
    NetworkStreamController::setSizeLimitsForTesting(0, 0);
    DeviceTest::TearDown();
  }

  std::unique_ptr<PrivateSpaceViewModel> make(Space space, SpaceKit<> &k) {
    const SpaceServices services{&k.files, &k.session, &k.commands, &k.dialogs, &k.scheduler, &k.executor};
    std::unique_ptr<PrivateSpaceViewModel> vm;
    switch (space) {
      case Space::Pictures:
        vm = std::make_unique<PictureViewModel>(services, &m_classify);
        break;
      case Space::Recycle:
        vm = std::make_unique<RecycleViewModel>(services, &m_recycle);
        break;
      case Space::FastFolders:
        vm = std::make_unique<FastFolderViewModel>(services, &m_fast);
        break;
      case Space::Disks:
        vm = std::make_unique<USBViewModel>(services, &m_disks);
        break;
    }
    vm->setView(&k.view);
    return vm;
  }

  std::shared_ptr<NetworkFileManager> m_files = std::make_shared<NetworkFileManager>();
  NetworkClassifyListService m_classify{m_files};
  NetworkRecycleListService m_recycle{m_files};
  NetworkFastFolderService m_fast{m_files};
  NetworkUsbDiskService m_disks{m_files, std::make_shared<NetworkSystemManager>()};
};

TEST_F(SpaceVariantsBadReplyTest, EachSpaceShowsWhatItCanOrSaysWhy) {
  const QByteArray huge = listReply((QByteArray(R"({"page":0,"pages":1,"files":[{"name":")") +
                                     QByteArray(8192, 'x') + R"(","path":"/x"}]})")
                                        .constData());
  const BadReplyCase cases[] = {
      {"pictures: files not a list",
       Space::Pictures,
       "/drvapi/file",
       listReply(R"({"page":0,"pages":1,"files":{"name":"a"}})"),
       {},
       1,
       false},
      {"pictures: files a number",
       Space::Pictures,
       "/drvapi/file",
       listReply(R"({"page":0,"pages":1,"files":7})"),
       {},
       1,
       false},
      {"pictures: negative pages",
       Space::Pictures,
       "/drvapi/file",
       listReply(R"({"page":0,"pages":-5,"files":[{"name":"a.jpg","path":"/a.jpg"}]})"),
       {"a.jpg"},
       1,
       false},
      {"pictures: pages a text",
       Space::Pictures,
       "/drvapi/file",
       listReply(R"({"page":0,"pages":"many","files":[{"name":"a.jpg","path":"/a.jpg"}]})"),
       {"a.jpg"},
       1,
       false},
      {"pictures: huge pages",
       Space::Pictures,
       "/drvapi/file",
       listReply(R"({"page":0,"pages":1e300,"files":[{"name":"a.jpg","path":"/a.jpg"}]})"),
       {"a.jpg"},
       -1,
       false},
      {"pictures: data not an object", Space::Pictures, "/drvapi/file", listReply("[1,2,3]"), {}, 1, false},
      {"pictures: over-size reply", Space::Pictures, "/drvapi/file", huge, {}, 1, true, true},
      {"recycle: files not a list",
       Space::Recycle,
       "/drvapi/file",
       listReply(R"({"page":0,"pages":3,"files":"none"})"),
       {},
       3,
       false},
      {"recycle: over-size reply", Space::Recycle, "/drvapi/file", huge, {}, 1, true, true},
      {"fast folders: not a list",
       Space::FastFolders,
       "/drvapi/v1/file",
       listReply(R"({"files":[]})"),
       {},
       1,
       false},
      // The fast folders' listing says its failure without a code.
      {"fast folders: over-size reply", Space::FastFolders, "/drvapi/v1/file", huge, {}, 1, true, false},
      {"disks: entries that are not objects or name a path",
       Space::Disks,
       "/drvapi/v1/sys",
       listReply(R"([1, "sdb", null, [], {"name":"a/b","dir":"/sata/usbdisk/x"},
                     {"name":"bell\u0007","dir":"/sata/usbdisk/y"}, {"name":"ok","dir":"/sata/usbdisk/ok"},
                     {"name":"line\nbreak","dir":"/sata/usbdisk/z"}, {"name":"nodir"}])"),
       {"ok"},
       1,
       false},
      {"disks: data not a list", Space::Disks, "/drvapi/v1/sys", listReply(R"({"name":"ok"})"), {}, 1, false},
      // The disk list is read whole; a reply beyond the limit is dropped and
      // the root stays empty, as for any failed disk list.
      {"disks: over-size reply", Space::Disks, "/drvapi/v1/sys", huge, {}, 1, false},
  };
  for (const BadReplyCase &c : cases) {
    SCOPED_TRACE(c.name);
    device().clearRoutes();
    device().clearRequests();
    device().route("POST", c.path, testkit::Reply::json(c.reply));
    NetworkStreamController::setSizeLimitsForTesting(4096, 4096);
    SpaceKit<> k;
    auto vm = make(c.space, k);
    vm->reloadCurrentPage();
    ASSERT_TRUE(testkit::waitUntil(
        [&] { return !k.view.only("stopIndicator").isEmpty() || !k.view.only("reloadList").isEmpty(); }));
    QStringList names;
    for (int i = 0; i < vm->rows().count(); ++i) names << vm->rows().fileName(i);
    EXPECT_EQ(names, c.rows);
    if (c.space != Space::Disks && c.space != Space::FastFolders) {
      if (c.pages < 0)
        EXPECT_GT(vm->pages(), 1000000);
      else
        EXPECT_EQ(vm->pages(), c.pages);
    }
    const QStringList toasts = k.view.only("showToast");
    if (c.toast) {
      ASSERT_EQ(toasts.size(), 1);
      EXPECT_TRUE(toasts[0].startsWith("showToast 获取文件列表失败")) << toasts[0].toStdString();
      EXPECT_EQ(toasts[0].contains("-1103"), c.code) << toasts[0].toStdString();
    } else {
      EXPECT_TRUE(toasts.isEmpty()) << toasts.join('|').toStdString();
    }
    // Whatever the count said, a next page is asked once at a time.
    if (c.space == Space::Pictures && vm->pages() > 1) {
      const qsizetype before = device().requests().size();
      vm->loadNextPage();
      vm->loadNextPage();
      ASSERT_TRUE(testkit::waitUntil([&] { return k.view.only("stopIndicator").size() >= 2; }));
      EXPECT_EQ(device().requests().size(), before + 1);
    }
    NetworkStreamController::setSizeLimitsForTesting(0, 0);
  }
}

}  // namespace
