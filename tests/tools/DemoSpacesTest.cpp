// The demo device's families behind the side-bar spaces: the merged recycle
// listing, fast folders, favourites, the external disks and the model option.
#include "DemoDeviceHarness.h"

#include <QJsonArray>

namespace {

using demotest::DemoDeviceHarness;

// Reads the entry names out of either reply shape: "data" is the array itself for pins and disks,
// and an object holding "files" for folder listings and favourites. A reply without "data" gives
// an empty list, so an empty result alone does not show that the call succeeded.
QStringList names(const QJsonObject &reply) {
  QStringList out;
  const QJsonValue data = reply.value("data");
  const QJsonArray entries = data.isArray() ? data.toArray() : data.toObject().value("files").toArray();
  for (const QJsonValue &e : entries) out << e.toObject().value("name").toString();
  return out;
}

// Google Test builds a new fixture for each test, so every test starts with its own device and
// login, and pins, favourites or ejected disks do not carry over.
class DemoSpacesTest : public ::testing::Test {
 protected:
  QJsonObject call(const std::string &path, const QString &method, const QJsonObject &params) {
    return m_h.call(path, method, params, m_session);
  }
  // Must stay declared before m_session: members are initialised in declaration order, and the
  // login below needs a built harness.
  DemoDeviceHarness m_h;
  QString m_session = m_h.login();
};

TEST_F(DemoSpacesTest, TheRecycleListingMergesTheFoldersThatExist) {
  // The files reach the recycle folder through the API's own delete, so the listing is tested on
  // what a delete really leaves there, index included.
  demotest::writeFile(m_h.root() + "/a.txt", "a");
  demotest::writeFile(m_h.root() + "/b.txt", "b");
  ASSERT_TRUE(call("/drvapi/file", "manage", {{"cmd", "delete"}, {"path", QJsonArray{"/a.txt", "/b.txt"}}})
                  .value("result")
                  .toBool());
  // The first and last entries spell the same folder, and the second has no leading slash. The
  // test puts nothing in the public and download folders, and they must add no names and no error.
  const QJsonArray folders{"/.recycle", "public/.recycle/", "/sata/download/.recycle", "/.recycle/"};
  QJsonObject reply = call("/drvapi/file", "list", {{"path", folders}, {"page", 0}, {"num", 200}});
  EXPECT_EQ(names(reply), QStringList({"a.txt", "b.txt"})) << "the index stays hidden, a folder counts once";
  // Sorting comes before paging: "name_desc" puts b.txt ahead of a.txt, and a page of 1 then keeps
  // b.txt. Two entries at 1 per page make the 2 pages expected below. With "page" left out the
  // first page is returned.
  reply = call("/drvapi/file", "list", {{"path", folders}, {"num", 1}, {"order", "name_desc"}});
  EXPECT_EQ(names(reply), QStringList({"b.txt"}));
  EXPECT_EQ(reply.value("data").toObject().value("pages").toInt(), 2);
  // One entry that is not a string refuses the whole request, although the other names a valid
  // folder.
  EXPECT_EQ(
      DemoDeviceHarness::errorCode(call("/drvapi/file", "list", {{"path", QJsonArray{"/.recycle", 7}}})),
      -40002);
  // A path that climbs above the root has a code of its own, distinct from the malformed entry
  // above and the missing folder below.
  EXPECT_EQ(DemoDeviceHarness::errorCode(
                call("/drvapi/file", "list", {{"path", QJsonArray{"/.recycle", "/../x"}}})),
            -40003);
  // A list of folders without a recycle folder is the file API's (every one must exist).
  EXPECT_EQ(
      DemoDeviceHarness::errorCode(call("/drvapi/file", "list", {{"path", QJsonArray{"/docs", "/nope"}}})),
      -40004);
}

TEST_F(DemoSpacesTest, FastFoldersArePinnedByFileIdAndUnpinnedBySid) {
  const QJsonObject features = call("/drvapi/v1/sys", "feature", {});
  QStringList announced;
  for (const QJsonValue &f : features.value("data").toObject().value("feature").toArray())
    announced << f.toObject().value("name").toString();
  EXPECT_TRUE(announced.contains("user_shortcut_dir"));
  // Pins are added by numeric file id, so the ids are looked up first. The reply keeps the order
  // of the paths asked: the folder is at 0 and the file at 1.
  const QJsonArray info = call("/drvapi/v1/file", "info", {{"path", QJsonArray{"/docs", "/docs/readme.txt"}}})
                              .value("data")
                              .toArray();
  // Stops the test here on a short reply, because the indexing below needs both entries.
  ASSERT_EQ(info.size(), 2);
  const qint64 folder = info[0].toObject().value("id").toInteger();
  const qint64 file = info[1].toObject().value("id").toInteger();
  const auto shortcut = [&](const QJsonObject &params) {
    return call("/drvapi/v1/file", "shortcutdir", params);
  };
  EXPECT_TRUE(shortcut({{"cmd", "add"}, {"fid", folder}}).value("result").toBool());
  // Pinning the same folder twice is refused with its own code rather than accepted silently,
  // unlike marking a favourite twice.
  EXPECT_EQ(DemoDeviceHarness::errorCode(shortcut({{"cmd", "add"}, {"fid", folder}})), -42032);
  // A valid id is not enough: it must belong to a folder. An id that belongs to nothing gets the
  // "not found" code on the next line instead.
  EXPECT_EQ(DemoDeviceHarness::errorCode(shortcut({{"cmd", "add"}, {"fid", file}})), -40002);
  EXPECT_EQ(DemoDeviceHarness::errorCode(shortcut({{"cmd", "add"}, {"fid", 999999}})), -40004);
  const QJsonArray pins = shortcut({{"cmd", "list"}, {"client", "mac"}}).value("data").toArray();
  ASSERT_EQ(pins.size(), 1);
  EXPECT_EQ(pins[0].toObject().value("path").toString(), "/docs");
  EXPECT_EQ(pins[0].toObject().value("id").toInteger(), folder);
  // Removal goes by the pin's "sid", not by the folder's id. This unknown sid must leave the one
  // pin in place, since the next call removes it.
  EXPECT_EQ(DemoDeviceHarness::errorCode(shortcut({{"cmd", "remove"}, {"sid", 77}})), -40004);
  EXPECT_TRUE(
      shortcut({{"cmd", "remove"}, {"sid", pins[0].toObject().value("sid")}}).value("result").toBool());
  EXPECT_TRUE(names(shortcut({{"cmd", "list"}})).isEmpty());
}

TEST_F(DemoSpacesTest, FavouritesAreMarkedByPathListedInPagesAndUnmarked) {
  const auto star = [&](const QJsonObject &params) { return call("/drvapi/v1/file", "star", params); };
  const QJsonObject empty = star({{"cmd", "list"}, {"page", 0}, {"num", 200}});
  // Checked first because a refused reply would also yield no names.
  ASSERT_TRUE(empty.value("result").toBool());
  EXPECT_TRUE(empty.value("data").toObject().value("files").isArray()) << "an empty list is a list";
  EXPECT_TRUE(names(empty).isEmpty());
  EXPECT_TRUE(
      star({{"cmd", "add"}, {"path", QJsonArray{"/docs/readme.txt", "/docs"}}}).value("result").toBool());
  // The trailing slash names the folder already marked. The call succeeds, and the list below
  // still shows "docs" once.
  EXPECT_TRUE(star({{"cmd", "add"}, {"path", QJsonArray{"/docs/"}}}).value("result").toBool()) << "once";
  // Favourites come back in the order they were marked, not by name: "readme.txt" stands before
  // "docs".
  EXPECT_EQ(names(star({{"cmd", "list"}})), QStringList({"readme.txt", "docs"}));
  // Pages count from 0, so page 1 with 1 entry each is the second favourite.
  EXPECT_EQ(names(star({{"cmd", "list"}, {"page", 1}, {"num", 1}})), QStringList({"docs"}));
  // Page times size would be 1.6e25, far beyond the 64-bit limit of about 9.2e18. A wrapped offset
  // could point back into the list, so no names may appear.
  EXPECT_TRUE(names(star({{"cmd", "list"}, {"page", qint64(4000000000000)}, {"num", qint64(4000000000000)}}))
                  .isEmpty());
  const QJsonObject entry =
      star({{"cmd", "list"}}).value("data").toObject().value("files").toArray()[1].toObject();
  EXPECT_EQ(entry.value("path").toString(), "/docs");
  EXPECT_EQ(entry.value("type").toString(), "dir");
  // The codes separate a missing file (-40004), a path leaving the root (-40003) and a malformed
  // request (-40002): a string in place of the array, a number as path, a negative page, a page
  // size that is text, an unknown command.
  const struct {
    QJsonObject params;
    int code;
  } refused[] = {
      {{{"cmd", "add"}, {"path", QJsonArray{"/nope.txt"}}}, -40004},
      {{{"cmd", "add"}, {"path", QJsonArray{"/../etc/passwd"}}}, -40003},
      {{{"cmd", "add"}, {"path", "/docs"}}, -40002},
      {{{"cmd", "add"}, {"path", QJsonArray{7}}}, -40002},
      {{{"cmd", "list"}, {"page", -1}}, -40002},
      {{{"cmd", "list"}, {"num", "x"}}, -40002},
      {{{"cmd", "pin"}}, -40002},
  };
  for (const auto &r : refused) EXPECT_EQ(DemoDeviceHarness::errorCode(star(r.params)), r.code);
  // A removed file leaves the list; unmarking the rest empties it.
  QFile::remove(m_h.root() + "/docs/readme.txt");
  // The file was removed on disk, behind the API, so the listing has to notice by itself. That
  // "docs" stands alone also shows that none of the refused calls added an entry.
  EXPECT_EQ(names(star({{"cmd", "list"}})), QStringList({"docs"}));
  EXPECT_TRUE(star({{"cmd", "remove"}, {"path", QJsonArray{"/docs"}}}).value("result").toBool());
  EXPECT_TRUE(names(star({{"cmd", "list"}})).isEmpty());
}

TEST_F(DemoSpacesTest, DisksAreMadeWhenAskedForListedAndEjected) {
  // Has to run before the first "usbList", which is what creates the disks' folders.
  EXPECT_FALSE(QFileInfo::exists(m_h.root() + "/sata")) << "an untouched root stays as it was";
  const QJsonObject reply = call("/drvapi/v1/sys", "usbList", {});
  ASSERT_EQ(names(reply), QStringList({"SanDisk", "备份盘"}));
  const QJsonObject disk = reply.value("data").toArray()[0].toObject();
  EXPECT_EQ(disk.value("dir").toString(), "/sata/usbdisk/SanDisk");
  EXPECT_GT(disk.value("vfs").toObject().value("bsize").toInteger(), 0);
  EXPECT_EQ(names(call("/drvapi/file", "list", {{"path", QJsonArray{"/sata/usbdisk/SanDisk"}}})),
            QStringList({"readme.txt"}));
  const auto eject = [&](const QString &path) {
    return call("/drvapi/sys", "usbmount", {{"cmd", "umount"}, {"path", path}});
  };
  EXPECT_TRUE(eject("/sata/usbdisk/SanDisk/").value("result").toBool());
  // The first eject had a trailing slash and this one has none. Both name the same disk, so the
  // second finds it gone.
  EXPECT_EQ(DemoDeviceHarness::errorCode(eject("/sata/usbdisk/SanDisk")), -40002) << "already out";
  // A path with ".." is refused here with the general parameter code, not the -40003 of the file
  // calls.
  EXPECT_EQ(DemoDeviceHarness::errorCode(eject("/sata/usbdisk/../docs")), -40002);
  EXPECT_EQ(names(call("/drvapi/v1/sys", "usbList", {})), QStringList({"备份盘"}));
  EXPECT_TRUE(QFileInfo::exists(m_h.root() + "/sata/usbdisk/SanDisk/readme.txt")) << "its files stay";
  // The storage disk of the P7 family holds a file.
  EXPECT_EQ(names(call("/drvapi/file", "list", {{"path", QJsonArray{"/sata/storagedisk/"}}})),
            QStringList({"archive.txt"}));
}

// A plain test without the fixture, since each case needs a device started with its own options.
TEST(DemoSpacesModelTest, TheModelOptionChoosesTheDeviceFamily) {
  struct Case {
    std::map<QString, QString> options;
    QString model;
  } cases[] = {
      {{}, "DEMO-1"}, {{{"model", "P7"}}, "K-RVQ840-00"}, {{{"model", "K-RVQ676-00"}}, "K-RVQ676-00"}};
  // Without an option the model is "DEMO-1", the short name "P7" is turned into a full model
  // number, and a full number is passed through as given.
  for (const Case &c : cases) {
    DemoDeviceHarness h(c.options);
    const QString session = h.login();
    EXPECT_EQ(h.call("/drvapi/v1/sys", "sn", {}, session).value("data").toObject().value("model").toString(),
              c.model);
  }
}

}  // namespace
