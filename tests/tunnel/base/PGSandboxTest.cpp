/*
 * These tests run the sandbox folder functions against the real file system, with HOME pointing at
 * a private temporary folder. The fixture sets the environment, clears the host callback and then
 * has the root worked out again, so each test starts from the same state. HOME, the callback, the
 * sandbox root and the file mask belong to the whole process, which is why the tests put back or
 * reset what they change. The last test follows the same path through the log, whose default
 * folder sits under the sandbox root.
 */
#include "PGLog.h"
#include "PGSandbox.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// The callback's parameters carry no context, so the folder it answers with is kept here and must
// be set before the callback is registered.
std::string g_hostHome;
int hostHome(unsigned kind, char *buffer, unsigned size, unsigned, unsigned, unsigned) {
  // The length must be strictly below the size because strcpy also writes the terminating zero: a
  // path of 8 characters does not fit a buffer of 8.
  if (kind != kPGSysCallbackHome || g_hostHome.size() >= size) return 0;
  strcpy(buffer, g_hostHome.c_str());
  return 1;
}

// Gives 0 when stat fails, so a missing folder cannot pass for one with mode 0771. The mask drops
// the file type bits.
unsigned modeOf(const std::string &path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

// HOME points at a private folder for every test; the sandbox root is worked
// out again from it.
class CPGSandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_home.path().empty());
    const char *old = getenv("HOME");
    // Copied before setenv, which may invalidate the pointer getenv returned. The separate flag
    // keeps an unset HOME apart from an empty one, so TearDown can restore either.
    m_oldHome = old ? old : "";
    m_hadHome = old != nullptr;
    setenv("HOME", m_home.path().c_str(), 1);
    pgSetSysCallback(nullptr);
    // Has to come after the two steps above, as the default root is derived from the home they
    // decide.
    ASSERT_EQ(CPGSandbox::SetRoot(""), 1);
  }
  void TearDown() override {
    pgSetSysCallback(nullptr);
    if (m_hadHome) {
      setenv("HOME", m_oldHome.c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }
  std::string Home() {
    char buffer[1024];
    return pgDirHome(buffer, sizeof(buffer)) ? std::string(buffer) : std::string("<failed>");
  }

  pgtest::TempDir m_home;
  std::string m_oldHome;
  bool m_hadHome = false;
};

TEST_F(CPGSandboxTest, HomeIsHOMEOrItsDocumentsFolder) {
  EXPECT_EQ(Home(), m_home.path());
  fs::create_directory(m_home.file("Documents"));
  // The answer changes without any reset in between: the home is looked up on each call, and an
  // existing Documents folder wins.
  EXPECT_EQ(Home(), m_home.file("Documents"));
  char path[1024];
  ASSERT_EQ(pgDefSettingPath(path, sizeof(path)), 1);
  EXPECT_EQ(std::string(path), m_home.file("Documents/pgSetting.cfg"));
  // "/pgSetting.cfg" is 14 characters, so this size holds the text but not its terminating zero.
  EXPECT_EQ(pgDefSettingPath(path, static_cast<unsigned>(m_home.file("Documents").size() + 14)), 0);
}

TEST_F(CPGSandboxTest, UnsetOrEmptyHOMEUsesVar) {
  // The Documents rule applies to the fallback too, so the expected value depends on the machine
  // running the test.
  const std::string var = fs::is_directory("/var/Documents") ? "/var/Documents" : "/var";
  unsetenv("HOME");
  EXPECT_EQ(Home(), var);
  setenv("HOME", "", 1);
  EXPECT_EQ(Home(), var);
}

// A HOME that does not fit is refused: neither a cut path nor a system folder.
TEST_F(CPGSandboxTest, HomeThatDoesNotFitFails) {
  char buffer[16];
  EXPECT_EQ(pgDirHome(buffer, sizeof(buffer)), m_home.path().size() < sizeof(buffer) ? 1 : 0);
  const std::string deep = m_home.path() + "/" + std::string(300, 'd');
  setenv("HOME", deep.c_str(), 1);
  char root[1024];
  EXPECT_EQ(CPGSandbox::SetRoot(""), 0) << "the root's home is limited to 255 characters";
  // A failed return to the default leaves no root at all, whereas a failed explicit path keeps the
  // previous one, as RootAndSubFolders checks.
  EXPECT_EQ(CPGSandbox::GetRoot(root, sizeof(root)), 0);
}

TEST_F(CPGSandboxTest, HostCallbackNamesTheHome) {
  pgtest::TempDir host;
  g_hostHome = host.path();
  pgSetSysCallback(hostHome);
  char buffer[8];
  // The callback's own 0 comes through for a buffer that is too small; -1 further down means that
  // no callback is registered.
  EXPECT_EQ(pgSysCallback(kPGSysCallbackHome, buffer, sizeof(buffer), 0, 0, 0), 0);
  EXPECT_EQ(Home(), host.path());
  pgSetSysCallback(nullptr);
  EXPECT_EQ(pgSysCallback(kPGSysCallbackHome, buffer, sizeof(buffer), 0, 0, 0), -1);
  EXPECT_EQ(Home(), m_home.path());
}

TEST_F(CPGSandboxTest, RootAndSubFolders) {
  char buffer[1024];
  ASSERT_EQ(CPGSandbox::GetRoot(buffer, sizeof(buffer)), 1);
  const std::string root = m_home.file("Kavrenth");
  EXPECT_EQ(std::string(buffer), root);
  EXPECT_TRUE(fs::is_directory(root));
  EXPECT_EQ(CPGSandbox::GetRoot(buffer, static_cast<unsigned>(root.size())), 0);

  EXPECT_EQ(CPGSandbox::GetSub("Log", buffer, sizeof(buffer), 0), 0) << "missing and not created";
  ASSERT_EQ(CPGSandbox::GetSub("Log", buffer, sizeof(buffer), 1), 1);
  EXPECT_EQ(std::string(buffer), root + "/Log");
  EXPECT_TRUE(fs::is_directory(root + "/Log"));
  EXPECT_EQ(CPGSandbox::GetSub("Log", buffer, 0, 0), 0);

  // Two levels are missing here, and SetRoot creates just the last one. Once "elsewhere" exists,
  // the same call succeeds.
  const std::string other = m_home.file("elsewhere/root");
  EXPECT_EQ(CPGSandbox::SetRoot(other.c_str()), 0) << "parent missing: cannot be created";
  ASSERT_EQ(CPGSandbox::GetRoot(buffer, sizeof(buffer)), 1);
  EXPECT_EQ(std::string(buffer), root) << "a failed SetRoot keeps the root";
  fs::create_directory(m_home.file("elsewhere"));
  ASSERT_EQ(CPGSandbox::SetRoot(other.c_str()), 1);
  ASSERT_EQ(CPGSandbox::GetSub("Data", buffer, sizeof(buffer), 1), 1);
  EXPECT_EQ(std::string(buffer), other + "/Data");
  // Null works like the empty string and goes back to the default root.
  ASSERT_EQ(CPGSandbox::SetRoot(nullptr), 1);
  ASSERT_EQ(CPGSandbox::GetRoot(buffer, sizeof(buffer)), 1);
  EXPECT_EQ(std::string(buffer), root);
  EXPECT_EQ(CPGSandbox::PathCheck("/anything"), 1);
}

// Folders get the engine's mode whatever the file mask, and the mask (which
// is process-wide) is left as the user set it.
TEST_F(CPGSandboxTest, FoldersGetTheEngineModeAndKeepTheFileMask) {
  // A plain mkdir with 0771 would give 0751 under mask 022 and 0700 under 077, so both passes fail
  // if the mask reaches the folder.
  for (mode_t mask : {022, 077}) {
    const mode_t old = umask(mask);
    char buffer[1024];
    // The mask prints in decimal, giving Sub18 and Sub63, so each pass creates a new folder
    // instead of finding the earlier one.
    const std::string name = "Sub" + std::to_string(mask);
    ASSERT_EQ(CPGSandbox::GetSub(name.c_str(), buffer, sizeof(buffer), 1), 1);
    // umask returns the mask it replaces, so this one call both checks that GetSub left it alone
    // and restores the runner's.
    EXPECT_EQ(umask(old), mask);
    EXPECT_EQ(modeOf(buffer), 0771u);
  }
}

TEST_F(CPGSandboxTest, LogWithoutAFolderWritesUnderTheSandbox) {
  CPGLog log;
  ASSERT_EQ(log.Open(1, "", "tunnel", 0, 0), 1);
  char dir[1024];
  ASSERT_EQ(log.GetDir(dir, sizeof(dir)), 1);
  EXPECT_EQ(std::string(dir), m_home.file("Kavrenth/Log"));
  log.Close();
  ASSERT_EQ(log.Open(1, "/some/*/glob", "tunnel", 0, 0), 1) << "a directory with '*' counts as empty";
  ASSERT_EQ(log.GetDir(dir, sizeof(dir)), 1);
  EXPECT_EQ(std::string(dir), m_home.file("Kavrenth/Log"));
}

}  // namespace
