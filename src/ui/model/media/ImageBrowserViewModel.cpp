/*
 * Turns each choice of a picture into a load numbered by m_loading, and lets an answer reach
 * m_look only while its number is the newest. Openers and arrow keys go through loadImageWithFile,
 * which puts up the spinner and the title; resized calls load directly and leaves both alone. The
 * bytes go from the image loader to decodeFitted on the pool and come back through postMain. The
 * view size is copied when a load starts, so a later size takes effect only with the next load.
 */
#include "ui/model/media/ImageBrowserViewModel.h"

#include "ui/model/Executor.h"
#include "ui/model/Toasts.h"
#include "ui/model/media/MediaRules.h"

#include <QBuffer>
#include <QImageReader>

ImageBrowserViewModel::ImageBrowserViewModel(PictureServices services, QObject *parent)
    : QObject(parent), m_services(services) {}

std::optional<QImage> ImageBrowserViewModel::decodeFitted(const QByteArray &bytes, QSize box) {
  // QBuffer wants a non-const array; this copy shares the caller's bytes, as the buffer only reads
  // them.
  QByteArray data = bytes;
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // Read from the picture's header before any pixel is decoded; a format that cannot tell its size
  // gives an invalid one and counts as not decodable.
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty()) return std::nullopt;
  // The full picture would be this large in memory (four bytes a pixel):
  // beyond the reader's limit it is refused before anything is allocated.
  const qint64 bytesNeeded = static_cast<qint64>(size.width()) * size.height() * 4;
  const int limitMb = QImageReader::allocationLimit();
  // A limit of 0 means no limit. With a limit of 128, an 8000 x 6000 picture needs 192,000,000
  // bytes against 134,217,728 and is refused.
  if (limitMb > 0 && bytesNeeded > static_cast<qint64>(limitMb) * 1024 * 1024) return std::nullopt;
  const QSize fitted = box.isEmpty() ? size : MediaRules::fitSize(size, box);
  // Has to come before read(), so that the reader itself delivers the smaller picture.
  if (fitted != size) reader.setScaledSize(fitted);
  QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  // Covers a reader that returned another size than asked; the aspect ratio can be ignored because
  // fitted already follows it.
  if (image.size() != fitted) image = image.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return image;
}

void ImageBrowserViewModel::openPictures(const FileRecords &files, qsizetype index) {
  if (files.isEmpty()) return;
  m_files = files;
  // The list is not empty here, so clampIndex cannot give -1.
  m_currentIndex = MediaRules::clampIndex(index, files.size());
  loadImageWithFile(m_files.at(m_currentIndex));
}

void ImageBrowserViewModel::loadImageWithFile(const FileAttributeInfoPtr &file) {
  if (!file || file->fullName.value_or(QString()).isEmpty()) {
    if (m_services.toasts) m_services.toasts->makeToast(m_container, kNoPathText);
    return;
  }
  if (m_services.toasts) m_services.toasts->showSpinner(m_container);
  // Set before load, because without an address load answers at once and its show must find the
  // flag to take the spinner down.
  m_spinning = true;
  load(file);
  if (m_currentIndex >= 0 && m_currentIndex < m_files.size() && m_files.at(m_currentIndex))
    m_look.title = m_files.at(m_currentIndex)->fileName.value_or(QString());
  emit changed();
}

void ImageBrowserViewModel::load(const FileAttributeInfoPtr &file) {
  const quint64 loading = ++m_loading;
  const std::optional<QString> address =
      m_services.files ? m_services.files->fileAddress(file->fullName.value_or(QString())) : std::nullopt;
  // The answer may come after the model is gone, so show holds a guarded pointer and its load's
  // number instead of this.
  QPointer<ImageBrowserViewModel> guard(this);
  const auto show = [guard, loading](std::optional<QImage> image) {
    if (!guard || guard->m_loading != loading) return;
    // The newest load ends the spinner of the picture asked for, also when
    // it is a resize's load that superseded the load that showed it.
    if (guard->m_spinning && guard->m_services.toasts) guard->m_services.toasts->forceHide();
    guard->m_spinning = false;
    guard->m_look.image = image.value_or(QImage());
    guard->m_look.placeholder = !image;
    emit guard->changed();
  };
  // Missing file services end here too, since they leave address empty.
  if (!address || !m_services.executor) {
    show(std::nullopt);
    return;
  }
  IExecutor *executor = m_services.executor;
  // Copied on the GUI thread; the pool task must not read the model's members.
  const QSize box = m_viewSize;
  m_services.files->loadImage(*address, [executor, show, box](std::optional<QByteArray> bytes) {
    if (!bytes) {
      show(std::nullopt);
      return;
    }
    executor->postBackground([executor, show, box, bytes = std::move(*bytes)] {
      std::optional<QImage> image = decodeFitted(bytes, box);
      executor->postMain(nullptr, [show, image = std::move(image)] { show(image); });
    });
  });
}

void ImageBrowserViewModel::previous() {
  if (m_files.isEmpty()) return;
  if (m_currentIndex > 0) --m_currentIndex;
  loadImageWithFile(m_files.at(m_currentIndex));
}

void ImageBrowserViewModel::next() {
  if (m_files.isEmpty()) return;
  if (m_currentIndex < m_files.size() - 1) ++m_currentIndex;
  loadImageWithFile(m_files.at(m_currentIndex));
}

void ImageBrowserViewModel::keyReleased(int key) {
  if (key == Qt::Key_Left || key == Qt::Key_Up)
    previous();
  else if (key == Qt::Key_Right || key == Qt::Key_Down)
    next();
}

void ImageBrowserViewModel::doubleClicked() {
  // Only the flag flips; the fitted picture stays and is not loaded again.
  m_look.scaling =
      m_look.scaling == PictureScaling::UpOrDown ? PictureScaling::DownOnly : PictureScaling::UpOrDown;
  emit changed();
}

void ImageBrowserViewModel::resized(QSize viewSize) {
  m_viewSize = viewSize;
  // Before any list is opened the size is just remembered for the first load.
  if (m_currentIndex < 0 || m_currentIndex >= m_files.size()) return;
  const FileAttributeInfoPtr &file = m_files.at(m_currentIndex);
  if (!file || file->fullName.value_or(QString()).isEmpty()) return;
  load(file);
}
