/*
 * Requests an invitation code and turns it into a QR image. The request carries the signed-in
 * user's token and the device's serial; a text code in the reply is stored, encoded with its
 * prefix and announced by one signal.
 */
#include "ui/model/settings/users/SettingInvitationCodeModel.h"

#include "ui/model/session/SessionPorts.h"
#include "ui/model/signin/QrImage.h"

#include <QPointer>

SettingInvitationCodeModel::SettingInvitationCodeModel(UserSettingsServices services, QObject *parent)
    : QObject(parent), m_services(services) {}

void SettingInvitationCodeModel::load() {
  if (m_services.session->isLocalMode()) return;
  const auto user = m_services.session->user();
  // Without a user or a token the request still goes out, with an empty token.
  const QString token = user ? user->access_token().value_or(QString()) : QString();
  QPointer<SettingInvitationCodeModel> self(this);
  m_services.account->inviteCode(token, m_services.session->serial(),
                                 [self](std::optional<QJsonValue> data, const QString &) {
                                   if (!self || !data) return;
                                   const QJsonValue code = data->toObject().value(QLatin1String("code"));
                                   if (!code.isString()) return;
                                   // Code and image are both set before the signal, so a slot
                                   // reads a matching pair.
                                   self->m_code = code.toString();
                                   self->m_image = QrImage::make(invitationText(self->m_code));
                                   emit self->imageChanged();
                                 });
}
