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

class ClientAppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    DRVGlobalInfo::reset();
    options.settingsFile = dir.filePath(QStringLiteral("settings.conf"));
    options.homeFolder = dir.path();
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
