/*
 * Lays out a fixed grid of buttons once, in the constructor, and afterwards only restyles them. A
 * click changes nothing here by itself: it goes to the view model with its row and item number,
 * and the model's leftChanged and rightRowChanged signals bring the result back through drawLeft
 * and drawRow. The button lists run parallel to the model's rows and options, so the same numbers
 * address both sides.
 */
#include "ui/widgets/media/APlayerMacSettingPane.h"

#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/media/MediaImages.h"

#include <QPushButton>

namespace {

constexpr int kLeftWidth = 62;
// Next to the left column, four options would end at 62 + 4 * 62 = 310, the full pane width.
constexpr int kItemWidth = 62;
constexpr int kItemHeight = 30;
const QString kAccent = QStringLiteral("rgb(219,186,146)");

}  // namespace

APlayerMacSettingPane::APlayerMacSettingPane(AppEvents *events, QWidget *parent)
    : QWidget(parent), m_vm(new APlayerMacSettingViewModel(events, this)) {
  setObjectName(QStringLiteral("APlayerMacSettingController"));
  setFixedSize(APlayerMacSettingViewModel::kPaneWidth, APlayerMacSettingViewModel::kPaneHeight);
  // A plain child widget lets its parent show through; with autofill on, Qt paints it in the
  // palette's Window colour, set to black below.
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  setPalette(pal);
  connect(m_vm, &APlayerMacSettingViewModel::leftChanged, this, &APlayerMacSettingPane::drawLeft);
  connect(m_vm, &APlayerMacSettingViewModel::rightRowChanged, this, &APlayerMacSettingPane::drawRow);

  // The signals are already connected, but m_left is still empty, so a leftChanged sent from here
  // draws nothing. The draws at the end of the constructor fill the buttons.
  m_vm->loadLeftArray();
  const int rows = m_vm->rowCount();
  for (int row = 0; row < rows; ++row) {
    const int y = row * APlayerMacSettingViewModel::kRowHeight;
    auto *left = new QPushButton(this);
    left->setObjectName(QStringLiteral("APlayerMacSettingLeftCell"));
    left->setFocusPolicy(Qt::NoFocus);
    left->setFlat(true);
    left->setGeometry(0, y, kLeftWidth, APlayerMacSettingViewModel::kRowHeight);
    left->setFont(kit::pixelFont(13));
    // The row is captured by value, so each button keeps its own number after the loop has moved
    // on.
    connect(left, &QPushButton::clicked, this, [this, row] { m_vm->selectLeftRow(row); });
    m_left.append(left);

    // The row's view is made: its options start from their defaults.
    const APlayerMacSettingViewModel::RightRow &options = m_vm->makeRightRow(row);
    QList<QPushButton *> items;
    for (int i = 0; i < options.items().size(); ++i) {
      auto *item = new QPushButton(this);
      item->setObjectName(QStringLiteral("APlayerMacSettingRightPictureScaleItem"));
      item->setFocusPolicy(Qt::NoFocus);
      item->setFont(kit::pixelFont(11));
      // The cell is shrunk by 2 on each side and centred in the row. Row 1, item 2 gives x = 62 +
      // 124 + 2 = 188 and y = 40 + 5 = 45, 58 wide and 30 high.
      item->setGeometry(kLeftWidth + i * kItemWidth + 2,
                        y + (APlayerMacSettingViewModel::kRowHeight - kItemHeight) / 2, kItemWidth - 4,
                        kItemHeight);
      connect(item, &QPushButton::clicked, this, [this, row, i] { m_vm->selectItem(row, i); });
      items.append(item);
    }
    // Appended even when the row has no options, so that an index into m_items stays equal to the
    // row number.
    m_items.append(items);
  }
  drawLeft();
  for (int row = 0; row < rows; ++row) drawRow(row);
}

void APlayerMacSettingPane::drawLeft() {
  const auto &categories = m_vm->leftArray();
  for (int row = 0; row < m_left.size() && row < categories.size(); ++row) {
    const APlayerMacSettingLeftModel &model = categories.at(row);
    m_left[row]->setText(model.title);
    m_left[row]->setStyleSheet(
        model.isSelect
            ? QStringLiteral("QPushButton{color:rgb(51,51,51);background:%1;border:none;}").arg(kAccent)
            : QStringLiteral("QPushButton{color:white;background:black;border:none;}"));
  }
}

void APlayerMacSettingPane::drawRow(int row) {
  // Also catches a signal for a row whose buttons have not been made yet.
  if (row < 0 || row >= m_items.size()) return;
  const APlayerMacSettingViewModel::RightRow &options = m_vm->rightRow(row);
  const QList<APlayerMacSettingRightPictureModel> &models = options.items();
  const QList<QPushButton *> &items = m_items.at(row);
  for (int i = 0; i < items.size() && i < models.size(); ++i) {
    const APlayerMacSettingRightPictureModel &model = models.at(i);
    QPushButton *item = items.at(i);
    item->setText(model.title);
    if (options.isScale) {
      item->setIcon(media::mediaImage(model.isSelect ? QStringLiteral("选项_选中") : QStringLiteral("选项"),
                                      QSize(12, 12)));
      item->setIconSize(QSize(12, 12));
      item->setStyleSheet(QStringLiteral("QPushButton{color:white;background:transparent;border:none;}"));
    } else {
      item->setIcon(QIcon());
      const QString colour = model.isSelect ? kAccent : QStringLiteral("white");
      // Both %1 marks are replaced by the one argument, so text and border share a colour.
      item->setStyleSheet(
          QStringLiteral(
              "QPushButton{color:%1;background:transparent;border:1px solid %1;border-radius:2px;}")
              .arg(colour));
    }
  }
}
