/*
 * Builds two modal sheets on a shared QDialog base and opens them on a chosen window. Each derived
 * constructor adds its rows to m_rows and then calls finishLayout, which puts the buttons below
 * them and connects them. begin shows the sheet; OK hands the field texts to SafeBoxSheetFlows,
 * whose callback leads through closeSoon to end. Cancelling goes straight to end, so m_begun and
 * m_ended together keep the home window's sheetBegan and sheetEnded calls paired.
 */
#include "ui/widgets/safebox/SafeBoxSettingSheets.h"

#include "ui/model/WindowRegistryCore.h"
#include "ui/model/safebox/SafeBoxPasswordRules.h"
#include "ui/widgets/SheetLayout.h"
#include "ui/widgets/ShellWindow.h"
#include "ui/widgets/kit/KitPaint.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Apart from the QLineEdit rule, the selectors match object names, so a widget whose objectName
// changes loses its look without an error.
const QString kSheetStyle = QStringLiteral(
    "#headerView { background: rgb(244,244,244); border: 0px; }"
    "#titleLabel, #detailLabel { background: transparent; color: rgb(51,51,51); }"
    "QLineEdit { border: 1px solid rgb(229,229,229); border-radius: 5px; padding: 0 8px; background: white; }"
    "#okBtn { background: rgb(230,37,20); color: white; border: 1px solid rgb(204,204,204); border-radius: "
    "4px; }"
    "#cancelBtn { background: white; color: rgb(51,51,51); border: 1px solid rgb(229,229,229);"
    " border-radius: 4px; }"
    "#closeBtn { border: none; background: transparent; color: rgb(153,153,153); }");

}  // namespace

// ---- The shared sheet ------------------------------------------------------------------

SafeBoxSettingSheet::SafeBoxSettingSheet(QWidget *window, const QString &name, const QString &title,
                                         SafeBoxSettingServices services)
    : QDialog(window), m_services(services) {
  sheet_layout::Top top = sheet_layout::addTop(this, name, 12);
  sheet_layout::setTexts(top, title, QString(), 16);
  // These sheets pass an empty message; hidden, the label takes no room in the layout.
  top.messageLabel->hide();
  titleLabel = top.titleLabel;
  m_rows = new QVBoxLayout;
  m_rows->setContentsMargins(20, 4, 20, 4);
  m_rows->setSpacing(10);
  top.layout->addLayout(m_rows);
  // The edge style is bound to the dialog's own object name, so child widgets do not pick it up.
  setStyleSheet(QStringLiteral("QDialog#%1 { %2 }").arg(name, QLatin1String(sheet_layout::kEdgeStyle)) +
                kSheetStyle);
}

// m_home is a QPointer and reads null if the home window was destroyed first.
SafeBoxSettingSheet::~SafeBoxSettingSheet() {
  // A sheet that goes without ending (its window closed) still gives the
  // home window its buttons back.
  if (m_begun && !m_ended && m_home) m_home->sheetEnded();
}

// Rows appear in the order of the calls, so that order is also the order on screen.
QLineEdit *SafeBoxSettingSheet::addPasswordField(const QString &name, const QString &placeholder) {
  auto *field = new QLineEdit(this);
  field->setObjectName(name);
  field->setEchoMode(QLineEdit::Password);
  field->setPlaceholderText(placeholder);
  field->setMinimumHeight(32);
  field->setFont(kit::pixelFont(13));
  m_rows->addWidget(field);
  return field;
}

void SafeBoxSettingSheet::finishLayout() {
  // The cast relies on the sheet's top layout being vertical; the buttons are appended to it,
  // below m_rows.
  auto *layout = qobject_cast<QVBoxLayout *>(this->layout());
  const sheet_layout::Buttons buttons = sheet_layout::addButtons(this, layout, 16);
  okBtn = buttons.okBtn;
  cancelBtn = buttons.cancelBtn;
  connect(okBtn, &QPushButton::clicked, this, &SafeBoxSettingSheet::okAction);
  connect(cancelBtn, &QPushButton::clicked, this, &SafeBoxSettingSheet::cancelAction);
}

// Without a registry or a home window the sheet still opens and only the title button handling is
// skipped. open() returns at once, so the outcome arrives through the button slots and not as a
// return value here.
void SafeBoxSettingSheet::begin() {
  if (m_services.registry)
    m_home = dynamic_cast<ShellWindow *>(m_services.registry->window(WindowSlot::Home));
  if (m_home && !m_begun) m_home->sheetBegan();
  m_begun = true;
  open();
}

void SafeBoxSettingSheet::cancelAction() {
  end(0);
}

// QDialog calls this for Escape and for closing the window, so those ways out also pass through
// end.
void SafeBoxSettingSheet::reject() {
  cancelAction();
}

// Without a scheduler the sheet ends at once. A cancel during the delay wins: end(0) sets m_ended,
// and a later end(1) returns without effect.
void SafeBoxSettingSheet::closeSoon() {
  if (!m_services.scheduler) return end(1);
  m_services.scheduler->after(kCloseDelayMs, this, [this] { end(1); });
}

// The flag is set before the calls below, so a re-entrant call or the destructor cannot report
// sheetEnded twice. done() is used because reject() is overridden to come back here.
void SafeBoxSettingSheet::end(int code) {
  if (m_ended) return;
  m_ended = true;
  if (m_begun && m_home) m_home->sheetEnded();
  done(code);
}

// ---- Password change -------------------------------------------------------------------

SafeBoxPasswordSettingView::SafeBoxPasswordSettingView(QWidget *window, SafeBoxSettingServices services)
    : SafeBoxSettingSheet(window, QStringLiteral("SafeBoxPasswordSettingView"),
                          QStringLiteral("修改保险箱密码"), services) {
  safeBoxOldLabel = addPasswordField(QStringLiteral("safeBoxOldLabel"), QStringLiteral("请输入旧密码"));
  safeBoxNewField = addPasswordField(QStringLiteral("safeBoxNewField"), QStringLiteral("请输入6-20位新密码"));
  safeSureField = addPasswordField(QStringLiteral("safeSureField"), QStringLiteral("请再次输入新密码"));
  finishLayout();
}

void SafeBoxPasswordSettingView::okAction() {
  // The callback may run after the sheet is deleted; the QPointer then reads null, and both the
  // toast and the close are dropped.
  QPointer<SafeBoxPasswordSettingView> self(this);
  SafeBoxSheetFlows::change(m_services.sheet, this, safeBoxOldLabel->text(), safeBoxNewField->text(),
                            safeSureField->text(), [self] {
                              if (!self) return;
                              if (self->m_services.sheet.toasts)
                                self->m_services.sheet.toasts->makeToast(self, kChanged);
                              self->closeSoon();
                            });
}

// ---- Reset -----------------------------------------------------------------------------

SafeBoxresetSettingView::SafeBoxresetSettingView(QWidget *window, SafeBoxSettingServices services)
    : SafeBoxSettingSheet(window, QStringLiteral("SafeBoxresetSettingView"), kTitle, services) {
  // A close button in the header, which cancels.
  closeBtn = new QPushButton(QStringLiteral("✕"), this);
  closeBtn->setObjectName(QStringLiteral("closeBtn"));
  closeBtn->setFixedSize(28, 28);
  closeBtn->setCursor(Qt::PointingHandCursor);
  // The button joins the header's row only if that row is a QHBoxLayout; the stretch pushes it to
  // the right end.
  if (auto *header = findChild<QWidget *>(QStringLiteral("headerView")))
    if (auto *row = qobject_cast<QHBoxLayout *>(header->layout())) {
      closeBtn->setParent(header);
      row->addStretch(1);
      row->addWidget(closeBtn);
    }
  detailLabel = new QLabel(kDetail, this);
  detailLabel->setObjectName(QStringLiteral("detailLabel"));
  detailLabel->setWordWrap(true);
  detailLabel->setFont(kit::pixelFont(13));
  m_rows->addWidget(detailLabel);
  inputField = addPasswordField(QStringLiteral("inputField"), QStringLiteral("请输入保险箱密码"));
  finishLayout();
  connect(closeBtn, &QPushButton::clicked, this, &SafeBoxSettingSheet::cancelAction);
}

void SafeBoxresetSettingView::okAction() {
  QPointer<SafeBoxresetSettingView> self(this);
  // The callback holds its own copy of the services, because m_services goes away with the sheet.
  // The success toast can therefore still appear on the home view when the sheet is already gone.
  const SafeBoxSettingServices services = m_services;
  // A refusal is told on the sheet, which covers the home screen.
  SafeBoxSheetFlows::reset(services.sheet, this, this, inputField->text(),
                           SafeBoxPasswordRules::settingsReset, [self, services] {
                             if (services.sheet.toasts && services.homeView)
                               services.sheet.toasts->makeToast(services.homeView, kResetDone);
                             if (self) self->closeSoon();
                           });
}

// ---- Entry -----------------------------------------------------------------------------

namespace {

// keyWindow may be any widget inside a window; window() climbs to its top level. The fallback is
// null when no window of the application is active.
QWidget *carrier(QWidget *keyWindow) {
  if (keyWindow) return keyWindow->window();
  return QApplication::activeWindow();
}

}  // namespace

SafeBoxPasswordSettingView *SafeBoxSettingSheets::showPasswordSheet(QWidget *keyWindow) {
  QWidget *window = carrier(keyWindow);
  if (!window) return nullptr;
  // The sheet copies the services and is a child of the window, so it does not depend on this
  // entry object staying alive.
  auto *sheet = new SafeBoxPasswordSettingView(window, m_services);
  sheet->begin();
  return sheet;
}

SafeBoxresetSettingView *SafeBoxSettingSheets::showResetSheet(QWidget *keyWindow) {
  QWidget *window = carrier(keyWindow);
  if (!window) return nullptr;
  auto *sheet = new SafeBoxresetSettingView(window, m_services);
  sheet->begin();
  return sheet;
}
