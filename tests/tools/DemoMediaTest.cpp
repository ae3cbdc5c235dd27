// The demo device's media family: thumbnails, file ids and the online
// editor's page.
#include "DemoDeviceHarness.h"

#include "utils/TextDecoding.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>

namespace {

using demotest::DemoDeviceHarness;

// Encodes a plain red picture in memory, so the tests need no image file on disk.
QByteArray png(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  // The save writes through the device, so the buffer has to be open for writing first. QBuffer
  // does not own the bytes; they are a local declared before it and so outlive it.
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

class DemoMediaTest : public ::testing::Test {
 protected:
  // The body runs after m_h and m_session are initialised, so the device's root exists by then.
  // The files are put straight on disk, without an upload.
  DemoMediaTest() {
    // Twice as wide as high, so a thumbnail that lost the proportions would show in its size.
    demotest::writeFile(m_h.root() + QStringLiteral("/photos/wide.png"), png({800, 400}));
    demotest::writeFile(m_h.root() + QStringLiteral("/clip.mp4"), QByteArray(100, 'v'));
    // Angle brackets in both the name and the text let the editor test see whether each is escaped
    // in the page.
    demotest::writeFile(m_h.root() + QStringLiteral("/docs/<b>.txt"), "line <one>\n");
  }
  // Uses a new connection for each request. The result is empty when no answer came, so callers
  // check it before reading the status or body.
  httplib::Result get(const std::string &target) {
    httplib::Client client("127.0.0.1", m_h.device().port());
    return client.Get(target.c_str());
  }
  // Builds the request target, with two slashes at its start. The path is percent-encoded whole,
  // its slashes included, so that characters such as "&" could not end the parameter early.
  std::string thumbnail(const char *path, const QString &session) {
    return "//drvapi/file/thumbnail?path=" + QUrl::toPercentEncoding(QString::fromUtf8(path)).toStdString() +
           "&session=" + session.toStdString();
  }
  DemoDeviceHarness m_h;
  // Needs m_h to be built already, hence the order of the two members.
  QString m_session = m_h.login();
};

TEST_F(DemoMediaTest, ThumbnailsAreSmallJpegs) {
  auto picture = get(thumbnail("/photos/wide.png", m_session));
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->status, 200);
  EXPECT_EQ(picture->get_header_value("Content-Type"), "image/jpeg");
  // Decoding as JPEG checks the body itself and not just its header. 800x400 scaled by a quarter
  // gives 200x100, so the proportions are kept.
  const QImage image = QImage::fromData(QByteArray::fromStdString(picture->body), "JPEG");
  EXPECT_EQ(image.size(), QSize(200, 100));

  // The clip is 100 letters "v" and holds no frame to show, yet the answer must still be a JPEG
  // that decodes. Its size is left open.
  auto video = get(thumbnail("/clip.mp4", m_session));
  ASSERT_TRUE(video);
  EXPECT_EQ(video->status, 200);
  EXPECT_FALSE(QImage::fromData(QByteArray::fromStdString(video->body), "JPEG").isNull());

  // A bad session is told apart with 401. The other rows share 404, so a path that leads out of
  // the root gets the same answer as a file that does not exist.
  const std::pair<std::string, int> refused[] = {
      {thumbnail("/photos/wide.png", QStringLiteral("nope")), 401},
      {thumbnail("/docs/readme.txt", m_session), 404},
      {thumbnail("/photos/none.png", m_session), 404},
      {thumbnail("/photos/cat.jpg", m_session), 404},  // not a picture inside
      {thumbnail("/../outside/secret.txt", m_session), 404},
      {thumbnail("/escape/secret.txt", m_session), 404},
  };
  for (const auto &[target, status] : refused) {
    auto res = get(target);
    ASSERT_TRUE(res) << target;
    EXPECT_EQ(res->status, status) << target;
  }
}

TEST_F(DemoMediaTest, InfoGivesIdsThatEditTurnsIntoAnEditorPage) {
  const QJsonObject reply =
      m_h.call("/drvapi/v1/file", QStringLiteral("info"), {{"path", QJsonArray{"/docs/<b>.txt"}}}, m_session);
  ASSERT_TRUE(reply.value("result").toBool()) << QJsonDocument(reply).toJson().toStdString();
  const QJsonArray entries = reply.value("data").toArray();
  ASSERT_EQ(entries.size(), 1);
  // toInteger keeps all 64 bits and gives 0 when the field is missing or not a number, so the
  // check for a positive id also catches a reply without one.
  const qint64 id = entries.first().toObject().value("id").toInteger();
  EXPECT_GT(id, 0);
  EXPECT_EQ(entries.first().toObject().value("path").toString(), QStringLiteral("/docs/<b>.txt"));
  // The same path keeps its id; the id finds the path again.
  const QJsonObject again =
      m_h.call("/drvapi/v1/file", QStringLiteral("info"), {{"id", QJsonArray{id}}}, m_session);
  EXPECT_EQ(again.value("data").toArray().first().toObject().value("id").toInteger(), id);

  // Asks for a new editor address on each call, since an address is spent once opened. It checks
  // that the url is built from the device's base address, the id and the token, then returns the
  // path and query alone, because get() adds the host and port itself.
  const auto editor = [&] {
    const QJsonObject edit = m_h.call("/drvapi/v1/app/wps", QStringLiteral("edit"), {{"id", id}}, m_session);
    EXPECT_TRUE(edit.value("result").toBool());
    const QString url = edit.value("data").toObject().value("url").toString();
    const QString token = edit.value("data").toObject().value("token").toString();
    EXPECT_FALSE(token.isEmpty());
    EXPECT_EQ(url,
              m_h.device().baseUrl() + QStringLiteral("/demo/wps/edit?id=%1&token=%2").arg(id).arg(token));
    return QUrl(url).toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toStdString();
  };
  const std::string target = editor();
  auto page = get(target);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  const QString html = QString::fromStdString(page->body);
  // Both the name and the text must arrive escaped. The raw name is then looked for as well, since
  // a page could hold the escaped form in one place and the raw one in another.
  EXPECT_TRUE(html.contains(QStringLiteral("&lt;b&gt;.txt"))) << page->body;
  EXPECT_TRUE(html.contains(QStringLiteral("line &lt;one&gt;")));
  EXPECT_FALSE(html.contains(QStringLiteral("<b>.txt")));

  // The page opens once per address, for its own file, within ten minutes.
  const auto refused = [&](const std::string &address) {
    auto again = get(address);
    return again && again->status == 403 && again->body.find("line") == std::string::npos;
  };
  // This address was opened by the first get() above, which used it up.
  EXPECT_TRUE(refused(target)) << "spent";
  // Takes a fresh, unspent token and moves only the id, for example from 7 to 8. The pattern
  // includes "?id=" and "&", so digits inside the token cannot be replaced by mistake.
  EXPECT_TRUE(refused(QString::fromStdString(editor())
                          .replace(QStringLiteral("?id=%1&").arg(id), QStringLiteral("?id=%1&").arg(id + 1))
                          .toStdString()))
      << "another file's";
  EXPECT_TRUE(refused("/demo/wps/edit?id=" + std::to_string(id))) << "without a token";
  // The address is made before the clock moves and is never opened, so its age is the only reason
  // left to refuse it. The step is 600 seconds, which means a token is already refused at exactly
  // ten minutes.
  const std::string late = editor();
  m_h.advanceClock(10 * 60);
  EXPECT_TRUE(refused(late)) << "expired";
}

// A GB18030 text reads on the editor page as the client's document window
// reads it, and the page's 保存 writes the change into the file in its own
// encoding, as the client's notice says a device's editor does.
TEST_F(DemoMediaTest, TheEditorPageReadsAndSavesAGb18030TextInItsEncoding) {
  const QString text = QStringLiteral("会议纪要：第三季度\n");
  // The file's bytes in GB18030, made by iconv as the demo's sample is.
  QProcess iconv;
  // Runs the iconv program, so the test fails at waitForStarted on a machine that does not have
  // it.
  iconv.start(QStringLiteral("iconv"), {QStringLiteral("-f"), QStringLiteral("UTF-8"), QStringLiteral("-t"),
                                        QStringLiteral("GB18030")});
  ASSERT_TRUE(iconv.waitForStarted());
  iconv.write(text.toUtf8());
  // Tells iconv that its input has ended. Without this it would keep waiting for more, and
  // waitForFinished would run into its timeout.
  iconv.closeWriteChannel();
  ASSERT_TRUE(iconv.waitForFinished());
  const QByteArray bytes = iconv.readAllStandardOutput();
  // Guards the test itself: if the bytes were the same in both encodings, the checks below would
  // prove nothing about GB18030.
  ASSERT_NE(bytes, text.toUtf8());
  demotest::writeFile(m_h.root() + QStringLiteral("/docs/纪要.txt"), bytes);
  const qint64 id = m_h.fileId(QStringLiteral("/docs/纪要.txt"), m_session);
  const QString url = m_h.call("/drvapi/v1/app/wps", QStringLiteral("edit"), {{"id", id}}, m_session)
                          .value("data")
                          .toObject()
                          .value("url")
                          .toString();
  // Opening the page spends the token in the url. The save below uses the one the page carries in
  // its form.
  auto page = get(QUrl(url).toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toStdString());
  ASSERT_TRUE(page);
  const QString html = QString::fromStdString(page->body);
  EXPECT_TRUE(html.contains(QStringLiteral("会议纪要：第三季度"))) << page->body;
  EXPECT_TRUE(html.contains(QStringLiteral("会直接保存到设备中的这个文件"))) << "as the client's notice says";
  EXPECT_FALSE(html.contains(QStringLiteral("不会保存")));
  // captured(1) is empty when the page has no such field, so the assertion after it also covers a
  // form that is missing.
  const QString token =
      QRegularExpression(QStringLiteral("name=\"token\" value=\"([^\"]+)\"")).match(html).captured(1);
  ASSERT_FALSE(token.isEmpty()) << page->body;

  httplib::Client client("127.0.0.1", m_h.device().port());
  // Posts the form as the page would. The id and the new text are the same each time, so the calls
  // differ only in token and Origin header. The text changes 三 to 四, which makes a save visible in
  // the file.
  const auto save = [&](const QString &saveToken, const httplib::Headers &headers) {
    const httplib::Params form{{"id", std::to_string(id)},
                               {"token", saveToken.toStdString()},
                               {"text", QStringLiteral("会议纪要：第四季度\n").toStdString()}};
    return client.Post("/demo/wps/save", headers, form);
  };
  // The token is still good here, so the foreign Origin is what causes the refusal. The file is
  // then compared byte for byte to show that nothing was written.
  auto fromElsewhere = save(token, {{"Origin", "http://evil.example"}});
  ASSERT_TRUE(fromElsewhere);
  EXPECT_EQ(fromElsewhere->status, 403) << "another site's form";
  EXPECT_EQ(demotest::readFile(m_h.root() + QStringLiteral("/docs/纪要.txt")), bytes);

  // The page's own form (the refused one above never reached the token).
  auto saved = save(token, {{"Origin", m_h.device().baseUrl().toStdString()}});
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->status, 200);
  EXPECT_TRUE(QString::fromStdString(saved->body).contains(QStringLiteral("已保存"))) << saved->body;
  // Reads the file from disk rather than through the device. It must decode as GB18030 to the new
  // text and fail to decode as UTF-8; a save that wrote UTF-8 would break the second check.
  const QByteArray after = demotest::readFile(m_h.root() + QStringLiteral("/docs/纪要.txt"));
  EXPECT_EQ(TextDecoding::decodeAs(after, "GB18030"), QStringLiteral("会议纪要：第四季度\n"));
  EXPECT_FALSE(TextDecoding::decodeAs(after, "UTF-8")) << "still GB18030";
  // The same request as the one that just succeeded, so the spent token is the only difference.
  auto again = save(token, {{"Origin", m_h.device().baseUrl().toStdString()}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 403) << "a page's token saves once";
}

// The duplicates look-up names the files of the folders asked (not of their
// subfolders) that hold each MD5, whatever their names, one group per MD5.
TEST_F(DemoMediaTest, TheDuplicatesLookUpNamesTheFilesOfAFolderThatHoldAnMd5) {
  // Sets up each way a match could go wrong: x.bin has other bytes, x(1).bin and copy.txt hold the
  // wanted ones under different names, and inner/x.bin holds them too but lies in a subfolder.
  const QByteArray bytes("the same bytes");
  ASSERT_TRUE(QDir().mkpath(m_h.root() + QStringLiteral("/up/inner")));
  demotest::writeFile(m_h.root() + QStringLiteral("/up/x.bin"), "older bytes");
  demotest::writeFile(m_h.root() + QStringLiteral("/up/x(1).bin"), bytes);
  demotest::writeFile(m_h.root() + QStringLiteral("/up/copy.txt"), bytes);
  demotest::writeFile(m_h.root() + QStringLiteral("/up/inner/x.bin"), bytes);
  const QString md5 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
  // A well-formed MD5 that none of these files has. It must still get a group of its own, with an
  // empty list of files.
  const QString none(32, u'0');
  // The MD5 is sent in upper case, while the group is expected to carry the lower-case form that
  // toHex() made, so the look-up must not depend on the case of the request.
  const QJsonObject reply = m_h.call(
      "/drvapi/v1/file", QStringLiteral("redundant"),
      {{"cmd", "info"}, {"md5", QJsonArray{md5.toUpper(), none}}, {"dir", QJsonArray{"/up"}}}, m_session);
  ASSERT_TRUE(reply.value("result").toBool()) << QJsonDocument(reply).toJson().toStdString();
  const QJsonArray groups = reply.value("data").toArray();
  ASSERT_EQ(groups.size(), 2);
  EXPECT_EQ(groups[0].toObject().value("md5").toString(), md5);
  // The order of the files within a group is not part of the rule, so the paths are sorted before
  // they are compared. The order of the groups is checked: it follows the request.
  QStringList paths;
  for (const QJsonValue &f : groups[0].toObject().value("files").toArray()) {
    paths << f.toObject().value("path").toString();
    EXPECT_EQ(f.toObject().value("size").toInteger(), bytes.size());
  }
  paths.sort();
  EXPECT_EQ(paths, (QStringList{"/up/copy.txt", "/up/x(1).bin"}));
  EXPECT_EQ(groups[1].toObject().value("md5").toString(), none);
  EXPECT_TRUE(groups[1].toObject().value("files").toArray().isEmpty());
}

TEST_F(DemoMediaTest, RequestsItCannotServeAreRefused) {
  // The codes tell three failures apart: -40002 for parameters of the wrong shape, -40003 for a
  // path above the root, -40004 for something that is not there. So the id "7" as text gives
  // -40002, but the number 424242 gives -40004. The rows with "md5" as the plain text "m" reach
  // the folder check, which shows that a single text is taken as well as an array.
  const struct {
    const char *path;
    const char *method;
    QJsonObject params;
    int code;
  } cases[] = {
      {"/drvapi/v1/file", "info", {{"path", QJsonArray{"/none.txt"}}}, -40004},
      {"/drvapi/v1/file", "info", {{"path", QJsonArray{"/../x"}}}, -40003},
      {"/drvapi/v1/file", "info", {{"id", QJsonArray{424242}}}, -40004},
      {"/drvapi/v1/file", "info", {}, -40002},
      {"/drvapi/v1/file", "redundant", {{"cmd", "info"}}, -40002},
      {"/drvapi/v1/file", "redundant", {{"cmd", "info"}, {"md5", QJsonArray{1}}}, -40002},
      {"/drvapi/v1/file", "redundant", {{"cmd", "info"}, {"md5", "m"}, {"dir", QJsonArray{"/../x"}}}, -40003},
      {"/drvapi/v1/file", "redundant", {{"cmd", "info"}, {"md5", "m"}, {"dir", QJsonArray{"/none"}}}, -40004},
      {"/drvapi/v1/app/wps", "edit", {{"id", "7"}}, -40002},
      {"/drvapi/v1/app/wps", "edit", {{"id", 424242}}, -40004},
  };
  for (const auto &c : cases) {
    const QJsonObject reply = m_h.call(c.path, QString::fromLatin1(c.method), c.params, m_session);
    EXPECT_EQ(DemoDeviceHarness::errorCode(reply), c.code) << c.path << " " << c.method;
  }
  // The id alone could not give this code: a bad session has its own, -40001.
  EXPECT_EQ(DemoDeviceHarness::errorCode(
                m_h.call("/drvapi/v1/app/wps", QStringLiteral("edit"), {{"id", 1}}, QStringLiteral("nope"))),
            -40001);
  // Goes to the page directly, without "edit" first. With neither a token nor a known id the
  // answer is 403, not a 404 that would tell which ids exist.
  auto page = get("/demo/wps/edit?id=424242");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 403);
}

}  // namespace
