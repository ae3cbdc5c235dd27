#pragma once
// The picture viewer's logic: the folder's pictures, the one shown, and how
// it is fitted into the view.
//
// A picture is fetched by its download address through the image loader
// (IMediaFiles::loadImage, which caches it), decoded off the GUI thread by
// QImageReader and fitted to the view (MediaRules::fitSize: never enlarged,
// the derived side rounded down). A picture whose size is beyond the
// reader's allocation limit, or that does not decode, or that cannot be
// fetched, shows the placeholder; nothing larger is ever allocated. Only the
// newest load's picture is shown. Resizing the view loads the picture again
// (from the cache) and fits it to the new size, quietly; a resize while a
// picture loads supersedes that load, and the spinner goes when the newest
// load shows the picture or fails. Previous and next stay
// inside the list (at either end the same picture loads again).
//
// Threading: GUI thread; the decoding runs on the executor's pool and holds
// no pointer to the model.

#include "ui/model/media/MediaPorts.h"

#include "network/Manager/files/FileAttributeInfo.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>

class IExecutor;
class IToasts;

struct PictureServices {
  IMediaFiles *files = nullptr;
  IExecutor *executor = nullptr;
  IToasts *toasts = nullptr;
};

// How the view scales the fitted picture: down only (its own size at most)
// or up and down (filling the view), flipped by a double click.
enum class PictureScaling { DownOnly, UpOrDown };

struct PictureLook {
  QString title;
  QImage image;              // the fitted picture; null while none or failed
  bool placeholder = false;  // the last picture could not be shown
  PictureScaling scaling = PictureScaling::DownOnly;
};

class ImageBrowserViewModel : public QObject {
  Q_OBJECT
 public:
  static inline const QString kNoPathText = QStringLiteral("无法打开此图片");

  explicit ImageBrowserViewModel(PictureServices services, QObject *parent = nullptr);

  // The image view (toasts and spinner) and its current size.
  void setContainer(QObject *container) { m_container = container; }
  void setViewSize(QSize size) { m_viewSize = size; }

  // The opener: the pictures and the one to show. An empty list keeps what
  // is shown; an index outside the list is taken as its nearest end.
  void openPictures(const FileRecords &files, qsizetype index);
  // Shows one picture (the title names the list's current entry).
  void loadImageWithFile(const FileAttributeInfoPtr &file);
  void previous();
  void next();
  // Keys as Qt::Key values: left and up show the previous picture, right
  // and down the next.
  void keyReleased(int key);
  void doubleClicked();
  // The view has its new size: the picture is loaded again and fitted.
  void resized(QSize viewSize);

  const PictureLook &look() const { return m_look; }
  const FileRecords &fileInfoArray() const { return m_files; }
  int currentIndex() const { return m_currentIndex; }

  // Decodes a picture at most box large (never enlarged), or nothing when it
  // does not decode or its full size is beyond the reader's allocation
  // limit. Any thread.
  static std::optional<QImage> decodeFitted(const QByteArray &bytes, QSize box);

 signals:
  void changed();

 private:
  void load(const FileAttributeInfoPtr &file);

  PictureServices m_services;
  QPointer<QObject> m_container;
  QSize m_viewSize;
  FileRecords m_files;
  int m_currentIndex = 0;
  PictureLook m_look;
  quint64 m_loading = 0;    // the newest load; older answers are dropped
  bool m_spinning = false;  // the spinner is up until the newest load ends
};
