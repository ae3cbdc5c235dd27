/*
 * Makes a widget a drop target: DropUrls decides whether a drag is welcome, and a drop is passed
 * on as a signal carrying its file URLs.
 */
#include "ui/widgets/kit/DragableView.h"

#include "ui/model/kit/DropUrls.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>

DragableView::DragableView(QWidget *parent) : QWidget(parent) {
  setAcceptDrops(true);
}

void DragableView::dragEnterEvent(QDragEnterEvent *event) {
  if (!DropUrls::acceptsDrag(event->mimeData())) return event->ignore();
  // Forces a copy, so a source that also offers a move is not told to remove its files.
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void DragableView::dragMoveEvent(QDragMoveEvent *event) {
  if (!DropUrls::acceptsDrag(event->mimeData())) return event->ignore();
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void DragableView::dragLeaveEvent(QDragLeaveEvent *event) {
  update();
  event->accept();
}

void DragableView::dropEvent(QDropEvent *event) {
  update();
  const QList<QUrl> urls = DropUrls::fileUrls(event->mimeData());
  event->setDropAction(Qt::CopyAction);
  event->accept();
  emit dragableViewDidDropURLs(urls);
}
