// GoogleTest main for every Qt-based test binary: one application object on
// the offscreen platform, created before any test runs.
#include <gtest/gtest.h>
#include <QApplication>

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("MarvekTest"));
  QCoreApplication::setApplicationName(QStringLiteral("client-tests"));
  return RUN_ALL_TESTS();
}
