/*
 * Builds a window-modal password prompt that passes the typed text to a callback and leaves the
 * checking to its owner. The expected order is Shared(), load(), setting okBlock, then begin().
 * While it is up the home window is told that a sheet is open, and two flags pair that message
 * with exactly one closing message, whichever way the prompt ends.
 */
#include "ui/widgets/notebook/NoteBookSafeSettingView.h"

#include "ui/model/WindowRegistryCore.h"
#include "ui/widgets/ShellWindow.h"
#include "ui/widgets/kit/OutsideText.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

NoteBookSafeSettingView::NoteBookSafeSettingView(QWidget *parentWindow, WindowRegistryCore *registry)
    : QDialog(parentWindow), m_registry(registry) {
  setObjectName(QStringLiteral("NoteBookSafeSettingView"));
  // done() honours this attribute as close() does, so cancelAction() and dismiss() also free the
  // sheet. Holders should keep a QPointer to it.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::WindowModal);
  setFixedWidth(400);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 16, 24, 20);
  layout->setSpacing(14);

  auto *head = new QHBoxLayout;
  titleLabel = new QLabel(this);
  titleLabel->setObjectName(QStringLiteral("titleLabel"));
  QFont titleFont = titleLabel->font();
  titleFont.setPixelSize(16);
  titleFont.setBold(true);
  titleLabel->setFont(titleFont);
  closeBtn = new QPushButton(QStringLiteral("×"), this);
  closeBtn->setObjectName(QStringLiteral("closeBtn"));
  closeBtn->setFixedSize(24, 24);
  closeBtn->setFlat(true);
  head->addWidget(titleLabel, 1);
  head->addWidget(closeBtn);
  layout->addLayout(head);

  detailLabel = new QLabel(QStringLiteral("请输入保险箱密码，以查看私密笔记"), this);
  detailLabel->setObjectName(QStringLiteral("detailLabel"));
  detailLabel->setWordWrap(true);
  layout->addWidget(detailLabel);

  inputView = new QFrame(this);
  inputView->setObjectName(QStringLiteral("inputView"));
  auto *inputLayout = new QHBoxLayout(inputView);
  inputLayout->setContentsMargins(10, 2, 10, 2);
  inputField = new QLineEdit(inputView);
  inputField->setObjectName(QStringLiteral("inputField"));
  inputField->setEchoMode(QLineEdit::Password);
  inputField->setPlaceholderText(QStringLiteral("保险箱密码"));
  inputField->setFrame(false);
  inputField->setMinimumHeight(32);
  inputLayout->addWidget(inputField);
  layout->addWidget(inputView);

  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  cancelBtn = new QPushButton(QStringLiteral("取消"), this);
  cancelBtn->setObjectName(QStringLiteral("cancelBtn"));
  okBtn = new QPushButton(QStringLiteral("确定"), this);
  okBtn->setObjectName(QStringLiteral("okBtn"));
  for (QPushButton *b : {cancelBtn, okBtn}) {
    b->setFixedSize(80, 32);
    b->setAutoDefault(false);
  }
  buttons->addWidget(cancelBtn);
  buttons->addSpacing(12);
  buttons->addWidget(okBtn);
  layout->addLayout(buttons);

  connect(okBtn, &QPushButton::clicked, this, &NoteBookSafeSettingView::okAction);
  connect(cancelBtn, &QPushButton::clicked, this, &NoteBookSafeSettingView::cancelAction);
  connect(closeBtn, &QPushButton::clicked, this, &NoteBookSafeSettingView::cancelAction);
  connect(inputField, &QLineEdit::returnPressed, this, &NoteBookSafeSettingView::okAction);
}

// Covers a sheet destroyed without cancelAction() or dismiss(). After either of them m_ended is
// set and this does nothing.
NoteBookSafeSettingView::~NoteBookSafeSettingView() {
  setTitleButtonsShown(true);
}

// Makes a new sheet on each call, so keeping to one at a time is up to the caller. An anchor that
// is null, not a widget or in a hidden window falls back to the active window.
NoteBookSafeSettingView *NoteBookSafeSettingView::Shared(QObject *anchor, WindowRegistryCore *registry) {
  QWidget *carrier = nullptr;
  if (auto *widget = qobject_cast<QWidget *>(anchor); widget && widget->window()->isVisible())
    carrier = widget->window();
  if (!carrier) carrier = QApplication::activeWindow();
  if (!carrier) return nullptr;
  return new NoteBookSafeSettingView(carrier, registry);
}

void NoteBookSafeSettingView::load(const QString &account) {
  setStyleSheet(QStringLiteral(
      "NoteBookSafeSettingView { background: white; }"
      "#titleLabel { color: rgb(51,51,51); }"
      "#detailLabel { color: rgb(102,102,102); }"
      "#closeBtn { border: none; color: rgb(153,153,153); font-size: 18px; }"
      "#inputView { border: 1px solid rgb(229,229,229); border-radius: 5px; background: white; }"
      "#inputField { background: transparent; }"
      "#okBtn { background: rgb(230,37,20); color: white; border: 1px solid rgb(204,204,204);"
      " border-radius: 4px; }"
      "#cancelBtn { background: white; color: rgb(51,51,51); border: 1px solid rgb(229,229,229);"
      " border-radius: 4px; }"));
  kit::setOutsideText(titleLabel, account);
}

// Prefers the registered home window and falls back to the window under the sheet; with neither
// being a ShellWindow nothing is sent and no flag changes. In a usual run begin() sends
// sheetBegan(), cancelAction() sends sheetEnded(), and the destructor's call finds m_ended set and
// stops. A sheet that never began sends nothing.
void NoteBookSafeSettingView::setTitleButtonsShown(bool shown) {
  auto *home = m_registry ? dynamic_cast<ShellWindow *>(m_registry->window(WindowSlot::Home)) : nullptr;
  if (!home && parentWidget()) home = qobject_cast<ShellWindow *>(parentWidget()->window());
  if (!home) return;
  if (!shown && !m_began) {
    m_began = true;
    home->sheetBegan();
  }
  if (shown && m_began && !m_ended) {
    m_ended = true;
    home->sheetEnded();
  }
}

// open() returns at once instead of waiting for an answer, so the focus can be set on the visible
// sheet right after it.
void NoteBookSafeSettingView::begin() {
  setTitleButtonsShown(false);
  open();
  inputField->setFocus();
}

// Does not close the sheet or clear the field; closing after a good password is left to dismiss().
void NoteBookSafeSettingView::okAction() {
  if (okBlock) okBlock(inputField->text());
}

void NoteBookSafeSettingView::cancelAction() {
  setTitleButtonsShown(true);
  done(0);
}

// Ends with the same result code 0 as a cancel, so the code does not tell an unlock from a cancel.
void NoteBookSafeSettingView::dismiss() {
  setTitleButtonsShown(true);
  done(0);
}

// QDialog calls this for Escape and for closing the window, which sends both through the same path
// as the cancel button. cancelAction() ends in done(), not reject(), so the two do not call each
// other in a loop.
void NoteBookSafeSettingView::reject() {
  cancelAction();
}
