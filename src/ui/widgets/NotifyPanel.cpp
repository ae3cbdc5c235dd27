/*
 * Runs a confirmation sheet from its texts to a single answer. The constructor builds the views,
 * loadWithTitle must then fill them and tell the home window that a sheet has begun, and
 * beginSheet opens the dialog. The OK button, the cancel button and Escape all meet in end(),
 * which releases the home window and closes with the return code.
 */
#include "ui/widgets/NotifyPanel.h"

#include "ui/model/WindowRegistryCore.h"
#include "ui/widgets/SheetLayout.h"
#include "ui/widgets/ShellWindow.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

NotifyPanel::NotifyPanel(QWidget *parentWindow, WindowRegistryCore *registry)
    : QDialog(parentWindow), m_registry(registry) {
  const sheet_layout::Top top = sheet_layout::addTop(this, QStringLiteral("NotifyPanel"), 16);
  headerView = top.headerView;
  titleLabel = top.titleLabel;
  messageLabel = top.messageLabel;
  const sheet_layout::Buttons buttons = sheet_layout::addButtons(this, top.layout, m_okBtnX);
  m_buttons = buttons.row;
  cancelBtn = buttons.cancelBtn;
  okBtn = buttons.okBtn;
  connect(okBtn, &QPushButton::clicked, this, &NotifyPanel::okAction);
  connect(cancelBtn, &QPushButton::clicked, this, &NotifyPanel::cancelAction);
}

void NotifyPanel::loadWithTitle(const QString &title, const QString &message, bool haveCancelBtn) {
  sheet_layout::setTexts({nullptr, headerView, titleLabel, messageLabel}, title, message, 16);
  setStyleSheet(
      QStringLiteral("NotifyPanel { %1 }").arg(QLatin1String(sheet_layout::kEdgeStyle)) +
      QStringLiteral(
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
  // The home window counts its sheets, so this runs once per panel. m_home remembers the window,
  // so end() releases the same one even if the slot has changed.
  if (m_registry) m_home = dynamic_cast<ShellWindow *>(m_registry->window(WindowSlot::Home));
  if (m_home) m_home->sheetBegan();
}

void NotifyPanel::setOkBtnX(int x) {
  m_okBtnX = x;
  // The row holds stretch, cancel, spacer, OK: okBtn has index 3, its spacer 2. The new width
  // counts only once the layout is invalidated.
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
  // A second ending would lower the home window's sheet count twice, while another sheet may still
  // be up.
  if (m_ended) return;
  m_ended = true;
  if (m_home) m_home->sheetEnded();
  done(code);
}
