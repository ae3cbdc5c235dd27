#include "ui/widgets/NotifyPanel.h"

#include "ui/model/WindowRegistryCore.h"
#include "ui/widgets/ShellWindow.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

NotifyPanel::NotifyPanel(QWidget *parentWindow, WindowRegistryCore *registry)
    : QDialog(parentWindow), m_registry(registry) {
  setObjectName(QStringLiteral("NotifyPanel"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::WindowModal);
  setFixedWidth(400);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 20);
  layout->setSpacing(16);
  headerView = new QFrame(this);
  headerView->setObjectName(QStringLiteral("headerView"));
  headerView->setFixedHeight(44);
  auto *header = new QHBoxLayout(headerView);
  header->setContentsMargins(20, 0, 20, 0);
  titleLabel = new QLabel(headerView);
  titleLabel->setObjectName(QStringLiteral("titleLabel"));
  header->addWidget(titleLabel);
  layout->addWidget(headerView);
  messageLabel = new QLabel(this);
  messageLabel->setObjectName(QStringLiteral("messageLabel"));
  messageLabel->setWordWrap(true);
  messageLabel->setContentsMargins(20, 0, 20, 0);
  layout->addWidget(messageLabel);
  m_buttons = new QHBoxLayout;
  m_buttons->setContentsMargins(20, 0, 20, 0);
  cancelBtn = new QPushButton(QStringLiteral("取消"), this);
  cancelBtn->setObjectName(QStringLiteral("cancelBtn"));
  okBtn = new QPushButton(QStringLiteral("确定"), this);
  okBtn->setObjectName(QStringLiteral("okBtn"));
  for (QPushButton *b : {cancelBtn, okBtn}) {
    b->setAutoDefault(false);
    b->setFixedSize(88, 32);
  }
  m_buttons->addStretch(1);
  m_buttons->addWidget(cancelBtn);
  m_buttons->addSpacing(m_okBtnX);
  m_buttons->addWidget(okBtn);
  layout->addLayout(m_buttons);
  connect(okBtn, &QPushButton::clicked, this, &NotifyPanel::okAction);
  connect(cancelBtn, &QPushButton::clicked, this, &NotifyPanel::cancelAction);
}

void NotifyPanel::loadWithTitle(const QString &title, const QString &message, bool haveCancelBtn) {
  titleLabel->setText(title);
  QFont bold = titleLabel->font();
  bold.setBold(true);
  bold.setPixelSize(16);
  titleLabel->setFont(bold);
  messageLabel->setText(message);
  setStyleSheet(QStringLiteral(
      "NotifyPanel { background: white; }"
      "#headerView { background: rgb(244,244,244); border: 0px; }"
      "#titleLabel, #messageLabel { background: transparent; color: rgb(51,51,51); }"
      "#okBtn { background: rgb(230,37,20); color: white; border: 1px solid rgb(204,204,204);"
      " border-radius: 4px; }"
      "#cancelBtn { background: white; color: rgb(51,51,51); border: 1px solid rgb(229,229,229);"
      " border-radius: 4px; }"));
  if (!haveCancelBtn) {
    cancelBtn->hide();
    setOkBtnX(kSingleButtonOkX);
  }
  if (m_registry) m_home = dynamic_cast<ShellWindow *>(m_registry->window(WindowSlot::Home));
  if (m_home) m_home->sheetBegan();
}

void NotifyPanel::setOkBtnX(int x) {
  m_okBtnX = x;
  const int spacer = m_buttons->indexOf(okBtn) - 1;
  if (QLayoutItem *item = m_buttons->itemAt(spacer); item && item->spacerItem())
    item->spacerItem()->changeSize(x, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
  m_buttons->invalidate();
}

void NotifyPanel::beginSheet(std::function<void(int)> done) {
  connect(this, &QDialog::finished, this, [done = std::move(done)](int code) {
    if (done) done(code);
  });
  open();
}

void NotifyPanel::okAction() {
  end(kOk);
}

void NotifyPanel::cancelAction() {
  end(kCancel);
}

void NotifyPanel::reject() {
  cancelAction();
}

void NotifyPanel::end(int code) {
  if (m_ended) return;
  m_ended = true;
  if (m_home) m_home->sheetEnded();
  done(code);
}
