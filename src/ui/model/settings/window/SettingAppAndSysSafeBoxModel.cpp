/*
 * Keeps the texts of the four password pairs and runs the password change and the safe-box reset.
 * Typing goes to whichever field of a pair is visible, so both actions first call takeVisible() to
 * bring the hidden field up to date, then check it, ask, and send it. The service is called only
 * after the dialog's OK, and fields are emptied only once it reports success. Callbacks hold a
 * QPointer, as the model may be gone by then.
 */
#include "ui/model/settings/window/SettingAppAndSysSafeBoxModel.h"

#include "ui/model/Dialogs.h"
#include "ui/model/Toasts.h"
#include "ui/model/safebox/SafeBoxPasswordRules.h"

SettingAppAndSysSafeBoxModel::SettingAppAndSysSafeBoxModel(SafeBoxTabServices services, QObject *parent)
    : QObject(parent), m_services(services) {}

// Only the visible field is written; its twin keeps the older text until toggleEye() or
// takeVisible() copies it over.
void SettingAppAndSysSafeBoxModel::setText(Field field, const QString &text) {
  Pair &p = m_pairs[index(field)];
  (p.plainShown ? p.plain : p.hidden) = text;
}

void SettingAppAndSysSafeBoxModel::toggleEye(Field field) {
  // The copy must come before the flip, since plainShown tells which side holds the current text.
  // With "abc" in hidden and plainShown false, plain becomes "abc" and then plainShown becomes
  // true.
  Pair &p = m_pairs[index(field)];
  if (p.plainShown)
    p.hidden = p.plain;
  else
    p.plain = p.hidden;
  p.plainShown = !p.plainShown;
  emit changed();
}

void SettingAppAndSysSafeBoxModel::clearFields() {
  // The eyes stay as they are.
  for (Pair &p : m_pairs) p.hidden = p.plain = QString();
  emit changed();
}

void SettingAppAndSysSafeBoxModel::takeVisible(Field field) {
  Pair &p = m_pairs[index(field)];
  // With the plain twin not shown, hidden already holds what was typed and must not be overwritten
  // by the older plain text.
  if (p.plainShown) p.hidden = p.plain;
}

void SettingAppAndSysSafeBoxModel::toast(const QString &text) {
  m_services.toasts->makeToast(m_view, text);
}

void SettingAppAndSysSafeBoxModel::modifyPassword() {
  for (Field f : {Field::Old, Field::New, Field::Repeat}) takeVisible(f);
  const QString oldPassword = pair(Field::Old).hidden;
  const QString newPassword = pair(Field::New).hidden;
  if (const auto refusal = SafeBoxPasswordRules::change(oldPassword, newPassword, pair(Field::Repeat).hidden))
    return toast(*refusal);
  QPointer<SettingAppAndSysSafeBoxModel> self(this);
  // The lambda carries copies of the two passwords, so what is sent is what passed the check, even
  // if the fields change while the question is open.
  m_services.dialogs->confirm(m_view, {kChangeTitle, kChangeQuestion, true},
                              [self, oldPassword, newPassword](int code) {
                                if (!self || code != IDialogs::kOk) return;
                                self->m_services.safeBox->modifyPassword(
                                    oldPassword, newPassword, [self](bool ok, const QString &text) {
                                      if (!self) return;
                                      if (!ok) return self->toast(text);
                                      self->toast(kChanged);
                                      // Both twins are emptied, or the next eye click would bring
                                      // the old password back. plainShown is left alone.
                                      for (Field f : {Field::Old, Field::New, Field::Repeat}) {
                                        Pair &p = self->m_pairs[index(f)];
                                        p.hidden = p.plain = QString();
                                      }
                                      emit self->changed();
                                    });
                              });
}

void SettingAppAndSysSafeBoxModel::resetSafeBox() {
  takeVisible(Field::Reset);
  const QString password = pair(Field::Reset).hidden;
  if (const auto refusal = SafeBoxPasswordRules::menuReset(password)) return toast(*refusal);
  QPointer<SettingAppAndSysSafeBoxModel> self(this);
  m_services.dialogs->confirm(m_view, {kResetTitle, kResetQuestion, true}, [self, password](int code) {
    if (!self || code != IDialogs::kOk) return;
    self->m_services.safeBox->resetSafeBox(password, [self](bool ok, const QString &text) {
      if (!self) return;
      if (!ok) return self->toast(text);
      self->toast(kReset);
      // The queues are stopped and cleared before the transfer records are deleted. All of this
      // waits for the service's success, so a failed reset leaves queues, records and text as they
      // were.
      self->m_services.transfers->stopAndClear();
      Pair &p = self->m_pairs[index(Field::Reset)];
      p.hidden = p.plain = QString();
      self->m_services.transfers->deleteRecords();
      emit self->changed();
    });
  });
}
