// The Xunlei panel: a sheet on its parent whose web view shows a page served
// on loopback; closing ends the sheet with 0, once, and hides the panel.
#include "ui/widgets/apps/web/XunleiViewController.h"

#include "fakes/EventLoop.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/Screenshot.h"

#include <gtest/gtest.h>
#include <QPushButton>
#include <QWebEngineView>

namespace {

// Takes one panel from opening to a second close: the loopback route is set up first, two calls to
// Shared must give different panels, and the first one is opened, loaded and closed. Each code
// from finished goes into a list, so ending twice would show as an extra entry.
TEST(XunleiViewControllerTest, ShowsAPageAsASheetAndClosesWithZero) {
  testkit::FakeHttpServer server;
  server.route(
      "GET", QStringLiteral("/etm/index.html"),
      testkit::Reply::text(QByteArray("<html><head><meta charset=\"utf-8\"><title>迅雷下载</title></head>"
                                      "<body><h1>迅雷下载</h1></body></html>"),
                           200, "text/html; charset=utf-8"));
  QWidget home;
  home.resize(1000, 700);
  home.show();
  XunleiViewController *panel = XunleiViewController::Shared(&home);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
  EXPECT_NE(XunleiViewController::Shared(&home), panel) << "a new panel each time";
  QList<int> results;
  QObject::connect(panel, &QDialog::finished, [&](int code) { results << code; });
  bool loaded = false;
  // Connected before load() starts, so the signal cannot be missed; a failed load leaves loaded
  // false and ends in the failed wait below.
  QObject::connect(panel->webView, &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
  panel->open();
  panel->webView->load(QUrl(server.url(QStringLiteral("/etm/index.html"))));
  ASSERT_TRUE(testkit::waitUntil([&] { return loaded; }, 60000));
  EXPECT_EQ(panel->webView->title(), QStringLiteral("迅雷下载"));
  EXPECT_FALSE(testkit::saveScreenshot(panel, QStringLiteral("XunleiViewController")).isEmpty());

  panel->closeBtn->click();
  EXPECT_EQ(results, QList<int>{0});
  EXPECT_FALSE(panel->isVisible());
  // Calls the method directly on the panel that is already hidden; the list must still hold its
  // single 0.
  panel->tapCloseBtn();
  EXPECT_EQ(results, QList<int>{0}) << "a closed panel ends nothing again";
}

}  // namespace
