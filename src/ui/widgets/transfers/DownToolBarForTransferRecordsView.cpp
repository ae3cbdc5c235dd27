/*
 * Four buttons are made from a fixed table of places and tags, with titles and visibility taken
 * from the public flags. Changing a flag alone alters no title; rebuild() has to follow. Clicks
 * return through one method that maps the tag to a delegate call.
 */
#include "ui/widgets/transfers/DownToolBarForTransferRecordsView.h"

#include "ui/widgets/kit/KitButtons.h"
#include "ui/widgets/kit/KitPaint.h"

namespace {

// The table, the titles in rebuild() and m_buttons share one index, which the header's accessors
// also rely on, so reordering one means reordering all.
struct ButtonRow {
  int x;
  int width;
  int tag;
};

// Side by side, 10 apart: the first two must not cover each other.
constexpr ButtonRow kButtons[4] = {{0, 122, 1000}, {132, 122, 1001}, {264, 108, 1002}, {382, 108, 1003}};

}  // namespace

DownToolBarForTransferRecordsView::DownToolBarForTransferRecordsView(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("DownToolBarForTransferRecordsView"));
  // The last button ends at 382 + 108 = 490.
  setMinimumSize(490, 40);
  rebuild();
}

void DownToolBarForTransferRecordsView::rebuild() {
  const QString titles[4] = {QStringLiteral("重试失败项"), QStringLiteral("清除失败项"),
                             isStopAll ? QStringLiteral("全部暂停") : QStringLiteral("全部开始"),
                             isRunningTaskType ? QStringLiteral("全部取消") : QStringLiteral("全部删除")};
  for (int i = 0; i < 4; ++i) {
    // Deferred, since a delegate may call rebuild() while the clicked button is still delivering
    // its signal.
    if (m_buttons[i]) m_buttons[i]->deleteLater();
    auto *button = new BaseButton(titles[i], this);
    button->setGeometry(kButtons[i].x, (height() - 22) / 2, kButtons[i].width, 32);
    button->setTheTag(kButtons[i].tag);
    button->setBorder(1, QColor(204, 204, 204));
    button->setFont(kit::pixelFont(14));
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: white; color: rgb(51,51,51);"
                       " border-radius: 2px; }"));
    connect(button, &BaseButton::baseButtonClickWithTag, this,
            &DownToolBarForTransferRecordsView::baseButtonClickWithTag);
    button->setVisible(i == 3 || isRunningTaskType);
    m_buttons[i] = button;
  }
}

void DownToolBarForTransferRecordsView::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  for (int i = 0; i < 4; ++i)
    if (m_buttons[i]) m_buttons[i]->move(kButtons[i].x, (height() - 22) / 2);
}

void DownToolBarForTransferRecordsView::baseButtonClickWithTag(int tag) {
  if (!delegate) return;
  switch (tag) {
    case kPauseAllTag:
      delegate->operateAllTaskWithIsStopAll(isStopAll);
      break;
    case kClearTag:
      delegate->clearFailedTask();
      break;
    case kRetryTag:
      delegate->retryFailedTask();
      break;
    // kDeleteAllTag arrives here, and so would the tag of any new button without a case of its
    // own, which would then ask for every task to be deleted.
    default:
      delegate->deleteAllTask();
      break;
  }
}
