// The desktop opener's rule: nothing whose opening could run code is handed
// to the desktop.
#include "ui/widgets/commands/DesktopFileOpener.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>

namespace {

// Writes each named file into a temporary directory, with the execute bit where its row asks for
// one, and compares the opener's refusal with the row's expected verdict. Rows marked as refused
// also go through the opening call, which has to return false.
struct OpenCase {
  const char *name;
  bool executeBit;
  bool refused;
};

}  // namespace

TEST(DesktopFileOpenerTest, RefusesLaunchersScriptsProgramsAndExecutableFiles) {
  const OpenCase cases[] = {
      {"photo.jpg", false, false},    {"notes.txt", false, false},  {"report.pdf", false, false},
      {"noext", false, false},        {"app.desktop", false, true}, {"install.SH", false, true},
      {"tool.AppImage", false, true}, {"setup.exe", false, true},   {"script.py", false, true},
      {"pkg.deb", false, true},       {"readme.txt", true, true},   {"noext-exec", true, true},
  };
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(QString::fromUtf8(c.name));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    // The bit is added to the permissions the file already has, so readme.txt is refused for this
    // bit alone: notes.txt, with the same suffix, is accepted.
    if (c.executeBit) ASSERT_TRUE(f.setPermissions(f.permissions() | QFile::ExeOwner));
    EXPECT_EQ(DesktopFileOpener::refusesToOpen(path), c.refused);
    // A refused file never reaches the desktop.
    if (c.refused) EXPECT_FALSE(DesktopFileOpener().openLocalFile(path));
  }
}
