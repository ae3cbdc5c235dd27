// The QR image of the sign-in window, decoded by a real decoder (zbarimg).
#include "ui/model/signin/QrImage.h"

#include "fakes/Screenshot.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

// Each call overwrites the same qr.png, which zbarimg reads from disk. The tool prefixes its
// result with "QR-Code:" and ends it with a newline, hence the trim here and the prefix in the
// caller. EXPECT is used because ASSERT cannot return from a function that yields a value.
QString decode(const QImage &image, QTemporaryDir &dir) {
  const QString path = dir.filePath(QStringLiteral("qr.png"));
  EXPECT_TRUE(image.save(path));
  QProcess zbar;
  zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), path});
  EXPECT_TRUE(zbar.waitForFinished(30000));
  return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

TEST(QrImageTest, ZbarReadsTheSignInText) {
  ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
      << "zbarimg is missing: install zbar-tools (scripts/deps.sh) to decode the QR image";
  QTemporaryDir dir;
  // The second code holds %, & and =, which would come back changed if the text were URL-encoded
  // first. The 300-character code needs a denser symbol that must still fit kSide.
  for (const QString &code :
       {QStringLiteral("0a1b2c3d4e5f"), QStringLiteral("x7-Y_z.%26&k=v"), QString(300, QLatin1Char('q'))}) {
    const QString text = QStringLiteral("auth_code=") + code;
    const QImage image = QrImage::make(text);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(QrImage::kSide, QrImage::kSide));
    EXPECT_EQ(decode(image, dir), QStringLiteral("QR-Code:") + text) << code.toStdString();
  }
  QDir().mkpath(testkit::screenshotDir());
  QrImage::make(QStringLiteral("auth_code=0a1b2c3d4e5f")).save(testkit::screenshotDir() + "/QrImage.png");
}

TEST(QrImageTest, ModulesAreSepiaTonedAtHalfIntensity) {
  EXPECT_EQ(QrImage::sepia(Qt::white, 0.5), QColor(255, 255, 247));
  EXPECT_EQ(QrImage::sepia(Qt::black, 0.5), QColor(0, 0, 0));
  EXPECT_EQ(QrImage::sepia(QColor(100, 100, 100), 0.0), QColor(100, 100, 100));
  // Grey 100 gives factors of about 1.35, 1.20 and 0.94. White at half strength therefore has blue
  // midway between 255 and 239, which is 247, while red and green stop at 255.
  EXPECT_EQ(QrImage::sepia(QColor(100, 100, 100), 1.0), QColor(135, 120, 94));

  const QImage full = QrImage::render(QStringLiteral("auth_code=abc"));
  ASSERT_FALSE(full.isNull());
  EXPECT_EQ(full.width() % QrImage::kModulePixels, 0);
  // The quiet zone is light; the finder pattern's corner module is dark.
  EXPECT_EQ(QColor(full.pixel(5, 5)), QColor(255, 255, 247));
  // First pixel past the quiet zone. Adding 10 steps inside the corner module, so modules must be
  // wider than 10 pixels.
  const int corner = QrImage::kQuietModules * QrImage::kModulePixels;
  EXPECT_EQ(QColor(full.pixel(corner + 10, corner + 10)), QColor(0, 0, 0));
}

TEST(QrImageTest, TextTooLongForACodeGivesNoImage) {
  // The largest QR code holds 2953 bytes, so 5000 lowercase letters must give a null image, not a
  // shortened text.
  EXPECT_TRUE(QrImage::make(QString(5000, QLatin1Char('z'))).isNull());
}

}  // namespace
