// GoogleTest main for the tests with a web view: the client's web schemes
// are registered before the application object exists, as the client's own
// main does; otherwise as the test kit's main.
#include "ui/widgets/baidu/web/BaiduAccountBindWindow.h"

#include <gtest/gtest.h>
#include <QApplication>

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  BaiduAccountBindWindow::registerScheme();
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("MarvekTest"));
  QCoreApplication::setApplicationName(QStringLiteral("client-tests"));
  return RUN_ALL_TESTS();
}
