#pragma once
// The pictures of users (avatars) for the member tiles and member lists and
// the home screen's account button.
//
// An address is outside input (the account server hands it out): only http
// and https addresses are fetched, redirects stay on the same origin, and a
// picture larger than kMaxBytes is cut off (the transfer stops there). Few
// bytes can still name a huge picture: its size is read from its header
// first, and one of more than kMaxPixels is never decoded; any other is
// decoded straight to the size of its tile, on a background thread. An
// empty address, another scheme, a failed or oversized fetch, or bytes that
// are no picture give the default picture "mine_head_default".
//
//   auto *loader = new AvatarLoader(this);
//   loader->load(address, label, 40);   // the default at once, the picture when it came
//
// Threading: GUI thread; pictures are decoded through the executor's
// background work and handed back on the GUI thread. A fetch whose target
// (or context, or the loader) is gone by its end is dropped.

#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QPointer>

#include <functional>
#include <optional>

class IExecutor;
class QLabel;
class QNetworkAccessManager;

class AvatarLoader : public QObject {
  Q_OBJECT
 public:
  static constexpr qint64 kMaxBytes = 2 * 1024 * 1024;
  // The most pixels a picture may have to be decoded at all (64 MiB decoded;
  // an avatar is a few hundred pixels wide).
  static constexpr qint64 kMaxPixels = 4096ll * 4096;

  // executor: decodes the pictures (default: processExecutor(), the Qt pool); it
  // must outlive the loader.
  explicit AvatarLoader(QObject *parent = nullptr, IExecutor *executor = nullptr);

  // Fetches the picture, decoded to cover a square tile of the given side in
  // pixels; done runs once on the GUI thread with the picture, or with
  // nothing when the default is to be shown. Nothing runs when context is
  // gone first.
  void fetch(const QString &address, int side, QObject *context,
             std::function<void(std::optional<QPixmap>)> done);
  // Shows the default in the label at once, then the fetched picture, both
  // round and side points wide.
  void load(const QString &address, QLabel *target, int side);

  // The picture as a circle of the given side, and the default picture.
  static QPixmap round(const QPixmap &picture, int side);
  static QPixmap defaultPicture(int side);
  // The bytes as a picture covering a square of side pixels (never larger
  // than it needs to be; a side of 0 keeps the picture's own size), or
  // nothing: not a picture, no size in its header, or more than kMaxPixels.
  // Any thread.
  static std::optional<QImage> decode(const QByteArray &bytes, int side);

  // Fetches answered so far (tests).
  int finishedCount() const { return m_finished; }

 signals:
  void fetchFinished(bool loaded);

 private:
  void decodeLater(QByteArray bytes, int side, const QPointer<QObject> &context,
                   const std::function<void(std::optional<QPixmap>)> &done);
  void finish(const QPointer<QObject> &context, const std::function<void(std::optional<QPixmap>)> &done,
              std::optional<QPixmap> picture);

  QNetworkAccessManager *m_network;
  IExecutor *m_executor;
  int m_finished = 0;
};
