/*
 * Checks the two display strings FileUtils makes from a device path: the full text, with the known
 * root replaced by its display name, and the short title. Both depend on global state in
 * DRVGlobalInfo, namely the user record's model and the group dictionary, so the fixture fills
 * these before a case runs. A separate test covers getGroupPath, first without a dictionary and
 * then with two groups.
 */
#include "common/DRVGlobalInfo.h"
#include "fakes/SessionSandbox.h"
#include "utils/FileUtils.h"

#include <gtest/gtest.h>

namespace {

// The model matters for the external storage roots: "/sata/usbdisk/" has the title "USB" on kP7
// and kM4Pro but "外部存储" on kM4.
constexpr const char *kP7 = "K-RVQ840-00";
constexpr const char *kM4Pro = "K-RVQ675-00";
constexpr const char *kM4 = "K-RVQ624-00";

// One path as seen on one model. The text is what getTextWith gives with false as its second
// argument, the title what it gives with true.
struct DisplayCase {
  const char *model;
  const char *path;
  const char *text;
  const char *title;
};
// GoogleTest finds this overload by argument-dependent lookup and uses it to name the parameter in
// its output, so it has to stay in the namespace of DisplayCase.
void PrintTo(const DisplayCase &c, std::ostream *os) {
  *os << c.model << " " << c.path;
}

class FileUtilsDisplayTest : public ::testing::TestWithParam<DisplayCase> {
 protected:
  // Runs before the test body, because getTextWith takes no model or group argument and can only
  // find them in the global state.
  void SetUp() override {
    UserInfo record;
    record.setModel(QString::fromLatin1(GetParam().model));
    DRVGlobalInfo::setGlobalUserInfo(record);
    QVariantMap groups;
    // The key is the whole path prefix "group/g1", not just the id; the "name" entry is what
    // replaces it in the text.
    groups.insert(QStringLiteral("group/g1"), QVariantMap{{QStringLiteral("name"), QStringLiteral("家庭")}});
    DRVGlobalInfo::setGlobalGroupDictory(groups);
  }
  // As a member it is constructed before SetUp runs and destroyed after the test body, so the
  // globals are set within its lifetime.
  testkit::SessionSandbox m_sandbox;
};

TEST_P(FileUtilsDisplayTest, TextAndTitle) {
  const QString path = QString::fromUtf8(GetParam().path);
  EXPECT_EQ(FileUtils::getTextWith(path, false), QString::fromUtf8(GetParam().text));
  EXPECT_EQ(FileUtils::getTextWith(path, true), QString::fromUtf8(GetParam().title));
}

// The title is often the last component of the path, but roots have their own. A trailing slash
// can decide: ".incomplete/qbittorrent" is titled "离线下载", while the same path with a slash is
// titled "qbittorrent". A path under "/sata/" without a rule keeps its text, whereas
// "/photos/a.jpg" falls under "我的空间".
INSTANTIATE_TEST_SUITE_P(
    Rules, FileUtilsDisplayTest,
    ::testing::Values(DisplayCase{kM4, "/baiduSync/a/b.txt", "百度网盘/a/b.txt", "百度网盘"},
                      DisplayCase{kM4, "fastfolder/1", "fastfolder/1", "快捷文件夹"},
                      DisplayCase{kM4, "star/2", "star/2", "收藏"},
                      DisplayCase{kP7, "/sata/usbdisk/", "USB/", "USB"},
                      DisplayCase{kM4Pro, "/sata/usbdisk/", "USB/", "USB"},
                      DisplayCase{kM4, "/sata/usbdisk/", "外部存储/", "外部存储"},
                      DisplayCase{kP7, "/sata/usbdisk/sdb1/a.txt", "外部存储/sdb1/a.txt", "a.txt"},
                      DisplayCase{kP7, "/usbdisk/", "外部存储/", "USB"},
                      DisplayCase{kM4, "/usbdisk/", "外部存储/", "外部存储"},
                      DisplayCase{kP7, "/usbdisk/sdb1/", "外部存储/sdb1/", "sdb1"},
                      DisplayCase{kM4, "/sata/storagedisk/", "外挂盘/", "外挂盘"},
                      DisplayCase{kM4, "/sata/storagedisk/d/f", "外挂盘/d/f", "f"},
                      DisplayCase{kM4, "/sata/download/complete/", "离线下载/", "离线下载"},
                      DisplayCase{kM4, "/sata/download/complete/m.mkv", "离线下载/m.mkv", "m.mkv"},
                      DisplayCase{kM4, "/sata/download/.incomplete/qbittorrent", "离线下载", "离线下载"},
                      DisplayCase{kM4, "/sata/download/.incomplete/qbittorrent/", "离线下载/", "qbittorrent"},
                      DisplayCase{kM4, "/sata/download/.incomplete/qbittorrent/t", "离线下载/t", "t"},
                      DisplayCase{kM4, "/sata/OWDownload/completed", "doru", "doru"},
                      DisplayCase{kM4, "/sata/OWDownload/completed/a", "doru/a", "a"},
                      DisplayCase{kM4, "/.recycle", "回收站", "回收站"},
                      DisplayCase{kM4, "/.recycle/a/b", "回收站/a/b", "b"},
                      DisplayCase{kM4, "public/.recycle/c", "回收站/c", "c"},
                      DisplayCase{kM4, "/", "我的空间/", "我的空间"},
                      DisplayCase{kM4, "/.SafeBox/k.txt", "保险箱/k.txt", "k.txt"},
                      DisplayCase{kM4, "group/g1/photos", "群组空间/家庭/photos", "photos"},
                      DisplayCase{kM4, "public/", "公共空间/", "公共空间"},
                      DisplayCase{kM4, "public/music/a.mp3", "公共空间/music/a.mp3", "a.mp3"},
                      DisplayCase{kM4, "/sata/other/x", "/sata/other/x", "x"},
                      DisplayCase{kM4, "/photos/a.jpg", "我的空间/photos/a.jpg", "a.jpg"}));

// Needs to start with no groups: the first expectation shows that an unknown key stays in the path
// behind the "群组空间/" prefix.
TEST(FileUtilsGroupPathTest, ReplacesEveryGroupKey) {
  testkit::SessionSandbox sandbox;
  EXPECT_EQ(FileUtils::getGroupPath(QStringLiteral("group/g1/a")), QStringLiteral("群组空间/group/g1/a"));
  QVariantMap groups;
  groups.insert(QStringLiteral("group/g1"), QVariantMap{{QStringLiteral("name"), QStringLiteral("家庭")}});
  groups.insert(QStringLiteral("group/g2"), QVariantMap{{QStringLiteral("name"), QStringLiteral("工作")}});
  DRVGlobalInfo::setGlobalGroupDictory(groups);
  EXPECT_EQ(FileUtils::getGroupPath(QStringLiteral("group/g2/x")), QStringLiteral("群组空间/工作/x"));
  // Both keys are replaced, also the one in the middle of the path, so "group/g1/group/g2" becomes
  // "家庭/工作" behind the prefix.
  EXPECT_EQ(FileUtils::getGroupPath(QStringLiteral("group/g1/group/g2")),
            QStringLiteral("群组空间/家庭/工作"));
}

}  // namespace
