/*
 * Sends key, mouse and wheel events to text fields and scroll strips, then reads back their text,
 * colours, geometry and scroll position. The first tests use plain QLineEdit objects, partly to
 * check the application's styling of them; the later ones use the project's own widgets. Events
 * are delivered synchronously, so a result can be read on the next line. The shortcut test goes
 * through the system clipboard, which is shared with the rest of the process, and its steps depend
 * on the order select, copy, cut, paste.
 */
#include "ui/widgets/TextFields.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

namespace {

TEST(TextFieldsTest, ControlShortcutsEditEveryField) {
  QLineEdit field;
  field.show();
  field.setText(QStringLiteral("名字.txt"));
  QTest::keyClick(&field, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(field.selectedText(), QStringLiteral("名字.txt"));
  QTest::keyClick(&field, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("名字.txt"));
  QTest::keyClick(&field, Qt::Key_X, Qt::ControlModifier);
  EXPECT_TRUE(field.text().isEmpty());
  // The cut emptied the field but left the text on the clipboard. The first paste restores it with
  // the caret at its end, so the second one appends a copy instead of replacing the first.
  QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);
  QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(field.text(), QStringLiteral("名字.txt名字.txt"));
}

// Exposes where the line edit draws its caret.
struct ProbedLineEdit : QLineEdit {
  using QLineEdit::cursorRect;
};

TEST(TextFieldsTest, OneLineTextSitsInTheMiddleOfATallFieldAlsoWhileEditing) {
  ProbedLineEdit field;
  field.setFixedHeight(40);
  field.setText(QStringLiteral("居中"));
  field.show();
  // The caret is measured only once the window is really up, because layout and font metrics may
  // still change before that.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
  const int before = field.cursorRect().center().y();
  // Half of the fixed height of 40 is 20; the tolerance of 3 leaves room for the metrics of
  // different fonts.
  EXPECT_NEAR(before, 20, 3);
  field.setFocus();
  QTest::keyClick(&field, Qt::Key_End);
  EXPECT_EQ(field.cursorRect().center().y(), before) << "starting to edit does not make the text jump";
}

TEST(TextFieldsTest, StyleAppliesToEditableFieldsWithAPlaceholder) {
  QLineEdit editable;
  editable.setPlaceholderText(QStringLiteral("请输入"));
  TextFieldStyle::apply(&editable);
  EXPECT_EQ(editable.palette().color(QPalette::PlaceholderText), TextFieldStyle::kPlaceholder);
  EXPECT_EQ(editable.font().pixelSize(), 12);
  QLineEdit label;
  label.setReadOnly(true);
  label.setPlaceholderText(QStringLiteral("标签"));
  // Read before the style is applied, so the check compares with whatever colour this platform
  // uses instead of a fixed one.
  const QColor platform = label.palette().color(QPalette::PlaceholderText);
  TextFieldStyle::apply(&label);
  EXPECT_EQ(label.palette().color(QPalette::PlaceholderText), platform) << "a label keeps the platform look";
}

TEST(TextFieldsTest, RightPressMakesANameLabelReadOnlyUntilItsOwnerSaysOtherwise) {
  EditableTextField name;
  name.show();
  QTest::mouseClick(&name, Qt::LeftButton);
  EXPECT_FALSE(name.isReadOnly());
  QTest::mouseClick(&name, Qt::RightButton);
  EXPECT_TRUE(name.isReadOnly());
  // The left click that left the field editable at first does not undo the right press: read-only
  // stays until other code changes it.
  QTest::mouseClick(&name, Qt::LeftButton);
  EXPECT_TRUE(name.isReadOnly());
}

TEST(TextFieldsTest, OnlyAHorizontalGestureScrollsTheStrip) {
  UnScrollScrollView strip;
  auto *content = new QWidget;
  // The content is 2000 wide in a strip of 300, so the bar has a range to move in. Without it the
  // value would stay 0 for any gesture and the first check would prove nothing.
  content->setFixedSize(2000, 50);
  strip.setWidget(content);
  strip.resize(300, 80);
  strip.show();
  QScrollBar *bar = strip.horizontalScrollBar();
  // Passes the same delta as pixels and as angle, so the strip sees one direction whichever of the
  // two it reads.
  const auto wheel = [&](Qt::ScrollPhase phase, QPoint pixels) {
    QWheelEvent event(QPointF(10, 10), strip.mapToGlobal(QPointF(10, 10)), pixels, pixels, Qt::NoButton,
                      Qt::NoModifier, phase, false);
    QApplication::sendEvent(strip.viewport(), &event);
  };
  // The first event of a gesture decides its direction. This one is purely vertical, so the
  // horizontal update that follows is ignored although it would scroll on its own.
  wheel(Qt::ScrollBegin, QPoint(0, -40));
  wheel(Qt::ScrollUpdate, QPoint(-40, 0));
  EXPECT_EQ(bar->value(), 0) << "a vertical start leaves the strip alone";
  EXPECT_FALSE(strip.isScrollingHorizontally());
  // A new begin decides again: 60 across against 10 down counts as horizontal, so a start need not
  // be perfectly level.
  wheel(Qt::ScrollBegin, QPoint(-60, 10));
  wheel(Qt::ScrollUpdate, QPoint(-60, 0));
  EXPECT_GT(bar->value(), 0);
  EXPECT_TRUE(strip.isScrollingHorizontally());
}

TEST(TextFieldsTest, FlippedViewStacksFromTheTop) {
  FlippedView view;
  view.resize(200, 300);
  auto *first = new QWidget;
  first->setFixedHeight(30);
  auto *second = new QWidget;
  second->setFixedHeight(30);
  view.addRow(first);
  view.addRow(second);
  view.show();
  EXPECT_EQ(first->geometry().top(), 0);
  // The second row starts where the first ends, at 0 + 30 = 30, so there is neither a margin above
  // nor spacing between the rows.
  EXPECT_EQ(second->geometry().top(), 30);
  BasePopOverView popover;
  EXPECT_EQ(popover.palette().color(QPalette::Window), BasePopOverView::kBackground);
}

}  // namespace
