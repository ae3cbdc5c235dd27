// Names of any length in a room of fixed size: labels and buttons end in
// "…" within their room and keep the whole name in their tooltip, a window
// holding one keeps its width and paints, and a window title shows a file's
// name as it stands ("[*]" included).
#include "ui/widgets/kit/ElidedText.h"

#include <gtest/gtest.h>
#include <QHBoxLayout>
#include <QPushButton>
#include <QWindow>

namespace {

const QString kLong = QStringLiteral("客厅") + QString(10000, QLatin1Char('x'));

TEST(ElidedTextTest, ALabelKeepsToItsRoomAndItsWindowPaints) {
  QWidget window;
  auto *row = new QHBoxLayout(&window);
  auto *label = new kit::ElidedLabel(&window);
  row->addWidget(label);
  row->addWidget(new QPushButton(QStringLiteral("确定"), &window));
  label->setOutsideText(kLong);
  window.resize(400, 60);
  window.show();
  EXPECT_LE(window.minimumSizeHint().width(), 400);
  EXPECT_EQ(window.width(), 400);
  EXPECT_LE(label->width(), 400);
  EXPECT_EQ(label->text(), kLong) << "the label keeps the whole name";
  EXPECT_EQ(label->toolTip(), kLong);
  EXPECT_TRUE(label->shownText().startsWith(QStringLiteral("客厅x")));
  EXPECT_TRUE(label->shownText().endsWith(QChar(0x2026)));
  EXPECT_LE(label->fontMetrics().horizontalAdvance(label->shownText()), label->contentsRect().width());
  EXPECT_FALSE(window.grab().isNull());

  label->setOutsideText(QStringLiteral("<b>客厅</b>"));
  EXPECT_EQ(label->shownText(), QStringLiteral("<b>客厅</b>")) << "a short name shows whole, as it stands";
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

TEST(ElidedTextTest, AButtonKeepsToItsRoom) {
  QPushButton button;
  kit::setElidedOutsideButtonText(&button, kLong, 240);
  EXPECT_LE(button.fontMetrics().horizontalAdvance(button.text()), 240);
  EXPECT_TRUE(button.text().endsWith(QChar(0x2026)));
  EXPECT_EQ(button.toolTip(), kLong);
  EXPECT_LT(button.sizeHint().width(), 400);
  kit::setElidedOutsideButtonText(&button, QStringLiteral("R&D"), 240);
  EXPECT_EQ(button.text(), QStringLiteral("R&&D")) << "an ampersand is no shortcut mark";
}

TEST(ElidedTextTest, AWindowTitleShowsTheNameAsItStands) {
  struct Case {
    QString name;
    QString shown;
  };
  const Case cases[] = {
      {QStringLiteral("报告[*].txt"), QStringLiteral("报告[*].txt")},
      {QStringLiteral("[*][*]"), QStringLiteral("[*][*]")},
      {QStringLiteral("plain.txt"), QStringLiteral("plain.txt")},
  };
  for (const Case &c : cases) {
    QWidget window;
    kit::setOutsideWindowTitle(&window, c.name);
    window.winId();  // the native window, whose title Qt derives
    ASSERT_NE(window.windowHandle(), nullptr);
    EXPECT_EQ(window.windowHandle()->title(), c.shown);
    window.setWindowModified(true);
    EXPECT_EQ(window.windowHandle()->title(), c.shown) << "no modified mark slips in";
  }
  QWidget window;
  kit::setOutsideWindowTitle(&window, kLong);
  window.winId();
  EXPECT_LE(window.windowHandle()->title().size(), 255);
  EXPECT_TRUE(window.windowHandle()->title().startsWith(QStringLiteral("客厅x")));
}

}  // namespace
