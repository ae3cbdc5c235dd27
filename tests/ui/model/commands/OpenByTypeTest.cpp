// Which viewer opens a file, with which list and start index.
#include "ui/model/commands/OpenByType.h"

#include <gtest/gtest.h>

namespace {

// The full path is built from the name alone, so two calls with the same name give distinct
// records with equal paths. The duplicate-row test depends on that. The default length of 10 is
// far below the size limit, and a type of nullopt leaves the field unset.
FileAttributeInfoPtr file(const QString &name, std::optional<QString> type, qint64 length = 10) {
  auto info = std::make_shared<FileAttributeInfo>();
  info->fileName = name;
  info->fullName = "/home/u/" + name;
  info->fileType = std::move(type);
  info->fileLength = length;
  return info;
}

// Dereferences each name without a check, which holds because file() sets one on every record.
QStringList names(const FileRecords &list) {
  QStringList out;
  for (const auto &f : list) out << *f->fileName;
  return out;
}

// The device type is looked at before the size: video and audio go to the player even at 3 GB or 1
// TB, and only other types are held to the limit. The limit itself already asks, while one byte
// less opens.
TEST(OpenByTypeTest, ChoosesTheViewerByDeviceTypeAndSize) {
  struct Case {
    const char *what;
    FileAttributeInfoPtr file;
    ViewerKind kind;
    bool audio;
  };
  const qint64 limit = OpenByType::kTooLargeToOpen;
  // 20 * 1024 * 1024 = 20971520, pinned so that a changed constant is noticed.
  ASSERT_EQ(limit, 20971520);
  const Case cases[] = {
      {"3 GB video opens at once", file("big.mp4", "video", 3LL << 30), ViewerKind::Player, false},
      {"huge song opens at once", file("s.mp3", "audio", 1LL << 40), ViewerKind::Player, true},
      {"document at the limit asks", file("d.pdf", "pdf", limit), ViewerKind::AskDownload, false},
      {"document below the limit opens", file("d.pdf", "pdf", limit - 1), ViewerKind::Document, false},
      {"picture at the limit asks", file("p.jpg", "pic", limit), ViewerKind::AskDownload, false},
      {"picture below opens the viewer", file("p.jpg", "pic", limit - 1), ViewerKind::Pictures, false},
      {"no type goes to the document window", file("x", std::nullopt), ViewerKind::Document, false},
      {"no type and large asks", file("x", std::nullopt, limit), ViewerKind::AskDownload, false},
      {"archive opens as document", file("a.zip", "zip"), ViewerKind::Document, false},
  };
  for (const Case &c : cases) {
    const OpenPlan plan = OpenByType::plan(*c.file, {c.file});
    EXPECT_EQ(plan.kind, c.kind) << c.what;
    EXPECT_EQ(plan.audio, c.audio) << c.what;
  }
}

TEST(OpenByTypeTest, PlayListHoldsEveryMediaRowByExtensionInListOrder) {
  const FileRecords rows = {file("a.mp4", "video"), file("doc.txt", "txt"), file("b.mp3", "audio"),
                            file("c.jpg", "pic"),   file("d.MKV", "video"), file("e.flac", "audio")};
  // rows[4] is d.MKV. With doc.txt and c.jpg left out it moves from row 4 to index 2, so the index
  // belongs to the filtered list and not to the rows. The upper-case extension still matches.
  const OpenPlan plan = OpenByType::plan(*rows[4], rows);
  EXPECT_EQ(plan.kind, ViewerKind::Player);
  EXPECT_EQ(names(plan.list), QStringList({"a.mp4", "b.mp3", "d.MKV", "e.flac"}));
  EXPECT_EQ(plan.index, 2);
  EXPECT_FALSE(plan.audio);
  // The list is the same for a song, and only the audio flag and the index follow the opened file.
  const OpenPlan song = OpenByType::plan(*rows[2], rows);
  EXPECT_EQ(song.index, 1);
  EXPECT_TRUE(song.audio);
}

TEST(OpenByTypeTest, PictureListStartsAtTheOpenedPicture) {
  FileRecords rows;
  // Pictures and texts alternate, so picture n sits at row 2n and its place in the rows differs
  // from its place in the list.
  for (int i = 0; i < 5; ++i) {
    rows << file(QStringLiteral("p%1.jpg").arg(i), "pic");
    rows << file(QStringLiteral("n%1.txt").arg(i), "txt");
  }
  const OpenPlan third = OpenByType::plan(*rows[4], rows);  // p2.jpg
  EXPECT_EQ(third.kind, ViewerKind::Pictures);
  EXPECT_EQ(names(third.list), QStringList({"p0.jpg", "p1.jpg", "p2.jpg", "p3.jpg", "p4.jpg"}));
  EXPECT_EQ(third.index, 2);
}

// The viewer is chosen by the device type but the list is filled by extension, so scan.raw opens
// the picture viewer and is missing from its own list. A caller must not assume that list[index]
// exists.
TEST(OpenByTypeTest, PictureWithoutPictureExtensionGivesAnEmptyList) {
  const auto odd = file("scan.raw", "pic");
  const OpenPlan plan = OpenByType::plan(*odd, {odd, file("t.txt", "txt")});
  EXPECT_EQ(plan.kind, ViewerKind::Pictures);
  EXPECT_TRUE(plan.list.isEmpty());
  EXPECT_EQ(plan.index, 0);
}

TEST(OpenByTypeTest, LastMatchingRowWinsAndMissingFileStartsAtZero) {
  const auto a = file("a.mp4", "video");
  const auto twin = file("a.mp4", "video");  // same full path listed twice
  const auto other = file("b.mp4", "video");
  // Rows are matched by full path, not by object. Both index 0 and index 2 match, and the later
  // one is kept.
  EXPECT_EQ(OpenByType::plan(*a, {a, other, twin}).index, 2);
  const auto absent = file("z.mp4", "video");
  // With no match the index keeps its start value of 0, so playback begins at a.mp4.
  EXPECT_EQ(OpenByType::plan(*absent, {a, other}).index, 0);
}

}  // namespace
