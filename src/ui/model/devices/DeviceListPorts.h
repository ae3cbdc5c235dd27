#pragma once
// What the device-list screen needs from outside, as narrow interfaces:
//
// IDeviceListAccount  the account server's device list, tunnel status and
//                     token renewal, and the current session's access token;
// IDeviceBinding      whether a device found on the LAN is bound to an
//                     account, and binding one to the signed-in account;
// ITunnelLinks        the tunnel engine's start and port links. The engine
//                     works on a worker thread of its own, so every link
//                     answers later through its completion, on the main
//                     thread, in the order the calls were made;
// LinkedDeviceCache   the process-wide list of devices linked afresh, whose
//                     local address a later fetch reuses.
//
// Threading: main thread only. Every completion runs there exactly once,
// after the call returned; the model guards its own callbacks.

#include "ui/model/devices/TunnelDeviceInfo.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class IDeviceListAccount {
 public:
  virtual ~IDeviceListAccount() = default;
  // The current session's access token ("" before sign-in).
  virtual QString accessToken() const = 0;
  // The account's devices (the reply's list), or nothing with the failure's
  // user-facing text.
  virtual void deviceList(
      const QString &token,
      std::function<void(std::optional<QJsonArray> list, const QString &message)> done) = 0;
  // The tunnel status of the given peers ({"sid", "state"} objects), or
  // nothing when the request failed.
  virtual void tunnelStatus(const QStringList &sids, const QString &token,
                            std::function<void(std::optional<QJsonArray> states)> done) = 0;
  // Renews the account tokens with the refresh token: the reply's data
  // ("access_token", "refresh_token", "at_expires_in") or nothing. The
  // server's answer is waited for LateRenewal::kAnswerWindow seconds.
  virtual void refreshToken(const QString &refreshToken,
                            std::function<void(std::optional<QJsonObject> data)> done) = 0;
};

class IDeviceBinding {
 public:
  // The account server's success text of a bind.
  static inline const QString kBoundText = QStringLiteral("绑定设备到服务器成功");

  virtual ~IDeviceBinding() = default;
  // Whether the account server reports the device as bound to any account;
  // a failed request counts as not bound.
  virtual void isBound(const QString &token, const QString &sn, std::function<void(bool bound)> done) = 0;
  // Binds the device to the token's account: the server's or the transport's
  // user-facing text, kBoundText on success.
  virtual void bind(const QString &sn, const QString &mac, const QString &token,
                    std::function<void(const QString &message)> done) = 0;
};

class ITunnelLinks {
 public:
  virtual ~ITunnelLinks() = default;
  // Starts the engine; a running engine stays as it is, a failure is
  // logged. done (may be empty) learns whether the engine runs.
  virtual void start(std::function<void(bool running)> done) = 0;
  // Logs what the engine knows of the peer.
  virtual void peerInfo(const QString &sid) = 0;
  // Links the peer to a new local port: the local address
  // "127.0.0.1:<port>", or "" on failure.
  virtual void linkFresh(const QString &sid, std::function<void(const QString &address)> done) = 0;
  // Links the peer again at an address it had before: the same address, or
  // "" on failure.
  virtual void linkAt(const QString &sid, const QString &address,
                      std::function<void(const QString &address)> done) = 0;
};

// Devices whose fresh link succeeded, in link order. Only ever appended to:
// the application keeps one for the life of the process.
class LinkedDeviceCache {
 public:
  void append(const TunnelDeviceRef &record) { m_records.append(record); }
  // Every cached address of the peer, in cache order.
  QStringList addressesOf(const QString &sid) const {
    QStringList out;
    for (const TunnelDeviceRef &r : m_records)
      if (r->sid == sid) out << r->vip.value_or(QString());
    return out;
  }
  qsizetype size() const { return m_records.size(); }

 private:
  QList<TunnelDeviceRef> m_records;
};
