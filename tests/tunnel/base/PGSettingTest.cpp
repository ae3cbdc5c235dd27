/*
 * These tests cover a settings document with nested elements and the sandbox home that can be read
 * from it. A document is opened from a file, edited in memory by dotted keys and reaches the disk
 * only through Save, so the tests compare the file's exact bytes as well as the values read back.
 * The second half puts HOME in a private folder, where the default settings file can redirect the
 * home and, through it, the sandbox root. HOME and the root are process-wide, so that fixture
 * resets the root before it restores HOME.
 */
#include "PGSandbox.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes exact for comparison. A missing file and an empty one both read as
// an empty string.
std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::string &path, const std::string &text) {
  // The stream is a temporary that closes at the end of the statement, so the text is in the file
  // before the function returns. Existing content is replaced.
  std::ofstream(path, std::ios::binary) << text;
}

TEST(CPGSettingTest, SetCreatesTheElementsOnTheWay) {
  pgtest::TempDir dir;
  const std::string path = dir.file("pgSetting.cfg");
  CPGSetting setting;
  ASSERT_EQ(setting.Open(path.c_str()), 1) << "a missing file is an empty document";
  EXPECT_EQ(setting.Get("SANDBOX.Home"), nullptr);
  ASSERT_EQ(setting.Set("SANDBOX.Home", "/x/y"), 1);
  ASSERT_EQ(setting.Save(), 1);
  // Each dot in the key opens one level, and elements made by Set are written with an empty []
  // between name and value.
  EXPECT_EQ(readFile(path), "(SANDBOX)[]{(Home)[]{/x/y}}");

  // Braces are also the file's own delimiters; the fresh object below proves that such a value
  // survives being written and parsed again.
  ASSERT_EQ(setting.Set("SANDBOX.Mode", "a{b}"), 1);
  ASSERT_EQ(setting.Set("Other", "1"), 1);
  ASSERT_EQ(setting.Save(), 1);
  setting.Close();
  EXPECT_EQ(setting.Get("Other"), nullptr) << "nothing open";

  CPGSetting again;
  ASSERT_EQ(again.Open(path.c_str()), 1);
  EXPECT_STREQ(again.Get("SANDBOX.Home"), "/x/y");
  EXPECT_STREQ(again.Get("SANDBOX.Mode"), "a{b}");
  EXPECT_STREQ(again.Get("Other"), "1");
}

TEST(CPGSettingTest, KeyLimitsAndEmptySave) {
  pgtest::TempDir dir;
  const std::string path = dir.file("pgSetting.cfg");
  writeFile(path, "(A){1}");
  CPGSetting setting;
  ASSERT_EQ(setting.Open(path.c_str()), 1);
  // The limit is on each part of the key: 64 characters are refused, 63 are accepted, and the
  // missing parent B is no obstacle.
  EXPECT_EQ(setting.Set(("A." + std::string(64, 's')).c_str(), "v"), 0);
  EXPECT_EQ(setting.Set(("B." + std::string(63, 's')).c_str(), "v"), 1);
  std::string longPath;
  // Five parts of 61 characters with their dots, plus "z", make 306. Each part is within its own
  // limit, so only the total length can cause the refusal.
  for (int i = 0; i < 5; i++) longPath.append(60, 'p').append(".");
  EXPECT_EQ(setting.Set((longPath + "z").c_str(), "v"), 0) << "path beyond 255 characters";

  CPGSetting empty;
  const std::string other = dir.file("empty.cfg");
  writeFile(other, "old");
  ASSERT_EQ(empty.Open(dir.file("missing.cfg").c_str()), 1);
  // Opening a second file without Close replaces the first document. Text that does not parse
  // still opens with 1 and merely yields no keys.
  ASSERT_EQ(empty.Open(other.c_str()), 1);
  EXPECT_EQ(empty.Get("old"), nullptr) << "not OML: no keys";
}

TEST(CPGSettingTest, SavingAnEmptyDocumentEmptiesTheFile) {
  pgtest::TempDir dir;
  const std::string path = dir.file("pgSetting.cfg");
  CPGSetting setting;
  ASSERT_EQ(setting.Open(path.c_str()), 1);
  // Written after Open, so the document in memory is still empty and Save puts that emptiness over
  // the new text. The result 0 therefore does not mean that the file was left alone.
  writeFile(path, "(A){1}");
  EXPECT_EQ(setting.Save(), 0);
  EXPECT_EQ(readFile(path), "");
}

// A damaged file that would take an edit yet not give it back: the edit is
// refused and the document stays as it was.
struct DamagedCase {
  const char *name;
  const char *file;
  const char *key;
  const char *value;
  friend void PrintTo(const DamagedCase &c, std::ostream *os) { *os << c.name; }
};

class CPGSettingDamagedTest : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(CPGSettingDamagedTest, SetRefusesWhatWouldNotReadBack) {
  const auto &c = GetParam();
  pgtest::TempDir dir;
  const std::string path = dir.file("pgSetting.cfg");
  writeFile(path, c.file);
  CPGSetting setting;
  ASSERT_EQ(setting.Open(path.c_str()), 1);
  const char *before = setting.Get(c.key);
  // Copied so that the comparison does not rely on the pointer outliving Set. The marker keeps a
  // missing key distinct from an empty value.
  const std::string old = before ? before : "<none>";
  EXPECT_EQ(setting.Set(c.key, c.value), 0);
  const char *after = setting.Get(c.key);
  EXPECT_EQ(after ? std::string(after) : "<none>", old);
  ASSERT_EQ(setting.Save(), 1);
  // The refused edit must leave no trace: saving gives back the damaged text byte for byte.
  EXPECT_EQ(readFile(path), c.file);
}

// SANDBOX opens a brace that is never closed, and Home has a "u" where its own opening brace would
// stand. The name becomes part of the test's name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Files, CPGSettingDamagedTest,
                         ::testing::Values(DamagedCase{"UnclosedParentAfterClass", "(SANDBOX)[]{(Home)[]u/x",
                                                       "SANDBOX.Home", "/y"}),
                         [](const auto &info) { return std::string(info.param.name); });

// HOME in a private folder: the settings file there may move the home.
class CPGSandboxHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *old = getenv("HOME");
    m_hadHome = old != nullptr;
    m_oldHome = old ? old : "";
    setenv("HOME", m_home.path().c_str(), 1);
  }
  void TearDown() override {
    // The default root is worked out, and created, from HOME: reset it while
    // HOME is still the private folder, never under the runner's own home.
    CPGSandbox::SetRoot("");
    if (m_hadHome) {
      setenv("HOME", m_oldHome.c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }
  std::string Home() {
    char buffer[1024];
    return CPGSandbox::GetHome(buffer, sizeof(buffer)) ? std::string(buffer) : std::string("<failed>");
  }

  pgtest::TempDir m_home;
  bool m_hadHome = false;
  std::string m_oldHome;
};

TEST_F(CPGSandboxHomeTest, SettingsOverrideOnlyWhileTheFolderExists) {
  const std::string moved = m_home.file("moved");
  // Written without the [] parts, which the parser accepts as optional.
  writeFile(m_home.file("pgSetting.cfg"), "(SANDBOX){(Home){" + moved + "}}");
  EXPECT_EQ(Home(), m_home.path()) << "the folder does not exist yet";
  fs::create_directory(moved);
  EXPECT_EQ(Home(), moved);
  // The root does not follow the home by itself; it takes the moved folder when it is worked out
  // again.
  ASSERT_EQ(CPGSandbox::SetRoot(""), 1);
  char root[1024];
  ASSERT_EQ(CPGSandbox::GetRoot(root, sizeof(root)), 1);
  EXPECT_EQ(std::string(root), moved + "/Kavrenth");
}

TEST_F(CPGSandboxHomeTest, SetHomeStoresTheKeyInTheDefaultSettingsFile) {
  const std::string target = m_home.file("target");
  // The target need not exist yet: the key is stored at once, but the home moves only when the
  // folder appears.
  ASSERT_EQ(CPGSandbox::SetHome(target.c_str()), 1);
  EXPECT_EQ(readFile(m_home.file("pgSetting.cfg")), "(SANDBOX)[]{(Home)[]{" + target + "}}");
  EXPECT_EQ(Home(), m_home.path());
  fs::create_directory(target);
  EXPECT_EQ(Home(), target);
}

// The fixture's clean-up touches nothing in the home it found: HOME stands for
// the home of whoever runs the suite here.
TEST(CPGSandboxHomeFixtureTest, CleanUpLeavesTheOuterHomeUntouched) {
  pgtest::TempDir outer;
  const char *old = getenv("HOME");
  const std::string saved = old ? old : "";
  setenv("HOME", outer.path().c_str(), 1);
  {
    // Deriving from the fixture gives access to its protected SetUp and TearDown, so they can be
    // run by hand inside another test. TestBody is pure virtual in the base and needs a body,
    // though it is not called here.
    struct Probe : CPGSandboxHomeTest {
      void TestBody() override {}
      void run() {
        SetUp();
        EXPECT_EQ(Home(), m_home.path());
        TearDown();
      }
    } probe;
    probe.run();
  }
  if (old)
    setenv("HOME", saved.c_str(), 1);
  else
    unsetenv("HOME");
  // Had TearDown restored HOME before resetting the root, the default root folder would have been
  // created in here.
  EXPECT_TRUE(fs::is_empty(outer.path())) << "a folder appeared in the outer home";
}

}  // namespace
