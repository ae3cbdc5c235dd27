/*
 * Checks a new LAN password and sends it to the device, one request at a time. load() only
 * announces the account name. save() runs check() and either toasts the first problem or sends the
 * password, and m_saving blocks further saves until the reply arrives. Replies and the delayed
 * close reach the model through a QPointer, so a sheet closed early is harmless.
 */
#include "ui/model/settings/services/SafeLANSettingModel.h"

#include "ui/model/Scheduler.h"
#include "ui/model/Toasts.h"
#include "ui/model/session/SessionPorts.h"
#include "ui/model/settings/services/SambaListModel.h"

#include <QTextBoundaryFinder>

namespace {

qsizetype graphemes(const QString &text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  // The finder starts at position 0, so each step found ends one character: "ab" gives 1, 2, then
  // -1, a count of 2. Empty text counts 0.
  qsizetype count = 0;
  while (finder.toNextBoundary() != -1) ++count;
  return count;
}

bool allowed(const QString &password) {
  if (password.isEmpty()) return false;
  for (const QChar c : password) {
    const char16_t u = c.unicode();
    const bool ok =
        (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || u == u'_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

SafeLANSettingModel::SafeLANSettingModel(FileServiceServices services, QObject *parent)
    : QObject(parent), m_services(services) {}

void SafeLANSettingModel::load() {
  QPointer<SafeLANSettingModel> self(this);
  m_services.device->lanAccount([self](const ServiceReply &reply) {
    if (!self) return;
    const QString fallback = self->m_services.session->userName();
    emit self->nameLoaded(lanAccountName(reply.ok ? reply.data : QJsonValue(), fallback));
  });
}

std::optional<QString> SafeLANSettingModel::check(const QString &name, const QString &password,
                                                  const QString &confirm) {
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty()) return kNameBlank;
  // Measured after trimming: "  ab " has 2 units left and fails, though five were typed.
  if (trimmed.size() < 3 || trimmed.size() > 16) return kNameLength;
  for (const QString *p : {&password, &confirm}) {
    const qsizetype n = graphemes(*p);
    if (n < 6 || n > 20) return kPasswordLength;
  }
  if (password != confirm) return kMismatch;
  if (!allowed(password)) return kBadCharacter;
  return std::nullopt;
}

void SafeLANSettingModel::save(const QString &name, const QString &password, const QString &confirm) {
  if (m_saving) return;
  if (const auto problem = check(name, password, confirm)) {
    m_services.toasts->makeToast(m_view, *problem);
    return;
  }
  // Set before the request, because a device may answer at once and the reply clears it.
  m_saving = true;
  QPointer<SafeLANSettingModel> self(this);
  m_services.device->setLanPassword(password, [self](const ServiceReply &reply) {
    if (!self) return;
    // Cleared on refusal too, so the user can correct the entries and save again.
    self->m_saving = false;
    if (!reply.ok) {
      self->m_services.toasts->makeToast(self->m_view, reply.text);
      return;
    }
    self->m_services.toasts->makeToast(self->m_view, kSaved);
    self->m_services.scheduler->after(kCloseDelayMs, self, [self] {
      if (self) emit self->closeRequested(1);
    });
  });
}
