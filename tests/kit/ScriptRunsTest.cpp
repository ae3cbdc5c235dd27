// The test kit's end of what a test's scripts started (fakes/ScriptRun.h):
// a script whose four loops keep forking marked children, each one missing
// from every listing made before it, is ended with all of them, and a
// process without the mark is left alone.
#include "fakes/EventLoop.h"
#include "fakes/ScriptRun.h"

#include <gtest/gtest.h>
#include <QProcess>

namespace {

TEST(ScriptRunsTest, EndsWhatItsScriptsForkWhileItKills) {
  testkit::ScriptRuns runs;
  QProcess forker;
  runs.start(forker, QStringLiteral("bash"),
             {QStringLiteral("-c"),
              QStringLiteral("for _ in 1 2 3 4; do while :; do sleep 60 & done & done; wait")});
  ASSERT_TRUE(forker.waitForStarted(10000));
  QProcess unmarked;
  unmarked.start(QStringLiteral("sleep"), {QStringLiteral("60")});
  ASSERT_TRUE(unmarked.waitForStarted(10000));
  ASSERT_TRUE(testkit::waitUntil([&] { return runs.left().size() > 10; }, 60000)) << "the script forks";

  EXPECT_TRUE(runs.endAll());
  const auto left = runs.left();
  EXPECT_TRUE(left.empty()) << left.size() << " left, the first " << left.front().second.toStdString();
  EXPECT_EQ(unmarked.state(), QProcess::Running) << "a process without the mark was ended";
  unmarked.kill();
  unmarked.waitForFinished(10000);
  forker.waitForFinished(10000);
}

}  // namespace
