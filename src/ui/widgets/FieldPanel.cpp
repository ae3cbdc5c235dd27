/*
 * A sheet is used in the order setIsSecurity, loadWithTitle, beginSheet, dismiss. Both line edits
 * exist from construction and share one frame; m_isSecurity decides which is visible, filled and
 * read. OK only reports through the callback, while Cancel, Escape and the caller's own close meet
 * in dismiss, which ends the dialog once and balances the sheetBegan sent to the home window.
 */
#include "ui/widgets/FieldPanel.h"

#include "ui/model/InputFilter.h"
#include "ui/model/Toasts.h"
#include "ui/model/WindowRegistryCore.h"
#include "ui/widgets/MainWindows.h"
#include "ui/widgets/SheetLayout.h"
#include "ui/widgets/ShellWindow.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

FieldPanel::FieldPanel(QWidget *parentWindow, WindowRegistryCore *registry, IToasts *toasts)
    : QDialog(parentWindow), m_registry(registry), m_toasts(toasts) {
  const sheet_layout::Top top = sheet_layout::addTop(this, QStringLiteral("FieldPanel"), 14);
  QVBoxLayout *layout = top.layout;
  headerView = top.headerView;
  titleLabel = top.titleLabel;
  messageLabel = top.messageLabel;

  inputBgView = new QFrame(this);
  inputBgView->setObjectName(QStringLiteral("inputBgView"));
  inputBgView->setFixedHeight(36);
  auto *field = new QHBoxLayout(inputBgView);
  field->setContentsMargins(8, 0, 8, 0);
  inputField = new QLineEdit(inputBgView);
  inputField->setObjectName(QStringLiteral("inputField"));
  securityInputField = new QLineEdit(inputBgView);
  securityInputField->setObjectName(QStringLiteral("securityInputField"));
  securityInputField->setEchoMode(QLineEdit::Password);
  for (QLineEdit *e : {inputField, securityInputField}) {
    e->setFrame(false);
    field->addWidget(e);
    // Both fields share this handler, so the check keeps Return in the inactive one from
    // confirming the other's text.
    connect(e, &QLineEdit::returnPressed, this, [this, e] {
      if (e == activeField()) okAction();
    });
  }
  securityInputField->hide();
  // textEdited fires for user edits but not for setText, so a preset text stays unfiltered and
  // filterTyping can write to the field without calling itself again.
  connect(inputField, &QLineEdit::textEdited, this, &FieldPanel::filterTyping);
  auto *fieldRow = new QHBoxLayout;
  fieldRow->setContentsMargins(20, 0, 20, 0);
  fieldRow->addWidget(inputBgView);
  layout->addLayout(fieldRow);

  const sheet_layout::Buttons buttons = sheet_layout::addButtons(this, layout, 16);
  cancelBtn = buttons.cancelBtn;
  okBtn = buttons.okBtn;
  connect(okBtn, &QPushButton::clicked, this, &FieldPanel::okAction);
  connect(cancelBtn, &QPushButton::clicked, this, &FieldPanel::cancelAction);
}

// Only visibility changes; text and placeholder are not carried across. Switching after
// loadWithTitle would leave them in the hidden field, and textValue would read the other one.
void FieldPanel::setIsSecurity(bool secure) {
  m_isSecurity = secure;
  inputField->setVisible(!secure);
  securityInputField->setVisible(secure);
}

QLineEdit *FieldPanel::activeField() const {
  return m_isSecurity ? securityInputField : inputField;
}

// An absent text or placeholder leaves the field as it is, whereas an empty string overwrites it.
void FieldPanel::loadWithTitle(const QString &title, const QString &message,
                               const std::optional<QString> &text,
                               const std::optional<QString> &placeholder) {
  sheet_layout::setTexts({nullptr, headerView, titleLabel, messageLabel}, title, message, 14);
  QLineEdit *field = activeField();
  field->setReadOnly(false);
  if (placeholder) field->setPlaceholderText(*placeholder);
  if (text) field->setText(*text);
  setStyleSheet(
      QStringLiteral("FieldPanel { %1 }").arg(QLatin1String(sheet_layout::kEdgeStyle)) +
      QStringLiteral(
          "#headerView { background: rgb(244,244,244); border: 0px; }"
          "#titleLabel, #messageLabel { background: transparent; color: rgb(51,51,51); }"
          "#inputBgView { border: 1px solid rgb(229,229,229); border-radius: 4px; background: white; }"
          "#okBtn { background: rgb(209,171,127); color: white; border: 0px; border-radius: 4px; }"
          "#cancelBtn { background: white; color: rgb(51,51,51); border: 1px solid rgb(229,229,229);"
          " border-radius: 4px; }"));
  // The home window is remembered here so that dismiss notifies the same one that was told a sheet
  // began. Without a registry or home window both notices are skipped; if the window is destroyed
  // in between, the guarded pointer is null by then.
  if (m_registry) m_home = dynamic_cast<ShellWindow *>(m_registry->window(WindowSlot::Home));
  if (m_home) m_home->sheetBegan();
  field->setFocus();
}

// Connect before open, and call this once per panel: each call adds another connection, so a
// second one would leave two completions to run. open returns at once, and the completion follows
// when dismiss calls done.
void FieldPanel::beginSheet(std::function<void()> finished) {
  connect(this, &QDialog::finished, this, [finished = std::move(finished)](int) {
    if (finished) finished();
  });
  open();
}

QString FieldPanel::textValue() const {
  return activeField()->text();
}

void FieldPanel::okAction() {
  if (!InputFilter::acceptsOk(textValue())) {
    // The toast goes to the home screen; without one nothing shows.
    auto *home =
        m_registry ? qobject_cast<HomeScreen *>(m_registry->controller(WindowSlot::HomeView)) : nullptr;
    if (home && m_toasts) m_toasts->makeToast(home->childContainerView(), InputFilter::kEmptyToast);
    return;
  }
  if (m_callback) m_callback(1);
}

void FieldPanel::cancelAction() {
  dismiss();
}

// QDialog sends Escape here. The base version would end the dialog without the sheetEnded notice,
// so the call is routed through dismiss.
void FieldPanel::reject() {
  cancelAction();
}

void FieldPanel::dismiss() {
  if (m_ended) return;
  // The flag is set before anything is notified, so a dismiss arriving from within sheetEnded or
  // done returns at once and the home window gets only one notice.
  m_ended = true;
  if (m_home) m_home->sheetEnded();
  done(0);
}

void FieldPanel::filterTyping(const QString &text) {
  const QString filtered = InputFilter::afterEdit(text);
  // Writing back only on a difference matters because setText moves the cursor to the end, which
  // would disturb typing in the middle of a text.
  if (filtered != text) inputField->setText(filtered);
}
