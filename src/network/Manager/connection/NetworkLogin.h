#pragma once
// NetworkLogin: opens a session on a device and asks it for what sign-in needs
// before any other device operation: the device session token from an account
// access token (token login) or from a local user name and password (LAN
// login), the device's MAC address and its serial number.
//
// Unlike the device managers, the operations take the device address from
// their caller. Every request is one JSON exchange ("post", 40 s).
//
// Each call has its own completion, called exactly once on the main thread
// (at once on the caller's thread only when no request can be made for want
// of an address); a second login never takes over the first one's completion.
// The MAC and serial queries carry the current "session" only when the address
// is the current session's device.
//
// Ownership: plain object, held by the manager facade or a sign-in screen; a
// running request keeps what it needs alive, so the object may go first.

#include "common/UserInfo.h"
#include "network/API/streamcontroller/TransportError.h"
#include "network/Manager/call/DeviceErrorTable.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class DRVProtocolManager;

class NetworkLogin {
 public:
  // (new record or null, text or nothing).
  using LoginCompletion = std::function<void(std::shared_ptr<UserInfo> record, std::optional<QString> text)>;
  // (reply "data" or nothing, text or nothing).
  using DataCompletion = std::function<void(std::optional<QJsonValue> data, std::optional<QString> text)>;
  // (reply "data" or nothing, transport error or nothing).
  using MacCompletion =
      std::function<void(std::optional<QJsonValue> data, std::optional<TransportError> error)>;
  // (the empty text when the disks need formatting, else nothing).
  using FormatCompletion = std::function<void(std::optional<QString> text)>;

  // The login error table: three rows whose texts carry their code
  // ("<text>,code:<code>"); a code outside it gives the reply's "msg", else
  // nothing.
  static const DeviceErrorTable &errorTable();

  static const QString kLoginOk;         // "登录成功"
  static const QString kLoginFailed;     // "登录失败"
  static const QString kRequestOk;       // "请求成功"
  static const QString kTokenRefused;    // "-40001"
  static const QString kServerMismatch;  // "-40001_not_match"

  // protocolHandler is the shared DRVProtocolManager (created on first use).
  NetworkLogin();

  // Token login at address + "/drvapi/user": {"method": "access", "session":
  // "", "params": {"token": token}}. Success: a new record holding only the
  // session token, user name, user id, admin flag, model (when sent) and the
  // address as base URL, with "登录成功". A refused token gives "-40001", or
  // "-40001_not_match" when the device's "server" kind and the client's test
  // mode disagree; other refusals the error table's text; a transport failure
  // "请求超时！" or "请求失败".
  void doLoginWithToken(const QString &accessToken, const QString &address, LoginCompletion completion);
  // The same token login for a session the device forgot (the token keeper's
  // sign-in again): (record or null, text, whether the device answered at
  // all). A transport failure, or a reply that came with a server-error
  // status (a device still starting), counts as no answer.
  using TokenLoginCompletion =
      std::function<void(std::shared_ptr<UserInfo> record, std::optional<QString> text, bool answered)>;
  void doLoginWithTokenAgain(const QString &accessToken, const QString &address,
                             TokenLoginCompletion completion);
  // Token login with the record's access token and base URL.
  void autoLoginWithUserinfo(const UserInfo &record, LoginCompletion completion);
  // LAN login at address + "/drvapi/v1/auth" with the installation identifier
  // and "client" "mac"; no "session". (data, "请求成功") or (nothing, text).
  void doNativeLoginWithUrl(const QString &address, const QString &userName, const QString &password,
                            DataCompletion completion);
  // (reply "data" or nothing, text or nothing, whether the device answered at
  // all: false for a transport failure).
  using AnsweredCompletion =
      std::function<void(std::optional<QJsonValue> data, std::optional<QString> text, bool answered)>;
  // The same login, telling a device that refused it from one that could not
  // be reached. A reply that came with a server-error status (5xx: a device
  // still starting, a proxy in front of it) counts as no answer.
  void doNativeLoginAgainWithUrl(const QString &address, const QString &userName, const QString &password,
                                 AnsweredCompletion completion);
  // The serial query without any session, by the same rules: answered when
  // the device gave a reply (its "data" when "result" is true).
  void doGetDevInfoAgainWithUrl(const QString &address, AnsweredCompletion completion);
  // "infowire" of the interface "bond0" on the models that bond their ports
  // (DRVGlobalInfo::getP700), else "eth0".
  void doGetMacWithUrl(const QString &address, MacCompletion completion);
  // The serial query ("sn" at address + "/drvapi/v1/sys", "params" {}).
  void doGetDevInfoWithUrl(const QString &address, DataCompletion completion);
  // Disk test of the current device ("hdinfo"); the empty text when "errno"
  // is non-zero and "count" above 0.
  void doTestFormatWithCompletion(FormatCompletion completion);

  // The error table's text for a refused reply; for a code outside the table
  // the reply's "msg", else nothing. A code sent as text matches no row.
  static std::optional<QString> getErrorMsg(const std::optional<QJsonObject> &reply);
  // "请求超时！" for a time-out, "请求失败" for every other error.
  static QString getSysErrorMsg(const std::optional<TransportError> &error);
  // "请求超时" for a time-out, else the description, else "请求失败".
  static QString getSystemErrorMsgWithCode(const std::optional<TransportError> &error,
                                           const std::optional<QString> &description);

  // The text a token login completes with for a refused reply (step "result"
  // false), given the client's test mode.
  static std::optional<QString> tokenRefusalText(const QJsonObject &reply, bool testMode);
  // The record a successful token-login reply describes.
  static std::shared_ptr<UserInfo> recordFromLoginReply(const QJsonObject &reply, const QString &address);

  std::weak_ptr<DRVProtocolManager> protocolHandler() const { return m_protocolHandler; }
  void setProtocolHandler(std::weak_ptr<DRVProtocolManager> handler) {
    m_protocolHandler = std::move(handler);
  }

 private:
  std::weak_ptr<DRVProtocolManager> m_protocolHandler;
};
