#pragma once
// The picture viewer window ("ImageBrowserWindow"; one per process, in the
// registry's ImageBrowser slot): one picture of a device folder at a time on
// black, with previous and next buttons, the arrow keys, a double click that
// flips between the picture's own size and filling the window, the picture
// fitted again when the window is resized, and Escape that closes it. It draws an
// ImageBrowserViewModel.
//
// Threading: GUI thread.

#include "ui/model/media/ImageBrowserViewModel.h"
#include "ui/widgets/ShellWindow.h"

#include <functional>

class QPushButton;

// The picture: the fitted image centred, at its own size at most or scaled
// up to fill the view; the placeholder when the picture cannot be shown. A
// double click (not a single one) is handed to doubleClicked.
class EventImageView : public QWidget {
  Q_OBJECT
 public:
  explicit EventImageView(QWidget *parent = nullptr);
  void showPicture(const PictureLook &look);
  // Where the image is drawn now (empty when there is none).
  QRect imageRect() const;
  std::function<void()> doubleClicked;

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;

 private:
  QImage m_image;
  bool m_placeholder = false;
  PictureScaling m_scaling = PictureScaling::DownOnly;
};

class ImageBrowserWindow : public ShellWindow {
  Q_OBJECT
 public:
  ImageBrowserWindow(const PictureServices &services, WindowRegistryCore *registry);

  // Brings the registered viewer forward, or makes one with make.
  static ImageBrowserWindow *showRegistered(WindowRegistryCore &registry,
                                            const std::function<ImageBrowserWindow *()> &make);

  ImageBrowserViewModel *vc() const { return m_vm; }
  EventImageView *imageView() const { return m_image; }
  QPushButton *leftBtn() const { return m_left; }
  QPushButton *rightBtn() const { return m_right; }

 protected:
  void keyPressEvent(QKeyEvent *event) override;
  void keyReleaseEvent(QKeyEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  void draw();

  ImageBrowserViewModel *m_vm;
  EventImageView *m_image;
  QPushButton *m_left;
  QPushButton *m_right;
};
