// The document window on a virtual X server (Qt WebEngine loads nothing on
// the offscreen platform): a GB18030 text, an HTML document whose script
// must not run and which must not read a second file of the folder, a file
// the web view could only download, and the editor's page, which runs its
// script but opens no window. Screenshot of the window with a text.
#include "fakes/EventLoop.h"
#include "fakes/FakeExecutor.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/FakeMediaPorts.h"
#include "fakes/MediaFixtures.h"
#include "fakes/RecordingToasts.h"
#include "fakes/Screenshot.h"
#include "ui/model/Executor.h"
#include "ui/model/WindowRegistryCore.h"
#include "ui/widgets/FinSpinner.h"
#include "ui/widgets/media/document/WPSOnlineWindow.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QBuffer>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

namespace {

using testkit::MediaFixtures;

QByteArray redPng() {
  QImage image(120, 120, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

int redPixels(const QImage &image) {
  int count = 0;
  for (int y = 0; y < image.height(); y += 3)
    for (int x = 0; x < image.width(); x += 3) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() > 200 && c.green() < 60 && c.blue() < 60) ++count;
    }
  return count;
}

FileAttributeInfoPtr document(const QString &name) {
  auto f = std::make_shared<FileAttributeInfo>();
  f->fileName = name;
  f->fullName = QStringLiteral("/docs/") + name;
  return f;
}

class WPSOnlineWindowXvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs on a virtual X server";
    QDir(m_dir.path()).mkpath(QStringLiteral("user"));
    m_documents.folder = m_dir.filePath(QStringLiteral("user"));
    m_window = WPSOnlineWindow::showRegistered(m_registry, [&] {
      return new WPSOnlineWindow({&m_files, &m_documents, &m_opener, &m_executor, &m_toasts}, &m_registry);
    });
    ASSERT_TRUE(m_window);
    m_window->resize(960, 680);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window));
  }
  void TearDown() override { delete m_window; }

  // Opens the file, answers its download and waits for the web view. The
  // spinner turns from the start (saved as loadingShot when one is named).
  void show(const QString &name, const QByteArray &content, const QString &loadingShot = {}) {
    const int loads = m_window->loadsFinished();
    m_window->vc()->loadFileWithFile(document(name));
    ASSERT_TRUE(testkit::waitUntil([&] { return !m_documents.downloads.isEmpty(); }));
    EXPECT_TRUE(m_window->loadingView()->isVisible()) << "never blank without a word";
    if (!loadingShot.isEmpty()) {
      testkit::spin(300);  // the fins light up one by one
      EXPECT_FALSE(testkit::saveScreenshot(m_window, loadingShot).isEmpty());
    }
    ASSERT_TRUE(m_documents.answerDownload(content));
    ASSERT_TRUE(testkit::waitUntil([&] { return m_window->loadsFinished() > loads; }, 30000));
  }
  // A script's answer in the application's own world (which runs even
  // where the page's JavaScript is off).
  QVariant evaluate(const QString &script) {
    std::optional<QVariant> result;
    m_window->webView()->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                                               [&](const QVariant &value) { result = value; });
    EXPECT_TRUE(testkit::waitUntil([&] { return result.has_value(); }, 10000)) << script.toStdString();
    return result.value_or(QVariant());
  }
  QImage shot() {
    testkit::spin(500);  // the compositor's next frame
    return m_window->webView()->grab().toImage();
  }

  QTemporaryDir m_dir;
  mediafakes::FakeMediaFiles m_files;
  mediafakes::FakeDocumentFiles m_documents;
  mediafakes::RecordingFileOpener m_opener;
  QtExecutor m_executor;
  testkit::RecordingToasts m_toasts;
  WindowRegistryCore m_registry;
  WPSOnlineWindow *m_window = nullptr;
};

TEST_F(WPSOnlineWindowXvfbTest, ShowsAGb18030Text) {
  MediaFixtures fixtures;
  const QString text = QStringLiteral(
      "会议纪要（GB18030 编码）\n第一项：设备存储空间扩容。\n第二项：<script>alert(1)</script> "
      "作为文字显示。\n"
      "GBK 没有的字：䶮");
  const std::optional<QByteArray> bytes = fixtures.encode(text, QStringLiteral("GB18030"));
  ASSERT_TRUE(bytes) << fixtures.error().toStdString();
  ASSERT_NO_FATAL_FAILURE(
      show(QStringLiteral("会议纪要.txt"), *bytes, QStringLiteral("document_window_loading")));
  const QString shown = evaluate(QStringLiteral("document.body.innerText")).toString();
  EXPECT_TRUE(shown.contains(QStringLiteral("第一项：设备存储空间扩容。"))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QStringLiteral("<script>alert(1)</script> 作为文字显示")))
      << shown.toStdString();
  EXPECT_TRUE(shown.contains(QStringLiteral("GBK 没有的字：䶮")));
  EXPECT_TRUE(m_window->webView()->isVisible());
  EXPECT_FALSE(m_window->errorLabel()->isVisible());
  EXPECT_EQ(m_window->titleLabel()->text(), QStringLiteral("会议纪要.txt"));
  EXPECT_EQ(m_window->editBtn()->text(), QStringLiteral("在线编辑"));
  const QImage image = shot();
  int dark = 0;
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2)
      if (image.pixelColor(x, y).lightness() < 128) ++dark;
  EXPECT_GT(dark, 100) << "no text drawn";
  EXPECT_FALSE(testkit::saveScreenshot(m_window, QStringLiteral("document_window")).isEmpty());
}

TEST_F(WPSOnlineWindowXvfbTest, AnHtmlDocumentRunsNoScriptAndReadsNoOtherFile) {
  // Beside the document in the temporary folder: a red picture and a red
  // page. Anything red on screen means the document reached them, or ran.
  ASSERT_TRUE(MediaFixtures::writeFile(m_documents.folder + QStringLiteral("/second.png"), redPng()));
  ASSERT_TRUE(MediaFixtures::writeFile(m_documents.folder + QStringLiteral("/secret.html"),
                                       "<html><body style='background:red'>secret</body></html>"));
  const QByteArray page =
      "<html><head><title>page</title></head><body style='background:white'>"
      "<p>document</p>"
      "<img id='picture' src='second.png' width='120' height='120'>"
      "<iframe id='frame' src='secret.html' width='200' height='120'></iframe>"
      "<script>document.title='ran'; document.body.style.background='red';</script>"
      "</body></html>";
  ASSERT_NO_FATAL_FAILURE(show(QStringLiteral("page.html"), page));
  EXPECT_EQ(evaluate(QStringLiteral("document.title")).toString(), QStringLiteral("page"));
  EXPECT_EQ(evaluate(QStringLiteral("document.getElementById('picture').naturalWidth")).toInt(), 0);
  EXPECT_TRUE(
      evaluate(QStringLiteral("document.body.innerText")).toString().contains(QStringLiteral("document")));
  const QImage image = shot();
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(redPixels(image), 0);
}

TEST_F(WPSOnlineWindowXvfbTest, AFileTheViewWouldOnlyDownloadShowsTheErrorLabel) {
  // Zip bytes: no text encoding reads them, and the web view does not show
  // a .docx; the load is cut short instead of a download.
  const QByteArray docx("PK\x03\x04\x14\x00\x06\x00\x08\x00\x00\x00!\x00\x80\xff\xfe\x01word/document.xml",
                        36);
  m_window->vc()->loadFileWithFile(document(QStringLiteral("plan.docx")));
  ASSERT_TRUE(testkit::waitUntil([&] { return !m_documents.downloads.isEmpty(); }));
  ASSERT_TRUE(m_documents.answerDownload(docx));
  ASSERT_TRUE(testkit::waitUntil([&] { return m_window->errorLabel()->isVisible(); }, 30000));
  EXPECT_FALSE(m_window->webView()->isVisible());
  EXPECT_FALSE(testkit::saveScreenshot(m_window, QStringLiteral("document_window_error")).isEmpty());
}

TEST_F(WPSOnlineWindowXvfbTest, TheEditorRunsItsScriptButOpensNoWindow) {
  testkit::FakeHttpServer server;
  server.route("GET", QStringLiteral("/edit"),
               testkit::Reply::text("<html><body><h1>editor</h1><script>"
                                    "window.open('/popup'); document.title='ran';"
                                    "</script></body></html>",
                                    200, "text/html; charset=utf-8"));
  server.route("GET", QStringLiteral("/popup"), testkit::Reply::text("popup"));
  m_documents.tip = false;
  m_window->vc()->loadFileWithFile(document(QStringLiteral("plan.docx")));
  QTest::mouseClick(m_window->editBtn(), Qt::LeftButton);
  ASSERT_TRUE(testkit::waitUntil([&] { return !m_documents.details.isEmpty(); }));
  auto details = m_documents.details.takeFirst();
  details.done(QJsonArray{QJsonObject{{"id", 7}}}, QStringLiteral("请求成功"));
  ASSERT_TRUE(testkit::waitUntil([&] { return !m_documents.editors.isEmpty(); }));
  auto editor = m_documents.editors.takeFirst();
  const int loads = m_window->loadsFinished();
  editor.done(QJsonObject{{"url", server.url(QStringLiteral("/edit")).toString()}, {"token", "T"}},
              QStringLiteral("请求成功"));
  ASSERT_TRUE(testkit::waitUntil([&] { return m_window->loadsFinished() > loads; }, 30000));
  ASSERT_TRUE(
      testkit::waitUntil([&] { return m_window->webView()->title() == QStringLiteral("ran"); }, 10000));
  testkit::spin(500);
  EXPECT_TRUE(server.requestsTo(QStringLiteral("/popup")).isEmpty());
  EXPECT_EQ(m_window->editBtn()->text(), QStringLiteral("退出编辑"));
}

}  // namespace
