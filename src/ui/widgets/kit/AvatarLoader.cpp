#include "ui/widgets/kit/AvatarLoader.h"

#include "ui/model/Executor.h"

#include <QBuffer>
#include <QImageReader>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QUrl>

#include <memory>

AvatarLoader::AvatarLoader(QObject *parent, IExecutor *executor)
    : QObject(parent),
      m_network(new QNetworkAccessManager(this)),
      m_executor(executor ? executor : &processExecutor()) {
  m_network->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
}

std::optional<QImage> AvatarLoader::decode(const QByteArray &bytes, int side) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // The size from the header alone: a few kilobytes can name a picture of
  // tens of millions of pixels, which takes seconds and gigabytes to decode.
  const QSize size = reader.size();
  if (!size.isValid() || qint64(size.width()) * size.height() > kMaxPixels) return std::nullopt;
  if (side > 0 && (size.width() > side || size.height() > side))
    reader.setScaledSize(size.scaled(side, side, Qt::KeepAspectRatioByExpanding).expandedTo(QSize(1, 1)));
  QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  return image;
}

void AvatarLoader::finish(const QPointer<QObject> &context,
                          const std::function<void(std::optional<QPixmap>)> &done,
                          std::optional<QPixmap> picture) {
  ++m_finished;
  emit fetchFinished(picture.has_value());
  if (context) done(std::move(picture));
}

void AvatarLoader::fetch(const QString &address, int side, QObject *context,
                         std::function<void(std::optional<QPixmap>)> done) {
  QPointer<QObject> guard(context);
  const QUrl url(address, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (address.isEmpty() || !url.isValid() || url.host().isEmpty() ||
      (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
    // Answered later, like a fetch, so callers see one order of events.
    QTimer::singleShot(0, this, [this, guard, done] { finish(guard, done, std::nullopt); });
    return;
  }
  QNetworkReply *reply = m_network->get(QNetworkRequest(url));
  // Qt's own buffer stays small too; readyRead takes what came.
  reply->setReadBufferSize(64 * 1024);
  auto bytes = std::make_shared<QByteArray>();
  auto tooLarge = std::make_shared<bool>(false);
  connect(reply, &QNetworkReply::readyRead, reply, [reply, bytes, tooLarge] {
    if (*tooLarge) return;
    const qint64 room = kMaxBytes + 1 - bytes->size();
    bytes->append(reply->read(std::max<qint64>(room, 0)));
    if (bytes->size() > kMaxBytes) {
      // Nothing beyond the cap is kept or waited for.
      *tooLarge = true;
      bytes->clear();
      reply->abort();
    }
  });
  connect(reply, &QNetworkReply::finished, this, [this, reply, bytes, tooLarge, side, guard, done] {
    reply->deleteLater();
    if (!*tooLarge && reply->error() == QNetworkReply::NoError) {
      bytes->append(reply->read(std::max<qint64>(kMaxBytes + 1 - bytes->size(), 0)));
      if (bytes->size() <= kMaxBytes) return decodeLater(std::move(*bytes), side, guard, done);
    }
    finish(guard, done, std::nullopt);
  });
}

// Decodes off the GUI thread; the picture is made and handed over on it.
// The pool thread never reads the loader's address: the GUI thread may be
// deleting the loader meanwhile, so the hand-over names no context and the
// guard is tested on the GUI thread alone.
void AvatarLoader::decodeLater(QByteArray bytes, int side, const QPointer<QObject> &context,
                               const std::function<void(std::optional<QPixmap>)> &done) {
  QPointer<AvatarLoader> guard(this);
  IExecutor *executor = m_executor;
  executor->postBackground([executor, guard, bytes = std::move(bytes), side, context, done] {
    std::optional<QImage> image = decode(bytes, side);
    executor->postMain(nullptr, [guard, image = std::move(image), context, done] {
      if (!guard) return;
      guard->finish(context, done, image ? std::optional<QPixmap>(QPixmap::fromImage(*image)) : std::nullopt);
    });
  });
}

void AvatarLoader::load(const QString &address, QLabel *target, int side) {
  if (!target) return;
  target->setPixmap(defaultPicture(side));
  QPointer<QLabel> label(target);
  fetch(address, side, target, [label, side](std::optional<QPixmap> picture) {
    if (label && picture) label->setPixmap(round(*picture, side));
  });
}

QPixmap AvatarLoader::round(const QPixmap &picture, int side) {
  QPixmap out(side, side);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addEllipse(0, 0, side, side);
  p.setClipPath(clip);
  p.drawPixmap(out.rect(),
               picture.scaled(out.size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
  return out;
}

QPixmap AvatarLoader::defaultPicture(int side) {
  // "mine_head_default": a head and shoulders on grey, drawn for a side of 36.
  QPixmap out(side, side);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addEllipse(0, 0, side, side);
  p.setClipPath(clip);
  p.fillRect(out.rect(), QColor(226, 226, 226));
  p.scale(side / 36.0, side / 36.0);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(11, 7, 14, 14));
  p.drawEllipse(QRectF(5, 23, 26, 22));
  return out;
}
