/*
 * Builds the password-change sheet and reports OK to a callback, passing itself as the interface
 * from which the three entries are read. begin() tells the home window that a sheet has begun and
 * opens it; cancelAction(), dismiss() and the destructor go through setTitleButtonsShown(true),
 * and m_ended keeps the end from being told twice. changePassword() picks the window to carry the
 * sheet, sets the callback and only then begins.
 */
#include "ui/widgets/safebox/ResetPasswordFieldPanel.h"

#include "ui/model/WindowRegistryCore.h"
#include "ui/widgets/SheetLayout.h"
#include "ui/widgets/ShellDialogs.h"
#include "ui/widgets/ShellWindow.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

ResetPasswordFieldPanel::ResetPasswordFieldPanel(QWidget *parentWindow, WindowRegistryCore *registry,
                                                 IToasts *toasts)
    : QDialog(parentWindow), m_registry(registry), m_toasts(toasts) {
  sheet_layout::Top top = sheet_layout::addTop(this, QStringLiteral("ResetPasswordFieldPanel"), 12);
  sheet_layout::setTexts(top, QStringLiteral("修改密码"), QString(), 16);
  top.messageLabel->hide();
  const QStringList placeholders{QStringLiteral("请输入旧密码"), QStringLiteral("请输入6-20位新密码"),
                                 QStringLiteral("请再次输入新密码")};
  // These are the addresses of the member pointers, so the loop can fill the public fields; the
  // object names come out as inputField, inputField2 and inputField3.
  QLineEdit **fields[] = {&inputField, &inputField2, &inputField3};
  auto *fieldsLayout = new QVBoxLayout;
  fieldsLayout->setContentsMargins(20, 4, 20, 4);
  fieldsLayout->setSpacing(10);
  top.layout->addLayout(fieldsLayout);
  for (int i = 0; i < 3; ++i) {
    auto *field = new QLineEdit(this);
    field->setObjectName(QStringLiteral("inputField%1").arg(i == 0 ? QString() : QString::number(i + 1)));
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(placeholders[i]);
    field->setMinimumHeight(32);
    field->setStyleSheet(
        QStringLiteral("QLineEdit { border: 1px solid rgb(216,216,216); border-radius: 4px;"
                       " padding: 0 8px; background: white; }"));
    fieldsLayout->addWidget(field);
    *fields[i] = field;
  }
  const sheet_layout::Buttons buttons = sheet_layout::addButtons(this, top.layout, 16);
  okBtn = buttons.okBtn;
  cancelBtn = buttons.cancelBtn;
  setStyleSheet(
      QStringLiteral("ResetPasswordFieldPanel { %1 }").arg(QLatin1String(sheet_layout::kEdgeStyle)) +
      QStringLiteral(
          "#headerView { background: rgb(244,244,244); border: 0px; }"
          "#titleLabel { background: transparent; color: rgb(51,51,51); }"
          "#okBtn { background: rgb(209,171,126); color: white; border: none; border-radius: 4px; }"
          "#cancelBtn { background: white; color: rgb(51,51,51); border: 1px solid rgb(229,229,229);"
          " border-radius: 4px; }"));
  connect(okBtn, &QPushButton::clicked, this, &ResetPasswordFieldPanel::okAction);
  connect(cancelBtn, &QPushButton::clicked, this, &ResetPasswordFieldPanel::cancelAction);
  connect(inputField, &QLineEdit::returnPressed, this, &ResetPasswordFieldPanel::okAction);
  // With no default button, Return in the second or third field does not press OK; in the first
  // field it calls okAction() once, through returnPressed.
  okBtn->setDefault(false);
  okBtn->setAutoDefault(false);
  cancelBtn->setAutoDefault(false);
}

ResetPasswordFieldPanel::~ResetPasswordFieldPanel() {
  setTitleButtonsShown(true);
}

// m_ended goes from false to true once and is not reset, so a later call, such as the destructor's
// after a cancel, tells the home window nothing.
void ResetPasswordFieldPanel::setTitleButtonsShown(bool shown) {
  // The home window of the registry, else the window the sheet sits on.
  auto *home = m_registry ? dynamic_cast<ShellWindow *>(m_registry->window(WindowSlot::Home)) : nullptr;
  if (!home && parentWidget()) home = qobject_cast<ShellWindow *>(parentWidget()->window());
  if (!home) return;
  if (!shown && !m_ended) home->sheetBegan();
  if (shown && !m_ended) {
    m_ended = true;
    home->sheetEnded();
  }
}

void ResetPasswordFieldPanel::begin() {
  setTitleButtonsShown(false);
  open();
}

QString ResetPasswordFieldPanel::oldPassword() const {
  return inputField->text();
}

QString ResetPasswordFieldPanel::newPassword() const {
  return inputField2->text();
}

QString ResetPasswordFieldPanel::confirmation() const {
  return inputField3->text();
}

// Only the old password is checked here; the new one and its confirmation are left to the
// callback. The sheet stays open afterwards until dismiss() or a cancel closes it, so the entries
// can still be corrected.
void ResetPasswordFieldPanel::okAction() {
  if (inputField->text().isEmpty()) {
    if (m_toasts) m_toasts->makeToast(this, kEmpty);
    return;
  }
  if (m_callback) m_callback(*this);
}

void ResetPasswordFieldPanel::cancelAction() {
  setTitleButtonsShown(true);
  done(0);
}

void ResetPasswordFieldPanel::dismiss() {
  setTitleButtonsShown(true);
  done(1);
}

// QDialog calls reject() for Escape and for the window's close button, so those bring the title
// buttons back too. cancelAction() ends in done(), not in reject(), so the two do not call each
// other in a circle.
void ResetPasswordFieldPanel::reject() {
  cancelAction();
}

bool ShellSafeBoxSheets::changePassword(QObject *anchor, std::function<void(IPasswordChangeSheet &)> onOk) {
  QWidget *carrier = nullptr;
  // The anchor's window carries the sheet if it is visible, else the application's active window.
  // With neither, no sheet is made, onOk is not called and the result is false.
  if (auto *widget = qobject_cast<QWidget *>(anchor); widget && widget->window()->isVisible())
    carrier = widget->window();
  if (!carrier) carrier = QApplication::activeWindow();
  if (!carrier) return false;
  auto *panel = new ResetPasswordFieldPanel(carrier, m_registry, m_toasts);
  panel->setCallback(std::move(onOk));
  panel->begin();
  return true;
}
