#pragma once
// The pictures of users (avatars) for the member tiles and member lists and
// the home screen's account button.
//
// An address is outside input (the account server hands it out): only http
// and https addresses are fetched, redirects stay on the same origin, and a
// picture larger than kMaxBytes is cut off (the transfer stops there). An
// empty address, another scheme, a failed or oversized fetch, or bytes that
// are no picture give the default picture "mine_head_default"; a picture is
// never enlarged in memory beyond the reader's allocation limit.
//
//   auto *loader = new AvatarLoader(this);
//   loader->load(address, label, 40);   // the default at once, the picture when it came
//
// Threading: GUI thread. A fetch whose target (or context) is gone by its
// end is dropped.

#include <QObject>
#include <QPixmap>
#include <QPointer>

#include <functional>

class QLabel;
class QNetworkAccessManager;

class AvatarLoader : public QObject {
  Q_OBJECT
 public:
  static constexpr qint64 kMaxBytes = 2 * 1024 * 1024;

  explicit AvatarLoader(QObject *parent = nullptr);

  // Fetches the picture; done runs once on the GUI thread with the picture,
  // or with nothing when the default is to be shown. Nothing runs when
  // context is gone first.
  void fetch(const QString &address, QObject *context, std::function<void(std::optional<QPixmap>)> done);
  // Shows the default in the label at once, then the fetched picture, both
  // round and side points wide.
  void load(const QString &address, QLabel *target, int side);

  // The picture as a circle of the given side, and the default picture.
  static QPixmap round(const QPixmap &picture, int side);
  static QPixmap defaultPicture(int side);

  // Fetches answered so far (tests).
  int finishedCount() const { return m_finished; }

 signals:
  void fetchFinished(bool loaded);

 private:
  QNetworkAccessManager *m_network;
  int m_finished = 0;
};
