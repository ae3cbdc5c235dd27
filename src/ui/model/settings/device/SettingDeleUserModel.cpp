/*
 * Decides which of three destructive operations a typed-confirmation pop-up stands for, and starts
 * it once the text matches. The constructor fixes the operation and its texts from the session and
 * the setup; phrase() derives the wanted text from the operation, and tapSure() compares it and
 * hands over to m_flows.
 */
#include "ui/model/settings/device/SettingDeleUserModel.h"

#include "ui/model/Toasts.h"
#include "ui/model/session/SessionPorts.h"

SettingDeleUserModel::Setup SettingDeleUserModel::unbindSetup(bool isAdmin) {
  Setup setup;
  setup.isUnbind = true;
  setup.titleString = isAdmin ? kUnbindTitle : kLeaveTitle;
  setup.detailString = isAdmin ? kUnbindDetail : kLeaveDetail;
  return setup;
}

QString SettingDeleUserModel::refusal(const QString &phrase) {
  return QStringLiteral("请输入”") + phrase + QStringLiteral("“");
}

SettingDeleUserModel::SettingDeleUserModel(DeviceExitFlows *flows, Setup setup, QObject *parent)
    : QObject(parent), m_flows(flows), m_setup(std::move(setup)) {
  // The flows object and its session are dereferenced at once, so neither may be null, and flows
  // must outlive this object, which keeps the plain pointer.
  const ISessionFacts &session = *m_flows->services().session;
  const auto user = session.user();
  const std::optional<QString> ownUid = user ? user->uid() : std::nullopt;
  // Two absent uids count as the same user.
  const bool ownAccount = m_setup.user.uid == ownUid;
  const bool admin = session.isAdmin();
  if (m_setup.isUnbind) {
    // The session's role picks the operation while the texts come from the setup, so the setup
    // must be built for the same role.
    m_operation = admin ? Operation::Unbind : Operation::Leave;
    m_title = m_setup.titleString;
    m_detail = m_setup.detailString;
  } else {
    m_operation = ownAccount ? Operation::Unbind : Operation::DeleteUser;
    const bool unbindTexts = admin && ownAccount;
    m_title = unbindTexts ? kUnbindTitle : kDeleteTitle;
    m_detail = unbindTexts ? kUnbindDetail : kDeleteDetail;
  }
}

QString SettingDeleUserModel::phrase() const {
  switch (m_operation) {
    case Operation::Unbind:
      return kUnbindPhrase;
    case Operation::Leave:
      return kLeavePhrase;
    case Operation::DeleteUser:
      break;
  }
  return kDeletePhrase;
}

void SettingDeleUserModel::tapSure(const QString &typed) {
  const QString wanted = phrase();
  if (typed != wanted) return m_flows->services().toasts->makeToast(m_view, refusal(wanted));
  switch (m_operation) {
    case Operation::Unbind:
      return m_flows->unbind(m_view);
    case Operation::Leave:
      return m_flows->leave(m_view);
    case Operation::DeleteUser:
      break;
  }
  QPointer<SettingDeleUserModel> self(this);
  m_flows->deleteUser(m_setup.user.uid.value_or(QString()), m_view, [self] {
    if (!self) return;
    // The opener may leave the block empty, and calling an empty std::function throws. It runs
    // before the close request.
    if (self->m_setup.tapSureBlock) self->m_setup.tapSureBlock();
    emit self->closeRequested();
  });
}
