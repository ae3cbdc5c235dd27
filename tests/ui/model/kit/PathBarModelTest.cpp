/*
 * Checks how a list of folder paths becomes the clickable segments of a path bar.
 * PathBarModel::segments walks from the root to the given index, asks a callback for each display
 * text, keeps its last part and marks the segment at the index as current. For group spaces it
 * also takes a map from group path to properties, so that a group's name can replace its id.
 */
#include "ui/model/kit/PathBarModel.h"

#include <gtest/gtest.h>

namespace {

// Display texts as the session core makes them, for a private space.
QString textOf(const QString &path, bool isTitle) {
  // The root is shown by its title alone. Other levels return the whole display path, such as
  // "我的空间/photos/" for "/home/u/photos/", and the model has to cut "photos" out of it.
  if (isTitle) return QStringLiteral("我的空间");
  QString t = path;
  t.replace(QStringLiteral("/home/u/"), QStringLiteral("我的空间/"));
  return t;
}

QVariantMap groups() {
  return {{QStringLiteral("group/g17"), QVariantMap{{QStringLiteral("name"), QStringLiteral("家人")}}}};
}

TEST(PathBarModelTest, SegmentsRunFromTheRootToTheCurrentLevel) {
  const QStringList paths{"/home/u/", "/home/u/photos/", "/home/u/photos/2024/"};
  struct Case {
    int index;
    QList<PathSegment> expected;
  };
  // Index 5 runs past the three paths, so all three appear but none is current, because the flag
  // belongs to the index and not to the last segment. Index -1 gives an empty bar.
  const Case cases[] = {
      {0, {{0, "我的空间", true}}},
      {1, {{0, "我的空间", false}, {1, "photos", true}}},
      {2, {{0, "我的空间", false}, {1, "photos", false}, {2, "2024", true}}},
      {5, {{0, "我的空间", false}, {1, "photos", false}, {2, "2024", false}}},  // list ends first
      {-1, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(PathBarModel::segments(paths, c.index, textOf, {}), c.expected);
  }
  EXPECT_TRUE(PathBarModel::segments(std::nullopt, 2, textOf, {}).isEmpty());
}

TEST(PathBarModelTest, TheCurrentSegmentIsDarkAndTheOthersGrey) {
  const auto segs =
      PathBarModel::segments(QStringList{"/home/u/", "/home/u/a/", "/home/u/a/b/"}, 1, textOf, {});
  ASSERT_EQ(segs.size(), 2);
  EXPECT_EQ(PathBarModel::colorOf(segs[0]), (kit::Rgb{165, 165, 165}));
  EXPECT_EQ(PathBarModel::colorOf(segs[1]), (kit::Rgb{51, 51, 51}));
}

TEST(PathBarModelTest, AGroupIdInTheSecondPathShowsTheGroupName) {
  const auto groupText = [](const QString &path, bool isTitle) {
    // The path ends with a slash, so its last field is empty and field -2 is the folder:
    // "/group/g17/" gives "g17".
    return isTitle ? QStringLiteral("群组空间") : QStringLiteral("群组空间/") + path.section('/', -2, -2);
  };
  const auto segs = PathBarModel::segments(QStringList{"/group/", "/group/g17/", "/group/g17/docs/"}, 2,
                                           groupText, groups());
  ASSERT_EQ(segs.size(), 3);
  EXPECT_EQ(segs[1].text, QStringLiteral("家人"));
  EXPECT_EQ(segs[2].text, QStringLiteral("docs")) << "deeper levels keep their own names";

  const auto other = PathBarModel::segments(QStringList{"/group/", "/group/g99/"}, 1, groupText, groups());
  EXPECT_EQ(other[1].text, QStringLiteral("g99")) << "an unknown id stays as it is";
}

TEST(PathBarModelTest, AGroupNamedByAWholeDevicePathShowsItsName) {
  // This key starts with a slash and is the whole path, unlike "group/g17" above; both forms must
  // find their name.
  const QVariantMap groups{{QStringLiteral("/.GroupSpace/1099511627783"),
                            QVariantMap{{QStringLiteral("name"), QStringLiteral("家人")}}}};
  EXPECT_EQ(PathBarModel::groupSegmentText("/.GroupSpace/1099511627783", "我的空间/.GroupSpace/1099511627783",
                                           groups),
            QStringLiteral("家人"));
  EXPECT_EQ(PathBarModel::groupSegmentText("/.GroupSpace/9", "我的空间/.GroupSpace/9", groups),
            QStringLiteral("9"));
}

TEST(PathBarModelTest, AGroupWithoutAnIdReplacesNothing) {
  // The key ends right after "group/", with no id. If it matched as a mere part of the path, every
  // group would be shown as "x".
  const QVariantMap odd{
      {QStringLiteral("group/"), QVariantMap{{QStringLiteral("name"), QStringLiteral("x")}}}};
  EXPECT_EQ(PathBarModel::groupSegmentText("/group/g1/", "群组空间/g1", odd), QStringLiteral("g1"));
}

}  // namespace
