/*
 * Checks which URLs a drag yields: local files only, in their original order, with their paths
 * cleaned.
 */
#include "ui/model/kit/DropUrls.h"

#include <gtest/gtest.h>
#include <QMimeData>

namespace {

TEST(DropUrlsTest, LocalFilesArriveInOrderAndStandardised) {
  QMimeData data;
  // The web address is skipped without disturbing the order of the rest, and "docs/../a.txt" must
  // come out as "/home/u/a.txt".
  data.setUrls({QUrl::fromLocalFile("/home/u/b.txt"), QUrl("https://example.invalid/x"),
                QUrl::fromLocalFile("/home/u/docs/../a.txt"), QUrl::fromLocalFile("/home/u/./照片.jpg")});
  EXPECT_TRUE(DropUrls::acceptsDrag(&data));
  EXPECT_EQ(DropUrls::fileUrls(&data),
            (QList<QUrl>{QUrl::fromLocalFile("/home/u/b.txt"), QUrl::fromLocalFile("/home/u/a.txt"),
                         QUrl::fromLocalFile("/home/u/照片.jpg")}));
}

TEST(DropUrlsTest, DragsWithoutFilesGiveNothing) {
  QMimeData text;
  text.setText("hello");
  EXPECT_FALSE(DropUrls::acceptsDrag(&text));
  EXPECT_TRUE(DropUrls::fileUrls(&text).isEmpty());
  // Null mime data counts as a drag without files.
  EXPECT_FALSE(DropUrls::acceptsDrag(nullptr));
  EXPECT_TRUE(DropUrls::fileUrls(nullptr).isEmpty());
}

}  // namespace
