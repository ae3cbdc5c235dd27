// The transfer and client settings pages' view models with recording fakes:
// the rows they build from the stored settings, the download folder's
// stored and shown forms, the refusal of a folder the client cannot write,
// the switches, and clearing the cache.
#include "ui/model/commands/DownloadPaths.h"
#include "ui/model/settings/DownloadFolderText.h"
#include "ui/model/settings/SettingDetailViewModel.h"
#include "ui/model/settings/SettingTransViewModel.h"

#include "fakes/FakeHomePorts.h"
#include "fakes/FakeSessionPorts.h"
#include "fakes/FakeSettingsPorts.h"
#include "fakes/RecordingToasts.h"

#include <gtest/gtest.h>
#include <QSignalSpy>

namespace {

using homefakes::FakeHomeDialogs;
using sessionfakes::FakeSettingsStore;
using settingsfakes::FakeFolderChooser;
using settingsfakes::RecordingClientCache;
using Item = SettingSwitchListItem;
using Cell = SettingCellType;

// Checks two settings pages and the folder text they share with the downloads. A test puts values
// straight into the fake store, makes a page, and reads its rows; the store's write log therefore
// holds just what the page itself wrote. A press or a chosen folder goes to the store and the rows
// are rebuilt from it, announced by rowsChanged. The download folder has three forms that must
// agree: stored escaped with a closing slash, shown decoded, and used by the downloads decoded
// without that slash.
class SettingTransViewModelTest : public ::testing::Test {
 protected:
  std::unique_ptr<SettingTransViewModel> make() {
    return std::make_unique<SettingTransViewModel>(SettingTransServices{&m_settings, &m_folders, &m_dialogs});
  }
  FakeSettingsStore m_settings;
  FakeFolderChooser m_folders;
  FakeHomeDialogs m_dialogs;
};

TEST_F(SettingTransViewModelTest, TheFourRowsShowTheStoredSettings) {
  m_settings.values[Setting::DownloadFolder] = QStringLiteral("/home/a/my%20files/");
  m_settings.values[Setting::UploadConcurrency] = qint64(2);
  auto page = make();
  // The folder's "%20" is shown as a space. The upload count 2 appears in the sentence and as the
  // popup's value, while the download count, which this test doesn't set, shows as 3.
  const QList<SettingListModel> expected{
      {"默认下载路径设置", "/home/a/my files/", Item::DownloadPath, Cell::Button},
      {"上传并行任务数", "当前允许同时2个上传任务并行进行", Item::UploadCount, Cell::Popup, false, "2"},
      {"下载并行任务数", "当前允许同时3个下载任务并行进行", Item::DownloadCount, Cell::Popup, false, "3"},
      {"同名文件处理方式", "如在同一目录下出现重名，新文件将覆盖 重命名旧文件", Item::SameName,
       Cell::TwoSelect},
  };
  EXPECT_EQ(page->rows(), expected);
  EXPECT_TRUE(m_settings.writes.isEmpty()) << "reading writes nothing";
}

TEST_F(SettingTransViewModelTest, BadStoredValuesAreShownSafely) {
  struct Case {
    const char *name;
    QVariant folder;
    QVariant uploads;
    QString shownFolder;
    QString shownUploads;
  };
  // Counts outside 1 to 5 are shown as 3, so 9, 0 and -4 give "3" while the limits 1 and 5 stay. A
  // folder that can't be decoded, through a broken escape or bytes that aren't UTF-8, is shown
  // exactly as stored and not with replaced characters.
  const QList<Case> cases{
      {"a count above 5", "/d/", qint64(9), "/d/", "3"},
      {"a count of 0", "/d/", qint64(0), "/d/", "3"},
      {"a negative count", "/d/", qint64(-4), "/d/", "3"},
      {"a dangling escape", "/d/100%", qint64(1), "/d/100%", "1"},
      {"an escape of no hex digits", "/d/%zz/", qint64(1), "/d/%zz/", "1"},
      {"escapes that are not UTF-8", "/d/%ff%fe/", qint64(1), "/d/%ff%fe/", "1"},
      {"Chinese escaped", "/d/%E4%B8%8B%E8%BD%BD/", qint64(5), "/d/下载/", "5"},
      {"a plain path", "/home/u/Documents/download", qint64(5), "/home/u/Documents/download", "5"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    m_settings.values[Setting::DownloadFolder] = c.folder;
    m_settings.values[Setting::UploadConcurrency] = c.uploads;
    // Made after the values are set, so each case starts from a page that hasn't seen the case
    // before.
    auto page = make();
    EXPECT_EQ(page->rows()[0].detailString(), c.shownFolder);
    EXPECT_EQ(page->rows()[1].rightString(), c.shownUploads);
  }
}

TEST_F(SettingTransViewModelTest, AChosenFolderIsStoredEscapedWithItsSlashAndShownDecoded) {
  auto page = make();
  QSignalSpy rebuilt(page.get(), &SettingTransViewModel::rowsChanged);
  // The chooser returns a plain path without a closing slash; escaping it and adding the slash is
  // left to the page.
  m_folders.answer = QStringLiteral("/tmp/my downloads");
  page->chooseDownloadFolder(nullptr);
  ASSERT_EQ(m_settings.writes.size(), 1);
  EXPECT_EQ(m_settings.writes[0].first, Setting::DownloadFolder);
  // The space becomes "%20" and the slash is added, so "/tmp/my downloads" is stored as
  // "/tmp/my%20downloads/".
  EXPECT_EQ(m_settings.writes[0].second.toString(), "/tmp/my%20downloads/");
  EXPECT_EQ(page->rows()[0].detailString(), "/tmp/my downloads/");
  // One choice causes one rebuild, so a listening view redraws once.
  EXPECT_EQ(rebuilt.size(), 1);
  EXPECT_TRUE(m_dialogs.calls.isEmpty());
}

TEST_F(SettingTransViewModelTest, AnUnwritableFolderOrACancelKeepsTheSetting) {
  m_settings.values[Setting::DownloadFolder] = QStringLiteral("/keep/");
  auto page = make();
  m_folders.answer = QStringLiteral("/readonly");
  // The chooser can still return this folder; the page has to test it before storing, because
  // downloads into it would fail.
  m_folders.unwritable = {QStringLiteral("/readonly")};
  page->chooseDownloadFolder(nullptr);
  EXPECT_EQ(m_dialogs.calls, QStringList{"confirm 提示 系统权限限制，请选择其他目录 cancel:0"});
  // An empty answer stands for a cancelled chooser, which is different from a refused folder.
  m_folders.answer.reset();
  page->chooseDownloadFolder(nullptr);
  // The chooser was opened both times, so the missing writes below come from the refusal and the
  // cancel and not from a skipped question.
  EXPECT_EQ(m_folders.asked, 2);
  EXPECT_TRUE(m_settings.writes.isEmpty());
  EXPECT_EQ(page->rows()[0].detailString(), "/keep/");
}

TEST(DownloadFolderTextTest, EncodeAndDecodeAreInverse) {
  // The literal "%", "#" and "?" are the hard ones: left unescaped, a "%" could be read as the
  // start of an escape, and the other two end the path when the text is read as a URL.
  for (const QString &folder : {QStringLiteral("/tmp/my downloads"), QStringLiteral("/home/用户/下载"),
                                QStringLiteral("/a/100%/b#c?d"), QStringLiteral("/")}) {
    SCOPED_TRACE(folder.toStdString());
    const QString stored = DownloadFolderText::encode(folder);
    EXPECT_TRUE(stored.endsWith('/'));
    EXPECT_FALSE(stored.contains(' '));
    // The stored form is an escaped path, not a URL with a scheme.
    EXPECT_FALSE(stored.startsWith("file:"));
    const QString back = *DownloadFolderText::decode(stored);
    // The round trip gives back the folder with exactly one closing slash: "/" stays "/" and
    // doesn't become "//".
    EXPECT_EQ(back, folder.endsWith('/') ? folder : folder + '/');
  }
}

TEST(DownloadFolderTextTest, DownloadsGoToTheDecodedFolder) {
  const QString fallback = QStringLiteral("/home/u/Documents/Marvek/download");
  // The closing slash is dropped here. "/d/100%" can't be decoded and is used as it stands, which
  // is also what the settings row shows, so page and downloads name the same folder. Relative and
  // empty values go to the fallback, since they don't name a fixed place.
  const QList<std::pair<QString, QString>> cases{
      {"/tmp/my%20downloads/", "/tmp/my downloads"},
      {"/tmp/%E4%B8%8B%E8%BD%BD/", "/tmp/下载"},
      {"/tmp/plain", "/tmp/plain"},
      {"/d/100%", "/d/100%"},
      {"relative/folder/", fallback},
      {"", fallback},
  };
  for (const auto &[stored, root] : cases) {
    SCOPED_TRACE(stored.toStdString());
    EXPECT_EQ(DownloadPaths::downloadRoot(stored, fallback), root);
  }
}

// ---- Client settings -------------------------------------------------------------------------

class SettingDetailViewModelTest : public ::testing::Test {
 protected:
  // Sets the container before returning the page, so a toast from the first press already has its
  // target.
  std::unique_ptr<SettingDetailViewModel> make() {
    auto page =
        std::make_unique<SettingDetailViewModel>(SettingDetailServices{&m_settings, &m_cache, &m_toasts});
    page->setToastContainer(&m_container);
    return page;
  }
  FakeSettingsStore m_settings;
  RecordingClientCache m_cache;
  testkit::RecordingToasts m_toasts;
  QObject m_container;
};

TEST_F(SettingDetailViewModelTest, TheRowsAndTheSwitchesRoundTrip) {
  m_container.setObjectName("page");
  auto page = make();
  // Neither switch is set by this test, and both show as on. The button row has no state of its
  // own.
  const QList<SettingListModel> expected{
      {"自动登录", "启动APP后自动登录账号", Item::AutoLogin, Cell::Switch, true},
      {"打开日志", "打开后，客户端输出日志；否则不输出日志", Item::PrintLog, Cell::Switch, true},
      {"清空缓存", "清空客户端缓存文件", Item::ClearCache, Cell::Button},
  };
  EXPECT_EQ(page->rows(), expected);
  struct Case {
    int row;
    Setting setting;
  };
  for (const Case &c : {Case{0, Setting::AutoLoginSetting}, Case{1, Setting::PrintLog}}) {
    SCOPED_TRACE(c.row);
    // Both cases use the same store, so the writes of the first are dropped before the second is
    // counted.
    m_settings.writes.clear();
    page->clickSwitch(page->rows()[c.row]);
    EXPECT_FALSE(page->rows()[c.row].isOpen());
    EXPECT_FALSE(m_settings.values[c.setting].toBool());
    // The row is fetched again, because the press before rebuilt the rows and the old one would
    // carry the outdated state.
    page->clickSwitch(page->rows()[c.row]);
    EXPECT_TRUE(page->rows()[c.row].isOpen()) << "two presses restore the first value";
    // One write for each press, with the setting that belongs to the row.
    ASSERT_EQ(m_settings.writes.size(), 2);
    EXPECT_EQ(m_settings.writes[0].first, c.setting);
  }
  // A row of another page's type does nothing but rebuild.
  m_settings.writes.clear();
  QSignalSpy rebuilt(page.get(), &SettingDetailViewModel::rowsChanged);
  page->clickSwitch(SettingListModel("x", "", Item::AutoUpgrade, Cell::Switch));
  EXPECT_TRUE(m_settings.writes.isEmpty());
  EXPECT_EQ(rebuilt.size(), 1);
  EXPECT_TRUE(m_cache.steps.isEmpty());
}

TEST_F(SettingDetailViewModelTest, ClearingTheCacheRunsEveryStepInOrderAndChangesNoSetting) {
  m_container.setObjectName("page");
  auto page = make();
  // A copy of the stored values, taken before the press, to compare the whole store afterwards and
  // not just the write log.
  const auto before = m_settings.values;
  // The button goes through the same entry point as the switches; the item type of the row decides
  // what happens.
  page->clickSwitch(page->rows()[2]);
  EXPECT_EQ(m_cache.steps, (QStringList{"imageCache", "tempFolders", "transferStore", "log"}));
  EXPECT_EQ(m_toasts.calls(), QStringList{"makeToast page 清空成功"});
  EXPECT_TRUE(m_settings.writes.isEmpty());
  EXPECT_EQ(m_settings.values, before);

  // A store that could not be started afresh is told, not "清空成功".
  m_toasts.clear();
  m_cache.steps.clear();
  // From here the fake reports that the transfer store could not be rebuilt.
  m_cache.storeResets = false;
  page->clickSwitch(page->rows()[2]);
  // The log step comes after the failed store and still runs: a failure changes the final message
  // but doesn't cut the sequence short.
  EXPECT_EQ(m_cache.steps, (QStringList{"imageCache", "tempFolders", "transferStore", "log"}));
  EXPECT_EQ(m_toasts.calls(), QStringList{"makeToast page 清空未完成：传输记录无法重建，请重启客户端后再试"});
}

}  // namespace
