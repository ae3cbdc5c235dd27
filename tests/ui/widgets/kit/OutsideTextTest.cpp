// Outside text on labels, tooltips and item tooltips shows as it stands:
// names with markup in them, an entity, spaces and line breaks.
#include "ui/widgets/kit/OutsideText.h"

#include "fakes/OutsideTextWalk.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QStandardItemModel>

namespace {

// Names as a device or a torrent may give them.
QStringList names(const testkit::MarkerPicture &picture) {
  // The entries cover different traps: a full tag, an entity that rich text would turn into "a<b",
  // a tag followed by a line break and double spaces that HTML would collapse, and a tag on the
  // second line, which Qt's guess at rich text misses because it looks before the first break. The
  // last two hold no tags, so escaping them without need would show.
  return {picture.name(),
          QStringLiteral("<b>粗体</b> 照片"),
          QStringLiteral("a&lt;b"),
          QStringLiteral("R&D <i>plans</i>\n  second  line"),
          QStringLiteral("x\n<b>after a break</b>"),
          QStringLiteral("plain name.txt"),
          QStringLiteral("A & B")};
}

TEST(OutsideTextTest, LabelsShowNamesAsTheyStand) {
  const testkit::MarkerPicture picture;
  for (const QString &name : names(picture)) {
    QLabel label;
    kit::setOutsideText(&label, name);
    EXPECT_EQ(testkit::shownText(label.text(), label.textFormat()), name);
    // This text goes straight to the label and past the kit, so it passes only if the label itself
    // was set to a plain format. Escaping the first string alone would not be enough.
    label.setText(name + QStringLiteral(" 2"));
    EXPECT_EQ(testkit::shownText(label.text(), label.textFormat()), name + QStringLiteral(" 2"))
        << "the label stays plain";
    QWidget parent;
    QLabel *made = kit::outsideTextLabel(name, &parent);
    // The parent deletes the label at the end of each pass, so the raw pointer needs no delete
    // here.
    EXPECT_EQ(made->parent(), &parent);
    EXPECT_EQ(testkit::shownText(made->text(), made->textFormat()), name);
  }
}

TEST(OutsideTextTest, ToolTipsShowNamesAsTheyStand) {
  const testkit::MarkerPicture picture;
  for (const QString &name : names(picture)) {
    EXPECT_EQ(testkit::shownToolTip(kit::outsideToolTip(name)), name) << name.toStdString();
    QWidget widget;
    kit::setOutsideToolTip(&widget, name);
    EXPECT_EQ(testkit::shownToolTip(widget.toolTip()), name);
  }
  EXPECT_EQ(kit::outsideToolTip(QStringLiteral("plain name.txt")), QStringLiteral("plain name.txt"))
      << "a tooltip that is plain already keeps its look";
  // An empty string must stay empty, since Qt shows no tooltip for it, while markup wrapped around
  // nothing would no longer count as empty.
  EXPECT_TRUE(kit::outsideToolTip(QString()).isEmpty());
}

TEST(OutsideTextTest, ItemToolTipsOfAViewShowNamesAsTheyStand) {
  const testkit::MarkerPicture picture;
  QStandardItemModel model;
  for (const QString &name : names(picture)) {
    auto *item = new QStandardItem(QStringLiteral("row"));
    // The model keeps the raw name. The guard belongs to the view, so the item's own tooltip
    // serves as the expected text below.
    item->setToolTip(name);
    model.appendRow(item);
  }
  // This row comes last so that the loop can stop before it: seven names give rows 0 to 6, and row
  // 7 gets its own check.
  model.appendRow(new QStandardItem(QStringLiteral("no tooltip")));
  QListView view;
  view.setModel(&model);
  view.resize(300, 400);
  kit::showItemToolTipsAsText(&view);
  view.show();
  for (int row = 0; row < model.rowCount() - 1; ++row)
    EXPECT_EQ(testkit::shownToolTip(testkit::askItemToolTip(&view, model.index(row, 0))),
              model.item(row)->toolTip());
  EXPECT_TRUE(testkit::askItemToolTip(&view, model.index(model.rowCount() - 1, 0)).isEmpty());
  EXPECT_TRUE(testkit::markupLeaks(&view).isEmpty());

  // The control case: the same model in a view without the guard. If the walk found nothing here
  // either, the empty result above would prove nothing.
  QListView unguarded;
  unguarded.setModel(&model);
  unguarded.resize(300, 400);
  unguarded.show();
  EXPECT_FALSE(testkit::markupLeaks(&unguarded).isEmpty()) << "the walk finds a view left as it was";
}

TEST(OutsideTextTest, ButtonsShowAnAmpersandAsItStands) {
  const testkit::MarkerPicture picture;
  QPushButton button;
  for (const QString &name : {picture.name(), QStringLiteral("R&D"), QStringLiteral("a && b &")}) {
    kit::setOutsideButtonText(&button, name);
    EXPECT_FALSE(testkit::marksAShortcut(button.text())) << name.toStdString();
    // In button text "&&" stands for one ampersand and a single one marks a shortcut. For "a && b
    // &" the button has to hold "a &&&& b &&", which this replacement turns back into the name.
    EXPECT_EQ(QString(button.text()).replace(QStringLiteral("&&"), QStringLiteral("&")), name);
  }
  button.setText(picture.name());
  EXPECT_FALSE(testkit::markupLeaks(&button).isEmpty()) << "the walk finds a button left as it was";
}

}  // namespace
