// GoogleTest main of the tunnel glue's runs over the real engine: before any
// thread starts, the process moves into a network namespace of its own with
// only loopback up, so the engine, the test rendezvous server, the device's
// tunnel service and the demo device on 127.0.0.1:80 live there and nothing
// reaches the machine's network. Then one application object on the
// offscreen platform, as every Qt-based test binary has.
#include "GlueEngineRig.h"

#include "Netns.h"

#include <gtest/gtest.h>
#include <QApplication>

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  try {
    pgharness::isolateProcessNetworkPrivately();
    glueengine::setIsolation(true, {});
  } catch (const pgharness::NetnsError &e) {
    glueengine::setIsolation(false, e.what());
  }
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("MarvekTest"));
  QCoreApplication::setApplicationName(QStringLiteral("client-tests"));
  return RUN_ALL_TESTS();
}
