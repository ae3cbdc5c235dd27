/*
 * Takes a signed-in account to the home window by one of two roads. After a QR sign-in the device
 * of the last session is picked from the account's list, linked if it is a tunnel device, and
 * logged in to. A stored tunnel session is linked again, logged in to and given fresh tokens. Both
 * roads then save the MAC and IP address and end in enterHome(). The session generation taken at
 * construction goes with each save, so a road whose session has ended stops there, and m_entered
 * turns away login replies that come too late.
 */
#include "ui/model/devices/SignOnConnections.h"

#include "common/LateRenewal.h"
#include "common/LogHelpers.h"
#include "network/token/NetworkRefreshToken.h"
#include "ui/model/Scheduler.h"
#include "ui/model/Toasts.h"
#include "ui/model/devices/DeviceSessionSave.h"

#include <QDateTime>
#include <QJsonArray>
#include <QPointer>

#include <cstdio>

namespace {

const QString kLoginFailed = QStringLiteral("登录失败");

void writeLine(const char *text) {
  std::fprintf(stdout, "%s\n", text);
  std::fflush(stdout);
}

// The same serial number: two missing ones count as equal.
bool sameSerial(const std::optional<QString> &a, const std::optional<QString> &b) {
  // A missing serial and an empty one are different.
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

}  // namespace

// ---- Common end of the sheet's roads ------------------------------------------------------------

SignOnConnection::SignOnConnection(SignOnConnectionServices services, std::unique_ptr<ISignOnSheetSide> sheet,
                                   std::function<void()> success, QObject *parent)
    : QObject(parent),
      m_s(std::move(services)),
      m_sheet(std::move(sheet)),
      m_success(std::move(success)),
      m_generation(m_s.session->sessionGeneration()) {}

SignOnConnection::~SignOnConnection() = default;

// Whole seconds since the epoch, from the injected clock when there is one.
qint64 SignOnConnection::now() const {
  return m_s.now ? m_s.now() : QDateTime::currentSecsSinceEpoch();
}

// Ends a QR road that failed. Without a background the text is not shown, but the login is enabled
// again all the same.
void SignOnConnection::fail(const QString &text) {
  m_s.toasts->forceHide();
  if (QObject *background = m_sheet->background()) m_s.toasts->makeToast(background, text);
  m_sheet->enableLogin();
}

void SignOnConnection::enterHome() {
  writeLine("跳转H");
  // Set before the permissions are asked for, so a login reply arriving during that wait does not
  // start a second entry.
  m_entered = true;
  // The callback holds its own reference to the host: the home window must open even when this
  // object is gone by then.
  const std::shared_ptr<IConnectionHost> host = m_s.host;
  // The sheet keeps its progress until the rights the home window opens with
  // are in (up to the device's time-out): the user is never left without a
  // window.
  QPointer<SignOnConnection> self(this);
  host->refreshPermissions([self, host] {
    host->closeAllOtherWindows();
    if (self) {
      self->m_sheet->closeSheet();
      if (self->m_success) self->m_success();
      self->m_sheet->enableLogin();
      self->m_s.toasts->hide({});
    }
    host->openHomeWindow();
  });
}

// ---- After a QR sign-in -------------------------------------------------------------------------

void QrDeviceConnection::connectLastDevice(const QJsonValue &devices, const QString &message) {
  // Anything but an array is a failed fetch, unlike an empty array, which leads to the device
  // list.
  if (!devices.isArray()) {
    fail(message.isEmpty() ? kLoginFailed : message);
    return;
  }
  const auto current = m_s.session->user();
  const std::optional<QString> vip = current ? current->vip() : std::nullopt;
  // A stored record that cannot be read matches no device.
  const auto stored = m_s.session->storedUser();
  const std::optional<QString> lastSerial = stored ? stored->sn() : std::nullopt;
  bool matched = false;
  for (const QJsonValue &entry : devices.toArray()) {
    TunnelDeviceRef record = TunnelDeviceInfo::fromEntry(entry.toObject());
    if (!record) continue;
    // The session's address serves as the device's address for a direct login; linkThenLogin()
    // replaces it for a tunnel device.
    record->vip = vip;
    if (!sameSerial(record->sn, lastSerial)) continue;
    matched = true;
    if (record->isTunnelDevice())
      linkThenLogin(record);
    else
      scheduleLogin(record);
  }
  // No device of the last session among the account's: the user picks one.
  if (!matched) m_sheet->showDeviceList();
}

// The three calls are asked without waiting for each other and rely on the tunnel running them in
// order, as the queue of EngineTunnelLinks does.
void QrDeviceConnection::linkThenLogin(const TunnelDeviceRef &record) {
  m_s.tunnel->start({});
  m_s.tunnel->peerInfo(record->sid);
  QPointer<QrDeviceConnection> self(this);
  m_s.tunnel->linkFresh(record->sid, [self, record](const QString &address) {
    if (!self) return;
    if (address.isEmpty()) writeLine("错误!");
    // An empty address is passed on as well: loginDevice() turns it into the message for the user.
    record->vip = address;
    self->scheduleLogin(record);
  });
}

void QrDeviceConnection::scheduleLogin(const TunnelDeviceRef &record) {
  if (QObject *background = m_sheet->background()) m_s.toasts->showSpinner(background);
  // A record with elink 1 is logged in to at once; with any other value the login waits
  // kTunnelWaitMs, which gives the tunnel time to come up.
  if (record->elink == 1) {
    loginDevice(record);
    return;
  }
  m_s.scheduler->after(kTunnelWaitMs, this, [this, record] { loginDevice(record); });
}

void QrDeviceConnection::loginDevice(const TunnelDeviceRef &record) {
  if (m_entered) return;
  // A failed tunnel leaves no address: report it rather than log in at "http://".
  if (!record->vip || record->vip->isEmpty()) {
    fail(kNoAddressText);
    return;
  }
  const QString url = DeviceSessionSave::deviceUrl(*record->vip);
  // Must be set before the login, because saveDeviceLogin() reads it back. With elink 1 the status
  // is false, so the tunnel URL is saved as "" and the peer id is left alone; with elink 0 it is
  // true and both are written.
  PPTStatusInfo::setPPTStatusWithStatus(record->elink != 1);
  const auto current = m_s.session->user();
  const QString token = current ? current->access_token().value_or(QString()) : QString();
  QPointer<QrDeviceConnection> self(this);
  m_s.device->tokenLogin(token, url, [self, record](std::shared_ptr<UserInfo> result, const QString &text) {
    // Checked a second time, since the home window may have been entered while the request was
    // under way.
    if (!self || self->m_entered) return;
    if (!result) {
      self->fail(text.isEmpty() ? kLoginFailed : text);
      return;
    }
    self->saveDeviceLogin(*result, record);
  });
}

void QrDeviceConnection::saveDeviceLogin(const UserInfo &result, const TunnelDeviceRef &record) {
  // The write first: refused (the session ended), nothing of the road runs.
  if (auto current = m_s.session->user()) {
    DeviceSessionSave::applyDeviceLogin(*current, result, *record, PPTStatusInfo::getPPTStatus());
    current->setLoginStat(2);
    if (!m_s.session->saveUser(*current, m_generation)) return;
    m_s.session->setSignedIn(true);
  }
  m_s.host->renewFacade();
  // The next step starts from the scheduler rather than inside the login's reply, and is bound to
  // this road's generation.
  m_s.scheduler->after(0, this, m_s.session->inSession(m_generation, [this] { fetchDeviceMac(); }));
}

void QrDeviceConnection::fetchDeviceMac() {
  const QString url = m_s.session->baseUrl();
  QPointer<QrDeviceConnection> self(this);
  m_s.device->networkInfo(url, [self](std::optional<QJsonObject> data) {
    if (self) self->saveDeviceMac(data);
  });
}

// An answer without data does not stop the road: both fields become "" and the home window still
// opens.
void QrDeviceConnection::saveDeviceMac(const std::optional<QJsonObject> &data) {
  if (auto current = m_s.session->user()) {
    DeviceSessionSave::applyNetworkInfo(*current, data);
    current->setLoginStat(2);
    // Stored first: when the write is refused, neither the auto-login setting nor the session in
    // memory is changed.
    if (!m_s.session->storeUser(*current, m_generation)) return;
    m_s.settings->set(Settings::kAutoLogin, true);
    m_s.session->setUser(*current, m_generation);
  }
  m_s.host->startServices();
  m_s.scheduler->after(0, this, m_s.session->inSession(m_generation, [this] { enterHome(); }));
}

// ---- Resuming a stored tunnel session ------------------------------------------------------------

void StoredTunnelResume::start(const UserInfo &stored) {
  // The road works on its own copy; the session sees none of these changes before
  // saveStoredDeviceLogin() saves them.
  m_record = stored;
  // The probe and the login below use the base URL, so this sends both through the tunnel.
  m_record.setBaseUrl(m_record.PPTUrl());
  const QString sid = m_record.sid().value_or(QString());
  // Without a peer id there is no status to ask for and nothing to link, so the stored URL is
  // tried as it is.
  if (sid.isEmpty()) {
    probeDevice();
    return;
  }
  QPointer<StoredTunnelResume> self(this);
  m_s.account->tunnelStatus({sid}, m_record.access_token().value_or(QString()),
                            [self](std::optional<QJsonArray> states) {
                              if (self) self->handleTunnelStatus(states);
                            });
}

void StoredTunnelResume::handleTunnelStatus(const std::optional<QJsonArray> &states) {
  const QString sid = m_record.sid().value_or(QString());
  for (const QJsonValue &value : states.value_or(QJsonArray())) {
    const QJsonObject entry = value.toObject();
    const QJsonValue entrySid = entry.value(QStringLiteral("sid"));
    const QJsonValue state = entry.value(QStringLiteral("state"));
    // Entries of other peers, and those whose sid or state is not a text, are passed over. A
    // missing list is read as an empty one and ends at kPeerUnknown.
    if (!entrySid.isString() || !state.isString() || entrySid.toString() != sid) continue;
    // Only "offline" skips the linking; any other text, even an unfamiliar one, leads to
    // reconnectTunnel().
    if (state.toString() == QStringLiteral("offline"))
      probeDevice();
    else
      reconnectTunnel();
    return;  // one road per sheet
  }
  // No word of the peer: the sign-on page rather than a sheet that seems to hang.
  backToLoginPage(kPeerUnknown);
}

void StoredTunnelResume::reconnectTunnel() {
  const QString sid = m_record.sid().value_or(QString());
  const QString address = m_record.PPTUrl().value_or(QString()).remove(QStringLiteral("http://"));
  const std::shared_ptr<ITunnelLinks> tunnel = m_s.tunnel;
  // The callback holds the tunnel and not this object, so the link is still made if the road goes
  // away meanwhile.
  tunnel->start([tunnel, sid, address](bool running) {
    if (running) tunnel->linkAt(sid, address, [](const QString &) {});
  });
  // Counted from the request, not from the link's answer: the probe follows after kTunnelWaitMs
  // whether the link came up, failed or is still pending.
  m_s.scheduler->after(kTunnelWaitMs, this, [this] { probeDevice(); });
}

// The result decides only how the login is started, at once or through the scheduler. A dead
// device is therefore reported by the login, after a probe given kProbeTimeoutSeconds.
void StoredTunnelResume::probeDevice() {
  QPointer<StoredTunnelResume> self(this);
  m_s.device->testProtocol(m_record.baseUrl().value_or(QString()), kProbeTimeoutSeconds, [self](bool ok) {
    if (!self) return;
    if (ok) {
      self->loginStoredDevice();
      return;
    }
    // The login is tried whether or not the device answered.
    self->m_s.scheduler->after(0, self, [self] {
      if (self) self->loginStoredDevice();
    });
  });
}

void StoredTunnelResume::loginStoredDevice() {
  if (m_entered) return;
  m_s.host->renewFacade();
  QPointer<StoredTunnelResume> self(this);
  m_s.device->tokenLogin(m_record.access_token().value_or(QString()), m_record.baseUrl().value_or(QString()),
                         [self](std::shared_ptr<UserInfo> result, const QString &message) {
                           if (self && !self->m_entered) self->saveStoredDeviceLogin(result, message);
                         });
}

void StoredTunnelResume::saveStoredDeviceLogin(const std::shared_ptr<UserInfo> &result,
                                               const QString &message) {
  if (!result) {
    // The login's refusal codes say the stored token is no longer good.
    const QString reason = message.startsWith(QStringLiteral("-40001")) ? kExpired
                           : message.isEmpty()                          ? kUnreachable
                                                                        : message;
    m_s.scheduler->after(0, this, [this, reason] { backToLoginPage(reason); });
    return;
  }
  // The device's own answer: the stored record would carry an old session.
  m_record.setSession(result->session());
  m_record.setUserId(result->userId());
  m_record.setAdmin(result->admin());
  m_record.setBaseUrl(result->baseUrl());
  // A result without a model keeps the stored one, whereas the fields above are overwritten in any
  // case.
  if (result->model()) m_record.setModel(result->model());
  DeviceSessionSave::applyLoginFirmware(m_record, *result);
  // A refused save ends the road quietly, before the session is marked as signed in.
  if (!m_s.session->saveUser(m_record, m_generation)) return;
  m_s.session->setSignedIn(true);
  QPointer<StoredTunnelResume> self(this);
  m_s.device->networkInfo(m_record.baseUrl().value_or(QString()), [self](std::optional<QJsonObject> data) {
    if (self) self->saveStoredDeviceMac(data);
  });
}

void StoredTunnelResume::saveStoredDeviceMac(const std::optional<QJsonObject> &data) {
  // Changes only the road's copy; the addresses reach the session with the save in
  // saveRefreshedToken().
  DeviceSessionSave::applyNetworkInfo(m_record, data);
  QPointer<StoredTunnelResume> self(this);
  // Kept beside the request so that the answer can be matched with the token it was asked with.
  const QString used = m_record.refresh_token().value_or(QString());
  m_s.account->refreshToken(used, [self, used](std::optional<QJsonObject> reply) {
    if (self) self->saveRefreshedToken(used, reply);
  });
}

void StoredTunnelResume::saveRefreshedToken(const QString &usedRefreshToken,
                                            const std::optional<QJsonObject> &data) {
  // A late answer is kept by the token keeper's rule: only while the session
  // that asked still holds the refresh token the renewal replaced.
  const std::optional<UserInfo> held = m_s.session->user();
  if (!held || !LateRenewal::sessionHolds(*held, usedRefreshToken)) {
    printLog(QStringLiteral("a renewal answer for a session replaced meanwhile is dropped"));
    return;
  }
  const QJsonValue access = data ? data->value(QStringLiteral("access_token")) : QJsonValue();
  const QJsonValue refresh = data ? data->value(QStringLiteral("refresh_token")) : QJsonValue();
  // Both tokens are needed, since one alone would leave a mixed pair. Without data both values are
  // undefined, so past this check data is known to be set.
  if (!access.isString() || !refresh.isString()) {
    m_s.scheduler->after(0, this, [this] { backToLoginPage(kExpired); });
    return;
  }
  m_record.setAccess_token(access.toString());
  m_record.setRefresh_token(refresh.toString());
  // The renewed token's lifetime counts from now.
  const QJsonValue lifetime = data->value(QStringLiteral("at_expires_in"));
  // Without a numeric lifetime the stored one stays; the time of the renewal is set either way.
  if (lifetime.isDouble()) m_record.setAccessTokenExpiredTime(lifetime.toInteger());
  m_record.setLastRefreshTokenTime(now());
  m_record.setLoginStat(2);
  if (!m_s.session->saveUser(m_record, m_generation)) return;
  m_s.host->startServices();
  m_s.scheduler->after(0, this, m_s.session->inSession(m_generation, [this] { enterHome(); }));
}

// The common way out when the resume fails. The spinner goes before the toast appears, and the
// background is asked for only after the sign-on page is shown.
void StoredTunnelResume::backToLoginPage(const QString &reason) {
  m_sheet->enableLogin();
  m_s.toasts->forceHide();
  m_sheet->showSignOnPage();
  if (QObject *background = m_sheet->background()) m_s.toasts->makeToast(background, kFailed.arg(reason));
}
