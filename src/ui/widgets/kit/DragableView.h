#pragma once
// The home screen's drop target: accepts drags of files from the desktop (the
// file-URL type only, as a copy) and hands the dropped files' local URLs, in
// their order and standardised, to dragableViewDidDropURLs (also an empty
// list). The screen decides what to upload. Rules: DropUrls.
//
// Threading: GUI thread.

#include <QList>
#include <QUrl>
#include <QWidget>

class DragableView : public QWidget {
  Q_OBJECT
 public:
  explicit DragableView(QWidget *parent = nullptr);

 signals:
  void dragableViewDidDropURLs(const QList<QUrl> &urls);

 protected:
  void dragEnterEvent(QDragEnterEvent *event) override;
  void dragMoveEvent(QDragMoveEvent *event) override;
  void dragLeaveEvent(QDragLeaveEvent *event) override;
  void dropEvent(QDropEvent *event) override;
};
