/*
 * Builds and refreshes the widgets inside a transfer row. In the operation cell, setStyle() turns
 * a style into image names, icons, tooltips and the second button's visibility, and a click runs
 * through a private slot to the closure the owner assigned. In the status cell, the constructor
 * lays three sibling views over the same layout slot, and the public show methods each build a
 * ProgressCell and hand it to showCell(), which shows one view and fills it. Both constructors end
 * by applying a default state, so a cell is consistent before its owner sets anything.
 */
#include "ui/widgets/transfers/TransferCellViews.h"

#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/kit/OutsideText.h"
#include "ui/widgets/transfers/TransferIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace {

constexpr int kButton = 24;

// The parent owns the returned button. The fixed 24 pixel square leaves 3 pixels on each side of
// the 18 pixel icon, and the flat, borderless look lets the icon stand alone.
QPushButton *imageButton(QWidget *parent, const char *name) {
  auto *button = new QPushButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setFlat(true);
  button->setFixedSize(kButton, kButton);
  button->setIconSize(QSize(18, 18));
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
  return button;
}

// The colour goes through the palette, not a style sheet: Qt styles a
// widget's tooltip with the widget's sheet, and this one (a dim colour on a
// transparent ground) drew the whole reason of a failed row dim on black.
template <class Label>
Label *small(Label *label, const QColor &color) {
  // Works on any label class with a font and a palette and returns the same pointer, so a label
  // can be created, styled and assigned in one expression.
  label->setFont(kit::pixelFont(12));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  return label;
}

QLabel *smallLabel(QWidget *parent, const QColor &color) {
  return small(kit::outsideTextLabel(QString(), parent), color);
}

}  // namespace

// ---- Operation cell ---------------------------------------------------------------

OptBtnTableCellView::OptBtnTableCellView(QWidget *parent)
    : QWidget(parent), m_optBtn(imageButton(this, "optBtn")), m_opt2Btn(imageButton(this, "opt2Btn")) {
  auto *layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 0, 4, 0);
  layout->setSpacing(6);
  layout->addWidget(m_optBtn);
  layout->addWidget(m_opt2Btn);
  layout->addStretch(1);
  // The closure is looked up at click time, not here, so the owner may assign or replace it after
  // construction. Passing this as the context ends the connection with the view.
  connect(m_optBtn, &QPushButton::clicked, this, [this] { doBtnClickedWithSender(m_optBtn); });
  connect(m_opt2Btn, &QPushButton::clicked, this, [this] { do2BtnClickedWithSender(m_opt2Btn); });
  // Must follow the creation of both buttons, since it sets their icons and visibility.
  setStyle(OptBtnStyle::common);
}

void OptBtnTableCellView::setStyle(OptBtnStyle style) {
  m_style = style;
  const OptBtnImages images = TransferCells::imagesOf(style);
  m_firstImage = images.first;
  m_secondImage = images.second;
  m_optBtn->setIcon(QIcon(TransferIcons::image(images.first, QSize(18, 18))));
  // A style with one action has an empty second name. The old icon is cleared then and the button
  // hidden below, so a reused row keeps nothing of a two-button style.
  m_opt2Btn->setIcon(images.second.isEmpty() ? QIcon()
                                             : QIcon(TransferIcons::image(images.second, QSize(18, 18))));
  m_optBtn->setToolTip(TransferCells::actionOfImage(images.first));
  m_opt2Btn->setToolTip(TransferCells::actionOfImage(images.second));
  m_optBtn->show();
  m_opt2Btn->setVisible(!images.second.isEmpty());
}

void OptBtnTableCellView::doBtnClickedWithSender(QPushButton *sender) {
  // An unset closure makes the click do nothing; calling an empty std::function would throw.
  if (doOptBtnClickedBlock) doOptBtnClickedBlock(sender);
}

void OptBtnTableCellView::do2BtnClickedWithSender(QPushButton *sender) {
  if (doOpt2BtnClickedBlock) doOpt2BtnClickedBlock(sender);
}

// ---- Status cell ------------------------------------------------------------------

ProgressTableCellView::ProgressTableCellView(QWidget *parent) : QWidget(parent) {
  const QColor dim(39, 28, 12, 128);
  auto *layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 0, 4, 0);

  m_runningView = new QWidget(this);
  m_runningView->setObjectName(QStringLiteral("runningView"));
  auto *running = new QHBoxLayout(m_runningView);
  running->setContentsMargins(0, 0, 0, 0);
  running->setSpacing(8);
  m_progress = new QProgressBar(m_runningView);
  m_progress->setRange(0, 100);
  m_progress->setTextVisible(false);
  m_progress->setFixedSize(120, 6);
  m_progress->setStyleSheet(QStringLiteral(
      "QProgressBar { border: 1px solid rgb(242,242,242); border-radius: 3px; background: rgb(250,250,250); }"
      "QProgressBar::chunk { border-radius: 3px; background: rgb(219,186,146); }"));
  m_progressLabel = smallLabel(m_runningView, dim);
  // Keeps the speed text from shifting sideways while the percentage grows from one digit to
  // three.
  m_progressLabel->setMinimumWidth(56);
  // A failed task's reason (the device's own words) may be longer than the
  // cell: it ends in "…" there, whole in the tooltip, and the percentage
  // keeps its room.
  m_speedLabel = small(new kit::ElidedLabel(m_runningView), dim);
  running->addWidget(m_progress);
  running->addWidget(m_progressLabel);
  running->addWidget(m_speedLabel, 1);

  m_completeView = new QWidget(this);
  m_completeView->setObjectName(QStringLiteral("completeView"));
  auto *complete = new QHBoxLayout(m_completeView);
  complete->setContentsMargins(0, 0, 0, 0);
  complete->setSpacing(6);
  m_completeIcon = new QLabel(m_completeView);
  m_completeIcon->setFixedSize(16, 16);
  m_completeLabel = smallLabel(m_completeView, QColor(102, 102, 102));
  complete->addWidget(m_completeIcon);
  complete->addWidget(m_completeLabel, 1);

  m_textField = smallLabel(this, QColor(102, 102, 102));
  m_textField->setObjectName(QStringLiteral("textField"));
  // All three views have the same stretch, and a hidden widget takes no room in a layout, so the
  // one showCell() leaves visible fills the cell.
  layout->addWidget(m_runningView, 1);
  layout->addWidget(m_completeView, 1);
  layout->addWidget(m_textField, 1);
  // Comes last because showCell() touches all three views; it leaves the empty plain line showing.
  showText(QString(), QString());
}

void ProgressTableCellView::showCell(const ProgressCell &cell) {
  const bool running = cell.mode == ProgressCell::Mode::Running;
  const bool completed = cell.mode == ProgressCell::Mode::Completed;
  // Exactly one of the three becomes visible: any mode other than Running and Completed falls to
  // the plain line.
  m_runningView->setVisible(running);
  m_completeView->setVisible(completed);
  m_textField->setVisible(!running && !completed);
  if (running) {
    // The bar takes whole numbers from 0 to 100, so 42.6 becomes 43 and 120.0 becomes 100. Without
    // the clamp QProgressBar would ignore a value outside its range and keep the previous row's.
    m_progress->setValue(qRound(std::clamp(cell.barValue, 0.0, 100.0)));
    m_progressLabel->setText(cell.percentText);
    m_speedLabel->setOutsideText(cell.speedText);
  } else if (completed) {
    // Written in this branch only, so completeIconName() still gives the last completed icon after
    // the cell changes to another mode.
    m_completeIconName = cell.completeIcon;
    m_completeIcon->setPixmap(TransferIcons::image(cell.completeIcon, QSize(16, 16)));
    m_completeLabel->setText(cell.completeText);
    kit::setOutsideToolTip(m_completeLabel, cell.completeText);
  } else {
    m_textField->setText(cell.text);
    kit::setOutsideToolTip(m_textField, cell.text);
  }
}

void ProgressTableCellView::showRunningWithSpeed(const QString &speed, bool failed, qint64 state,
                                                 float progress) {
  showCell(TransferCells::running(speed, failed, state, progress));
}

void ProgressTableCellView::showCompletedWithText(const QString &text, bool isUpload) {
  showCell(TransferCells::completed(text, isUpload));
}

void ProgressTableCellView::showText(const QString &text, const QString &detail) {
  showCell(TransferCells::plainText(text, detail));
}
