/*
 * Pins the process-wide session state and the folders derived from it: the current user record,
 * the account server and identity, the model predicates, and the paths with their modes, cleaning
 * and size text. Tests that touch settings, records or folders open a SessionSandbox first and
 * expect every path below its home or root, so the sandbox has to exist before a call that
 * resolves a folder. Most rules are written as tables of literal inputs and answers walked by one
 * loop. Loops whose rows set a user record make a new sandbox per row, so that no row sees the
 * record of the one before.
 */
#include "common/DRVGlobalInfo.h"

#include "common/DRVUserDefault.h"
#include "common/SafePathComponent.h"
#include "fakes/SessionSandbox.h"
#include "fakes/UmaskGuard.h"
#include "utils/PathUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <set>
#include <string>

namespace {

// Makes the parent folders first, because QFile::open does not create them. ASSERT_TRUE returns
// from this helper only, so after a failed open the calling test runs on, already marked as
// failed. One byte is enough for the existence checks; the size test passes its own sizes.
void writeFile(const QString &path, qint64 size = 1) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  // The buffered bytes reach the disk when f is destroyed on return, so a caller may measure the
  // file straight away.
  f.write(QByteArray(size, 'x'));
}

// Covers both directions of ownership: what is handed in is copied, while what is handed out is
// shared with later callers until the record is replaced.
TEST(DRVGlobalInfoTest, CurrentRecordIsASessionCopy) {
  testkit::SessionSandbox box;
  EXPECT_FALSE(DRVGlobalInfo::getGlobalUserInfo());
  UserInfo info;
  info.setSession(QStringLiteral("s1"));
  info.setRedirect_uri(QStringLiteral("marvektuvelink://baidu_netdisk"));
  DRVGlobalInfo::setGlobalUserInfo(info);
  // Changes the caller's object after handing it over. The record must still answer s1 below,
  // which it could not if it referred to this object.
  info.setSession(QStringLiteral("changed"));

  const auto current = DRVGlobalInfo::getGlobalUserInfo();
  ASSERT_TRUE(current);
  EXPECT_EQ(current->session(), std::optional<QString>(QStringLiteral("s1")));
  // The copy is not field for field: redirect_uri was set above and comes back unset, while
  // nickname was never set and comes back as an empty string instead of no value.
  EXPECT_FALSE(current->redirect_uri().has_value());
  EXPECT_EQ(current->nickname(), std::optional<QString>(QString("")));

  // The getter gives the live record, so a change made through one holder shows in the next call.
  current->setSysVerno(5020601);
  EXPECT_EQ(DRVGlobalInfo::getGlobalUserInfo()->sysVerno(), 5020601);

  // Null ends the session for later callers, but the pointer taken above still owns its record and
  // keeps the value written through it.
  DRVGlobalInfo::setGlobalUserInfo(nullptr);
  EXPECT_FALSE(DRVGlobalInfo::getGlobalUserInfo());
  EXPECT_EQ(current->sysVerno(), 5020601) << "an earlier holder keeps its record";
}

TEST(DRVGlobalInfoTest, DisplayTypeKeepsItsLowSignedByte) {
  testkit::SessionSandbox box;
  // Only the low eight bits survive, read as signed: 258 is 0x102 and gives 2, 255 is 0xFF and
  // gives -1, and -2 keeps its value because its low byte is 0xFE.
  const std::pair<qint64, int> cases[] = {{0, 0}, {2, 2}, {258, 2}, {255, -1}, {-2, -2}};
  for (const auto &[stored, read] : cases) {
    DRVGlobalInfo::setDisplayType(stored);
    EXPECT_EQ(DRVGlobalInfo::getDisplayType(), read) << stored;
  }
}

TEST(DRVGlobalInfoTest, GroupTableIsEmptyUntilSet) {
  testkit::SessionSandbox box;
  QVariantMap first = DRVGlobalInfo::getGlobalGroupDictory();
  EXPECT_TRUE(first.isEmpty());
  // The getter returns a map by value, so inserting into it must leave the table itself empty.
  first.insert(QStringLiteral("x"), 1);
  EXPECT_TRUE(DRVGlobalInfo::getGlobalGroupDictory().isEmpty());
  DRVGlobalInfo::setGlobalGroupDictory(QVariantMap{{QStringLiteral("group/7"), QStringLiteral("g")}});
  EXPECT_EQ(DRVGlobalInfo::getGlobalGroupDictory().size(), 1);
  // No value clears the table; the next read gives an empty map again, the same answer as before
  // the first set.
  DRVGlobalInfo::setGlobalGroupDictory(std::nullopt);
  EXPECT_TRUE(DRVGlobalInfo::getGlobalGroupDictory().isEmpty());
}

TEST(DRVGlobalInfoTest, AccountServerAndIdentityComeFromSettings) {
  testkit::SessionSandbox box;
  // The built-in values are checked by shape alone: an https address, sixteen capitals or digits
  // for the id, sixteen upper-case hex digits for the key. Changing the defaults within these
  // shapes does not break the test.
  EXPECT_TRUE(DRVGlobalInfo::getCenterIP().startsWith(QStringLiteral("https://")));
  EXPECT_EQ(DRVGlobalInfo::getCenterURL(), DRVGlobalInfo::getCenterIP() + QStringLiteral("/drvserver"));
  EXPECT_TRUE(
      QRegularExpression(QStringLiteral("^[A-Z0-9]{16}$")).match(DRVGlobalInfo::getAPPID()).hasMatch());
  EXPECT_TRUE(
      QRegularExpression(QStringLiteral("^[0-9A-F]{16}$")).match(DRVGlobalInfo::getAPPKey()).hasMatch());
  EXPECT_FALSE(DRVUserDefault::contains(QStringLiteral("APP_KEY"))) << "the default stays the deployment's";

  // Both values were already read above with their defaults, so these settings must take effect on
  // the next call; an answer kept from the first read would fail here.
  DRVUserDefault::setValue(QStringLiteral("CENTER_IP"), QStringLiteral("http://127.0.0.1:9"));
  DRVUserDefault::setValue(QStringLiteral("APP_KEY"), QStringLiteral("00112233445566AA"));
  DRVUserDefault::setIsGlobalTestModel(true);  // has no effect: the test values are never chosen
  // The URL is derived from CENTER_IP plus /drvserver at each call, and this setter must not
  // replace that result.
  DRVGlobalInfo::setCenterURL(QStringLiteral("http://ignored"));
  EXPECT_EQ(DRVGlobalInfo::getCenterURL(), QStringLiteral("http://127.0.0.1:9/drvserver"));
  EXPECT_EQ(DRVGlobalInfo::getAPPKey(), QStringLiteral("00112233445566AA"));
}

// The demo run's account server is this process's alone: asked instead of
// the setting, through a session's end, and never written to the settings.
TEST(DRVGlobalInfoTest, TheAccountServerOfTheProcessIsAskedAndNeverStored) {
  testkit::SessionSandbox box;
  DRVUserDefault::setValue(QStringLiteral("CENTER_IP"), QStringLiteral("https://users.own.example"));
  DRVGlobalInfo::setCenterIPForProcess(QStringLiteral("http://127.0.0.1:4711"));
  EXPECT_EQ(DRVGlobalInfo::getCenterURL(), QStringLiteral("http://127.0.0.1:4711/drvserver"));
  // The reset must not drop the address of the process, and the stored CENTER_IP must still hold
  // what the user set.
  DRVGlobalInfo::reset();
  EXPECT_EQ(DRVGlobalInfo::getCenterIP(), QStringLiteral("http://127.0.0.1:4711"));
  EXPECT_EQ(DRVUserDefault::value(QStringLiteral("CENTER_IP")).toString(),
            QStringLiteral("https://users.own.example"));
  // An empty address lifts the override, and the stored setting answers again. Since reset()
  // leaves the override in place, this is the call that ends it.
  DRVGlobalInfo::setCenterIPForProcess({});
  EXPECT_EQ(DRVGlobalInfo::getCenterIP(), QStringLiteral("https://users.own.example"));
}

// One row of the predicate matrix. The names in yes are the predicates that must hold for this
// model and product; every other predicate in the table must answer false.
struct ModelCase {
  const char *model;  // nullptr: no current record
  const char *product;
  std::set<std::string> yes;
};

TEST(DRVGlobalInfoTest, ModelPredicatesCompareExactly) {
  using Pred = bool (*)();
  // The names are the link to the yes sets and must be spelled alike in both. A predicate left out
  // of this table is not checked at all, even if a row names it.
  const std::pair<const char *, Pred> predicates[] = {
      {"getTestIsN6", &DRVGlobalInfo::getTestIsN6},
      {"getN6_E", &DRVGlobalInfo::getN6_E},
      {"getM3_D", &DRVGlobalInfo::getM3_D},
      {"getM3_SF", &DRVGlobalInfo::getM3_SF},
      {"getM3", &DRVGlobalInfo::getM3},
      {"getM4", &DRVGlobalInfo::getM4},
      {"getM4_E", &DRVGlobalInfo::getM4_E},
      {"getM40", &DRVGlobalInfo::getM40},
      {"getM4Pro", &DRVGlobalInfo::getM4Pro},
      {"getP7", &DRVGlobalInfo::getP7},
      {"getP700Pro", &DRVGlobalInfo::getP700Pro},
      {"getP700", &DRVGlobalInfo::getP700},
      {"getP7Pro", &DRVGlobalInfo::getP7Pro},
      {"getP7e", &DRVGlobalInfo::getP7e},
      {"isDevX86", &DRVGlobalInfo::isDevX86},
  };
  // The rows mark the edges of the comparison. Case matters, so k-rvq410 matches nothing.
  // K-RVQ633-00/62/63 and K-RVQ623-00/62/63 are whole model strings and not lists of variants, so
  // K-RVQ623-00 alone matches nothing. Product N6 is enough for getTestIsN6 whatever the model.
  // One suffix can change the family: K-RVQ841-07 is getP700Pro, while K-RVQ841-05 is getP7Pro and
  // getP7e.
  const ModelCase cases[] = {
      {nullptr, nullptr, {}},
      {"K-RVQ410", "", {"getTestIsN6"}},
      {"anything", "N6", {"getTestIsN6"}},
      {"K-RVQ412-00", "", {"getTestIsN6", "getN6_E"}},
      {"k-rvq410", "", {}},
      {"K-RVQ623-62", "", {"getM3_D"}},
      {"K-RVQ633-00/62/63", "", {"getM3_SF"}},
      {"K-RVQ623-00/62/63", "", {"getM3"}},
      {"K-RVQ623-00", "", {}},
      {"K-RVQ624-00", "", {"getM4"}},
      {"K-RVQ625-00", "", {"getM4", "getM4_E"}},
      {"K-RVQ730-00", "", {"getM4", "getM4_E", "getM40"}},
      {"K-RVQ675-00", "", {"getM4Pro", "isDevX86"}},
      {"K-RVQ676-00", "", {"getM4Pro", "getP700", "isDevX86"}},
      {"K-RVQ840-00", "", {"getP7", "isDevX86"}},
      {"K-RVQ841-00", "", {"getP7", "getP700Pro", "isDevX86"}},
      {"K-RVQ841-07", "", {"getP7", "getP700Pro", "isDevX86"}},
      {"K-RVQ841-05", "", {"getP7", "getP7Pro", "getP7e", "isDevX86"}},
  };
  for (const ModelCase &c : cases) {
    // The row with a null model sets no record and relies on a new sandbox starting without one;
    // the predicates must then all answer false.
    testkit::SessionSandbox box;
    if (c.model) {
      UserInfo info;
      info.setModel(QLatin1String(c.model));
      info.setProduct(QLatin1String(c.product));
      DRVGlobalInfo::setGlobalUserInfo(info);
    }
    // Runs every predicate against every row, so one that starts to match too much fails as surely
    // as one that stops matching.
    for (const auto &[name, pred] : predicates)
      EXPECT_EQ(pred(), c.yes.count(name) == 1) << (c.model ? c.model : "(no record)") << " " << name;
  }
}

TEST(DRVGlobalInfoTest, DeviceListIcon) {
  // The model decides before the product does: K-RVQ412-00 with product N6 gets its own icon,
  // while an unknown model with N6 gets the general N6 one. Without either match the answer is
  // icon_device, as for the lower-case model and for K-RVQ730-00, although that one satisfies the
  // M4 predicates.
  const std::tuple<const char *, const char *, const char *> cases[] = {
      {"K-RVQ430", "", "pruduct_N6"},  {"K-RVQ412-00", "N6", "device_list_N6E"},
      {"unknown", "N6", "pruduct_N6"}, {"K-RVQ841-07", "", "p7_machine"},
      {"K-RVQ675-00", "", "M4_list"},  {"K-RVQ841-05", "", "device_list_P7e"},
      {"k-rvq410", "", "icon_device"}, {"K-RVQ730-00", "", "icon_device"},
  };
  for (const auto &[model, product, icon] : cases)
    EXPECT_EQ(DRVGlobalInfo::getPruductIconWithModel(QLatin1String(model), QLatin1String(product)),
              QLatin1String(icon))
        << model << "/" << product;
}

TEST(DRVGlobalInfoTest, FolderLayout) {
  testkit::SessionSandbox box;
  const QString product = box.home() + QStringLiteral("/Documents/Marvek家庭存储");
  EXPECT_EQ(DRVGlobalInfo::getDownloadPath(), product + QStringLiteral("/download"));
  EXPECT_EQ(DRVGlobalInfo::getTempPath(), product + QStringLiteral("/temp"));
  EXPECT_EQ(DRVGlobalInfo::getDownloadCameraDecodeVideoPath(), product + QStringLiteral("/temp/decodeVideo"));
  EXPECT_EQ(DRVGlobalInfo::getCachesPath(),
            box.home() + QStringLiteral("/.cache/com.marvek.fermival/Caches"));
  EXPECT_EQ(DRVGlobalInfo::getProcessTemporaryPath(),
            box.home() + QStringLiteral("/.cache/com.marvek.fermival/tmp"));
  // The paths asked for above must exist as folders by now, not merely be named, so callers can
  // write into them without creating them.
  for (const QString &dir : {product + QStringLiteral("/download"),
                             product + QStringLiteral("/temp/decodeVideo"), DRVGlobalInfo::getCachesPath()})
    EXPECT_TRUE(QFileInfo(dir).isDir()) << dir.toStdString();

  // The two names differ only in case to show which one each folder uses: temp takes the user
  // name, download takes the nickname.
  UserInfo info;
  info.setNickname(QStringLiteral("Alice"));
  info.setUserName(QStringLiteral("alice"));
  DRVGlobalInfo::setGlobalUserInfo(info);
  EXPECT_EQ(DRVGlobalInfo::getTempUserPath(), product + QStringLiteral("/temp/alice"));
  // The download folder of the user was not asked for here, yet it has to exist once the record is
  // set and the temp folder has been asked for.
  EXPECT_TRUE(QFileInfo(product + QStringLiteral("/download/Alice")).isDir());
  EXPECT_TRUE(QFileInfo(product + QStringLiteral("/temp/alice")).isDir());
}

// The client's own folders are the user's alone whatever the file mask, a
// folder left wider by an earlier run included; the download folders (the
// user's) keep the mode they were made with.
TEST(DRVGlobalInfoTest, TheClientsOwnFoldersAreTheUsersAlone) {
  testkit::SessionSandbox box;
  // Fixes the mask so the result does not depend on the shell that runs the test: a plain mkpath
  // then gives 0777 without 022, which is 0755, and a 0700 below must have been set on purpose.
  const testkit::UmaskGuard mask(022);
  const QString product = box.home() + QStringLiteral("/Documents/Marvek家庭存储");
  ASSERT_TRUE(QDir().mkpath(product + QStringLiteral("/temp/alice")));  // 0755, as an earlier run left it
  UserInfo info;
  info.setUserName(QStringLiteral("alice"));
  DRVGlobalInfo::setGlobalUserInfo(info);
  // Filling the array calls the getters, so the folders are made or narrowed before any mode is
  // read. The parent of Caches and tmp is listed by path because it must be closed as well, and
  // the PathUtils getters are held to the same rule.
  const QString own[] = {
      DRVGlobalInfo::getTempPath(),
      DRVGlobalInfo::getTempUserPath(),
      DRVGlobalInfo::getDownloadCameraDecodeVideoPath(),
      DRVGlobalInfo::getCachesPath(),
      DRVGlobalInfo::getProcessTemporaryPath(),
      box.home() + QStringLiteral("/.cache/com.marvek.fermival"),
      PathUtils::getTempPath(),
      PathUtils::getTempUserPath(),
      PathUtils::getDownloadCameraDecodeVideoPath(),
  };
  // lstat reports on the entry itself and does not follow a link. The mask 07777 keeps the set-id
  // and sticky bits in the comparison, and -1 for a missing entry can equal no mode.
  const auto modeOf = [](const QString &path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
  };
  for (const QString &folder : own) EXPECT_EQ(modeOf(folder), 0700) << folder.toStdString();
  EXPECT_EQ(modeOf(DRVGlobalInfo::getDownloadUserPath()), 0755);
  EXPECT_EQ(modeOf(DRVGlobalInfo::getDownloadPath()), 0755);
  DRVGlobalInfo::setGlobalUserInfo(nullptr);
}

TEST(DRVGlobalInfoTest, UserFolderFallsBackOnTheLastStoredRecord) {
  testkit::SessionSandbox box;
  UserInfo last;
  last.setNickname(QStringLiteral("Bob"));
  // No current record is set, so the nickname can come only from the stored one.
  DRVUserDefault::setLastUserInfo(last);
  EXPECT_TRUE(DRVGlobalInfo::getDownloadUserPath().endsWith(QStringLiteral("/download/Bob")));
}

TEST(DRVGlobalInfoTest, OutsideNamesBecomeOneSafeComponent) {
  // Separators and control characters, NUL included, each become one underscore, while dots inside
  // a longer name stay: ../../etc turns into .._.._etc, a single component. Names that are empty
  // or mean a folder themselves, . and .., give the fallback. Letters outside ASCII pass
  // unchanged.
  const std::pair<QString, QString> cases[] = {
      {QStringLiteral("Alice"), QStringLiteral("Alice")},
      {QStringLiteral("../../etc"), QStringLiteral(".._.._etc")},
      {QStringLiteral("a/b\\c"), QStringLiteral("a_b_c")},
      {QStringLiteral(".."), QStringLiteral("default")},
      {QStringLiteral("."), QStringLiteral("default")},
      {QString(""), QStringLiteral("default")},
      {QStringLiteral("a\nb") + QChar(0) + QStringLiteral("c"), QStringLiteral("a_b_c")},
      {QStringLiteral("家庭"), QStringLiteral("家庭")},
  };
  for (const auto &[name, safe] : cases)
    EXPECT_EQ(safePathComponent(name, QStringLiteral("default")), safe) << name.toStdString();
  // 300 characters make 900 bytes in UTF-8, well over the 255 bytes a file name may have on common
  // Linux file systems, so the limit has to be applied to bytes and not to characters.
  const QString longName(300, QChar(0x5bb6));  // three UTF-8 bytes each
  EXPECT_LE(safePathComponent(longName, QStringLiteral("d")).toUtf8().size(), 255);

  // Takes the same table through the folder getters, which must use the same replacement and the
  // same fallback name for both the nickname and the user name.
  for (const auto &[nickname, folder] : cases) {
    testkit::SessionSandbox box;
    UserInfo info;
    info.setNickname(nickname);
    info.setUserName(nickname);
    DRVGlobalInfo::setGlobalUserInfo(info);
    const QString root = box.home() + QStringLiteral("/Documents/Marvek家庭存储");
    EXPECT_EQ(DRVGlobalInfo::getDownloadUserPath(), root + QStringLiteral("/download/") + folder);
    EXPECT_EQ(DRVGlobalInfo::getTempUserPath(), root + QStringLiteral("/temp/") + folder);
  }
}

TEST(DRVGlobalInfoTest, CleanUpTouchesOnlyTheApplicationsFolders) {
  testkit::SessionSandbox box;
  const QString home = box.home();
  // Neighbours that a cleaner with too wide a root would take: another application's cache, loose
  // files in .cache, a temp folder outside the product folder, the trash, and the user's own
  // downloads inside the product folder.
  const QString outside[] = {
      home + QStringLiteral("/.cache/other-app/keep"),
      home + QStringLiteral("/.cache/keep"),
      box.root() + QStringLiteral("/tmp/keep"),
      home + QStringLiteral("/Documents/temp/keep"),
      home + QStringLiteral("/Documents/Marvek家庭存储/download/keep"),
      home + QStringLiteral("/.local/share/Trash/files/keep"),
      home + QStringLiteral("/outside/keep"),
  };
  for (const QString &path : outside) writeFile(path);
  const QString caches = DRVGlobalInfo::getCachesPath();
  const QString tmp = DRVGlobalInfo::getProcessTemporaryPath();
  const QString temp = DRVGlobalInfo::getTempPath();
  writeFile(caches + QStringLiteral("/img/a/b"));
  writeFile(tmp + QStringLiteral("/.hidden"));
  writeFile(temp + QStringLiteral("/alice/x"));
  // The link inside the cache points at a folder that holds one of the kept files. Cleaning has to
  // remove the link itself; following it would delete outside/keep and fail the loop below.
  ASSERT_TRUE(QFile::link(home + QStringLiteral("/outside"), caches + QStringLiteral("/link")));

  EXPECT_TRUE(DRVGlobalInfo::cleanAllTempDirectory());

  for (const QString &path : outside)
    EXPECT_TRUE(QFileInfo::exists(path)) << "removed " << path.toStdString();
  // Hidden makes the check see .hidden entries and System makes it see dangling links; without
  // them leftovers of these kinds would pass as empty.
  EXPECT_TRUE(QDir(caches).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
  EXPECT_TRUE(QDir(tmp).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
  // Unlike the two cache folders, temp is expected to go away itself. The path is written out so
  // that looking for the folder cannot create it.
  EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/Documents/Marvek家庭存储/temp")));
}

TEST(DRVGlobalInfoTest, CleanDirectoryAnswersWhetherEverythingWentAway) {
  testkit::SessionSandbox box;
  const QString dir = box.root() + QStringLiteral("/work");
  writeFile(dir + QStringLiteral("/sub/deeper/file"));
  writeFile(dir + QStringLiteral("/file"));
  // Cleaning takes the contents at every depth but leaves the folder itself standing.
  EXPECT_TRUE(DRVGlobalInfo::cleanDirectory(dir));
  EXPECT_TRUE(QFileInfo(dir).isDir());
  EXPECT_TRUE(QDir(dir).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
  // A missing folder has nothing left in it, so it counts as success; removePath below answers
  // false for a missing path instead.
  EXPECT_TRUE(DRVGlobalInfo::cleanDirectory(box.root() + QStringLiteral("/missing")));
}

TEST(DRVGlobalInfoTest, RemoveAndMove) {
  testkit::SessionSandbox box;
  const QString a = box.root() + QStringLiteral("/a");
  const QString b = box.root() + QStringLiteral("/b");
  EXPECT_FALSE(DRVGlobalInfo::removePath(a));
  // Makes a a folder with one file and b a plain file, so the move is tried on a folder and the
  // refusal on an existing destination.
  writeFile(a + QStringLiteral("/f"));
  writeFile(b);
  EXPECT_FALSE(DRVGlobalInfo::moveFileFrom(a, b)) << "destination exists";
  EXPECT_TRUE(DRVGlobalInfo::removePath(b));
  EXPECT_TRUE(DRVGlobalInfo::moveFileFrom(a, b));
  EXPECT_TRUE(QFileInfo::exists(b + QStringLiteral("/f")));
  // b is now the moved folder with f inside, so this also shows that removal takes a folder that
  // is not empty.
  EXPECT_TRUE(DRVGlobalInfo::removePath(b));
  EXPECT_FALSE(QFileInfo::exists(b));
}

TEST(DRVGlobalInfoTest, TempSizeText) {
  // The unit is chosen from the byte count before rounding, so one byte below a megabyte stays in
  // K and rounds up to 1024.00K. Of the halves, 1152 / 1024 is 1.125 and gives 1.12, and 2688 /
  // 1024 is 2.625 and gives 2.62.
  const std::pair<quint64, const char *> cases[] = {
      {0, "0.00K"},
      {1536, "1.50K"},
      {1048575, "1024.00K"},
      {1048576, "1.00M"},
      {1073741823, "1024.00M"},
      {1073741824, "1.00G"},
      // Exact halves round to even, as C's printf does.
      {1152, "1.12K"},
      {2688, "2.62K"},
  };
  for (const auto &[bytes, text] : cases)
    EXPECT_EQ(DRVGlobalInfo::formatTempDirSize(bytes), QLatin1String(text)) << bytes;

  // The total covers three roots, counted through subfolders: 3 x 512 is 1536 bytes, or 1.50K. The
  // 4096 bytes beside the application's cache must stay out; with them the text would be 5.50K.
  testkit::SessionSandbox box;
  writeFile(DRVGlobalInfo::getCachesPath() + QStringLiteral("/a"), 512);
  writeFile(DRVGlobalInfo::getProcessTemporaryPath() + QStringLiteral("/b/c"), 512);
  writeFile(DRVGlobalInfo::getTempPath() + QStringLiteral("/d"), 512);
  writeFile(box.home() + QStringLiteral("/.cache/elsewhere"), 4096);
  EXPECT_EQ(DRVGlobalInfo::getAllTempDirSize(), QStringLiteral("1.50K"));
}

}  // namespace
