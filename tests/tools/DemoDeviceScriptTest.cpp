// scripts/demo-device.sh as a user runs it: the port chosen at the first
// start is kept in the device's home, so the address the client remembers
// still answers after a stop and a start; a kept port that something else
// took gives a new one, kept from then on.
#include <gtest/gtest.h>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

#include <httplib.h>

namespace {

class DemoDeviceScriptTest : public ::testing::Test {
 protected:
  void TearDown() override { run({QStringLiteral("stop")}); }

  // Runs the script; its standard output, or "" when it failed.
  QString run(const QStringList &args = {}) {
    QProcess script;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DEMO_DEVICE_HOME"), m_home.path());
    env.insert(QStringLiteral("DEMO_DEVICE_BIN"), QStringLiteral(DEMO_DEVICE_PROGRAM));
    env.remove(QStringLiteral("DEMO_DEVICE_PORT"));
    script.setProcessEnvironment(env);
    script.start(QStringLiteral("bash"),
                 QStringList{QStringLiteral(DRV_SOURCE_DIR "/scripts/demo-device.sh")} + args);
    if (!script.waitForFinished(60000) || script.exitCode() != 0) {
      ADD_FAILURE() << script.readAllStandardError().toStdString();
      return QString();
    }
    return QString::fromUtf8(script.readAllStandardOutput());
  }
  static int portOf(const QString &output) {
    const auto match = QRegularExpression(QStringLiteral("address: *127\\.0\\.0\\.1:(\\d+)")).match(output);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
  }
  static bool answers(int port) {
    httplib::Client client("127.0.0.1", port);
    auto res = client.Post("/drvapi/sys", R"({"method":"getversion"})", "application/json");
    return res && res->status == 200;
  }

  QTemporaryDir m_home;
};

TEST_F(DemoDeviceScriptTest, KeepsItsPortAcrossStartsAndMovesOnlyWhenItIsTaken) {
  const int first = portOf(run());
  ASSERT_GT(first, 0);
  EXPECT_TRUE(answers(first));
  run({QStringLiteral("stop")});
  EXPECT_FALSE(answers(first));
  const int second = portOf(run());
  EXPECT_EQ(second, first) << "the remembered address still works";
  EXPECT_TRUE(answers(second));
  run({QStringLiteral("stop")});

  QTcpServer squatter;
  ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, static_cast<quint16>(first)));
  const int third = portOf(run());
  ASSERT_GT(third, 0);
  EXPECT_NE(third, first);
  EXPECT_TRUE(answers(third));
  squatter.close();
  run({QStringLiteral("stop")});
  EXPECT_EQ(portOf(run()), third) << "the new port is kept from then on";
}

}  // namespace
