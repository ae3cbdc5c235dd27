/*
 * Sends hand-made drag and drop events straight to a DragableView, with no real drag session. The
 * enter event decides whether a drag is taken and with which action; the drop event then reports
 * the local files through dragableViewDidDropURLs, which a spy records. Both events of a pair
 * point to the same QMimeData on the test's stack, so it has to outlive them.
 */
#include "ui/widgets/kit/DragableView.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

TEST(DragableViewTest, ThreeDroppedFilesArriveInOrder) {
  QTemporaryDir dir;
  QList<QUrl> files;
  // The names are out of alphabetical order, so a view that sorted them would fail the last check;
  // one has a space and Chinese characters, to cover URL encoding.
  for (const char *name : {"c.txt", "a.jpg", "b 文档.pdf"}) {
    QFile f(dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    files << QUrl::fromLocalFile(f.fileName());
  }
  DragableView view;
  view.resize(200, 200);
  view.show();
  QMimeData data;
  data.setUrls(files);

  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                        Qt::NoModifier);
  QApplication::sendEvent(&view, &enter);
  EXPECT_TRUE(enter.isAccepted());
  // Copy and move are both offered, and the view must settle on copy.
  EXPECT_EQ(enter.dropAction(), Qt::CopyAction);

  QSignalSpy dropped(&view, &DragableView::dragableViewDidDropURLs);
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&view, &drop);
  EXPECT_TRUE(drop.isAccepted());
  ASSERT_EQ(dropped.count(), 1);
  EXPECT_EQ(dropped[0][0].value<QList<QUrl>>(), files);
}

TEST(DragableViewTest, DragsWithoutFilesAreRefusedAndAnEmptyDropStillReports) {
  DragableView view;
  view.show();
  QMimeData text;
  text.setText(QStringLiteral("not a file"));
  QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&view, &enter);
  EXPECT_FALSE(enter.isAccepted());

  // A drag of URLs none of which is a local file: accepted, an empty list.
  QMimeData web;
  web.setUrls({QUrl(QStringLiteral("https://example.invalid/a"))});
  QDragEnterEvent webEnter(QPoint(1, 1), Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&view, &webEnter);
  EXPECT_TRUE(webEnter.isAccepted());
  // The web URL is dropped from the list, but the signal still comes once, with nothing in it.
  QSignalSpy dropped(&view, &DragableView::dragableViewDidDropURLs);
  QDropEvent drop(QPointF(1, 1), Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&view, &drop);
  ASSERT_EQ(dropped.count(), 1);
  EXPECT_TRUE(dropped[0][0].value<QList<QUrl>>().isEmpty());
}

}  // namespace
