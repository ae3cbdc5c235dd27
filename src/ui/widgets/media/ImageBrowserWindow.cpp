/*
 * Shows one picture and hands the user's input to ImageBrowserViewModel, which decides what is
 * shown. Button clicks, released keys, double clicks and new sizes go to the model; its changed
 * signal leads to draw, which copies the model's PictureLook into EventImageView. That view works
 * out the fit each time it paints, so it needs no layout step of its own. The scaling mode comes
 * with the look, and the view never switches it by itself.
 */
#include "ui/widgets/media/ImageBrowserWindow.h"

#include "common/LogHelpers.h"
#include "ui/widgets/kit/ElidedText.h"
#include "ui/widgets/media/MediaImages.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>

namespace {

constexpr int kArrow = 48;
constexpr int kPlaceholder = 160;

}  // namespace

// ---- Picture ---------------------------------------------------------------------------

EventImageView::EventImageView(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("imageView"));
  // Qt no longer clears the widget before painting, so paintEvent has to cover the whole area
  // itself; its black fill does that.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void EventImageView::showPicture(const PictureLook &look) {
  m_image = look.image;
  m_placeholder = look.placeholder;
  m_scaling = look.scaling;
  update();
}

QRect EventImageView::imageRect() const {
  if (m_image.isNull()) return {};
  // In a 900 x 600 view an 1800 x 600 picture becomes 900 x 300 in either mode. One of 300 x 200
  // keeps its size with DownOnly and grows to 900 x 600 with UpOrDown.
  QSize size = m_image.size();
  // Up or down fills the view keeping the proportions; down only keeps the
  // picture's own size unless the view is smaller.
  if (m_scaling == PictureScaling::UpOrDown || size.width() > width() || size.height() > height())
    size.scale(this->size(), Qt::KeepAspectRatio);
  QRect r(QPoint(0, 0), size);
  r.moveCenter(rect().center());
  return r;
}

void EventImageView::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  // The placeholder wins over an image, even if the look carries both.
  if (m_placeholder) {
    QRect r(0, 0, kPlaceholder, kPlaceholder);
    r.moveCenter(rect().center());
    p.drawPixmap(r, media::mediaImage(QStringLiteral("图片占位"), r.size()));
    return;
  }
  if (m_image.isNull()) return;
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(imageRect(), m_image);
}

void EventImageView::mousePressEvent(QMouseEvent *event) {
  // A single click does nothing and goes no further.
  event->accept();
}

void EventImageView::mouseDoubleClickEvent(QMouseEvent *event) {
  event->accept();
  if (doubleClicked) doubleClicked();
}

// ---- Window ----------------------------------------------------------------------------

ImageBrowserWindow::ImageBrowserWindow(const PictureServices &services, WindowRegistryCore *registry)
    : ShellWindow(
          {QStringLiteral("ImageBrowserWindow"), QString(), WindowSlot::ImageBrowser, false, {900, 600}},
          registry),
      m_vm(new ImageBrowserViewModel(services, this)) {
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  setPalette(pal);
  m_image = new EventImageView(this);
  m_image->doubleClicked = [this] { m_vm->doubleClicked(); };
  m_vm->setContainer(m_image);
  const auto arrow = [this](const QString &name, const QString &image) {
    auto *button = new QPushButton(this);
    button->setObjectName(name);
    // Clicking an arrow button leaves the keyboard focus where it was, so the keys keep going to
    // the window's handlers.
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedSize(kArrow, kArrow);
    button->setIcon(media::mediaImage(image, QSize(kArrow, kArrow)));
    button->setIconSize(QSize(kArrow, kArrow));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;}"));
    return button;
  };
  m_left = arrow(QStringLiteral("leftBtn"), QStringLiteral("图片左"));
  m_right = arrow(QStringLiteral("rightBtn"), QStringLiteral("图片右"));
  connect(m_left, &QPushButton::clicked, m_vm, &ImageBrowserViewModel::previous);
  connect(m_right, &QPushButton::clicked, m_vm, &ImageBrowserViewModel::next);
  connect(m_vm, &ImageBrowserViewModel::changed, this, &ImageBrowserWindow::draw);
  // Gives the model a size to fit to before this class's first resize event.
  m_vm->setViewSize(size());
  // Comes last, when the view, the buttons and the connections are in place for whoever reaches
  // the window through the registry.
  registerLoaded();
}

ImageBrowserWindow *ImageBrowserWindow::showRegistered(WindowRegistryCore &registry,
                                                       const std::function<ImageBrowserWindow *()> &make) {
  // The lambda holds make by reference, so it is valid only during this call.
  registry.bringForward(WindowSlot::ImageBrowser, [&make]() -> QObject * { return make(); });
  // Null when the slot holds nothing or an object of another class.
  return qobject_cast<ImageBrowserWindow *>(registry.controller(WindowSlot::ImageBrowser));
}

void ImageBrowserWindow::draw() {
  const PictureLook &look = m_vm->look();
  // With an empty title the window keeps the one it had.
  if (!look.title.isEmpty()) kit::setOutsideWindowTitle(this, look.title);
  m_image->showPicture(look);
}

void ImageBrowserWindow::keyPressEvent(QKeyEvent *event) {
  // Escape closes the viewer (it only hides: the next picture reuses it).
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  ShellWindow::keyPressEvent(event);
}

// Each release is logged and passed on whatever the key is. The base class is not called, so the
// event ends here.
void ImageBrowserWindow::keyReleaseEvent(QKeyEvent *event) {
  printLog(QStringLiteral("picture key: %1").arg(event->key()));
  m_vm->keyReleased(event->key());
}

void ImageBrowserWindow::resizeEvent(QResizeEvent *event) {
  ShellWindow::resizeEvent(event);
  // The picture fills the whole window and the buttons lie over it, which is why they are raised
  // below. At 900 x 600 they stand at x = 16 and x = 836, both at y = 276.
  m_image->setGeometry(rect());
  m_left->move(16, (height() - kArrow) / 2);
  m_right->move(width() - kArrow - 16, (height() - kArrow) / 2);
  m_left->raise();
  m_right->raise();
  // Sent after the view has its new geometry, so the model gets the present size and not the
  // previous one.
  m_vm->resized(m_image->size());
}
