#pragma once
// The fixture every in-process test of the composition root starts from: a
// fresh global user, and options that keep the client's settings, home
// folder and secrets inside a temporary folder, with no crash catcher.

#include "app/ClientApp.h"
#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "fakes/FakeSecretStore.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>

#include <memory>

// XDG_DATA_HOME at path while it lives, so the client's data folder (and
// the tunnel engine's home in it) is the test's.
class ScopedDataHome {
 public:
  explicit ScopedDataHome(const QString &path)
      : m_had(qEnvironmentVariableIsSet("XDG_DATA_HOME")), m_old(qgetenv("XDG_DATA_HOME")) {
    qputenv("XDG_DATA_HOME", path.toUtf8());
  }
  ~ScopedDataHome() {
    if (m_had)
      qputenv("XDG_DATA_HOME", m_old);
    else
      qunsetenv("XDG_DATA_HOME");
  }
  ScopedDataHome(const ScopedDataHome &) = delete;
  ScopedDataHome &operator=(const ScopedDataHome &) = delete;

 private:
  bool m_had;
  QByteArray m_old;
};

class ClientAppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    DRVGlobalInfo::reset();
    options.settingsFile = dir.filePath(QStringLiteral("settings.conf"));
    options.dataFolder = dir.path();
    options.installCrashCatcher = false;
    options.secrets = secrets;
  }
  void TearDown() override {
    DRVUserDefault::setStoreFile(QString());
    DRVGlobalInfo::reset();
  }

  QTemporaryDir dir;
  std::shared_ptr<testkit::FakeSecretStore> secrets = std::make_shared<testkit::FakeSecretStore>();
  ClientApp::Options options;
};
