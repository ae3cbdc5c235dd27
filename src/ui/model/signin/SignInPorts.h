#pragma once
// What the sign-in window and the web sign-on sheet need from outside, as
// narrow interfaces.
//
// ISignInServer   the account-server requests of signing in (new QR code,
//                 the state of a code, the ticket or code login, the
//                 account's devices); AccountSignInServer is the real one;
// ISignInRoutes   the sheets the sign-in window opens and its own closing
//                 (the application implements it);
// ISignOnRoads    where the web sign-on sheet goes next: the device
//                 connection after a QR sign-in, the resumed tunnel session,
//                 a tunnel link, the device list, the default browser, its
//                 own closing.
//
// Threading: everything is called on the main thread, and a completion runs
// there at most once: the account server's answer to a request of a session
// that ended while it was on its way is dropped (ServerFrame), so a view
// model does not wait for one for ever. A completion may arrive after the
// view model is gone: the view models guard their own callbacks.

#include "common/UserInfo.h"

#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <functional>

// (the reply's "data" or Undefined on failure, the user-facing text).
using SignInCompletion = std::function<void(const QJsonValue &data, const QString &message)>;

class ISignInServer {
 public:
  virtual ~ISignInServer() = default;
  virtual void newCode(SignInCompletion done) = 0;
  virtual void codeState(const QString &code, SignInCompletion done) = 0;
  // The sign-on ticket (or a sign-on code) for the account's tokens.
  virtual void loginWithCode(const QString &code, SignInCompletion done) = 0;
  virtual void deviceList(const QString &accessToken, SignInCompletion done) = 0;
};

// The account-server client of src/network/server.
class AccountSignInServer : public ISignInServer {
 public:
  void newCode(SignInCompletion done) override;
  void codeState(const QString &code, SignInCompletion done) override;
  void loginWithCode(const QString &code, SignInCompletion done) override;
  void deviceList(const QString &accessToken, SignInCompletion done) override;
};

// How the web sign-on sheet is opened.
enum class WebSignOnMode {
  SignOn,        // the sign-on page
  Automatic,     // the stored session, else the sign-on page
  QrAuthorised,  // a confirmed QR code: the account's devices, then a connection
};

class ISignInRoutes {
 public:
  virtual ~ISignInRoutes() = default;
  // Each sheet closes the sign-in window once it has opened the next window
  // (through its success block, which calls closeSignInWindow).
  virtual void openWebSignOn(WebSignOnMode mode) = 0;
  virtual void openLocalMode(bool isAuto) = 0;
  virtual void closeSignInWindow() = 0;
};

class ISignOnRoads {
 public:
  virtual ~ISignOnRoads() = default;
  // A QR sign-in: the account's device list reply (data or Undefined, text),
  // handed to the device connection.
  virtual void connectAfterQrSignIn(const QJsonValue &devices, const QString &message) = 0;
  // Automatic sign-in of a stored tunnel session: the road from the peer's
  // tunnel status on. The record's baseUrl is its PPTUrl.
  virtual void resumeTunnelSession(const UserInfo &record) = 0;
  // A new local tunnel port to the peer: done gets "127.0.0.1:<port>", or ""
  // when no link could be made; once, after the call returned.
  virtual void linkTunnel(const QString &sid, std::function<void(const QString &address)> done) = 0;
  // The account session is made: close every window and the sheet, run the
  // opener's success block, bring the device list forward.
  virtual void showDeviceList() = 0;
  virtual void openInBrowser(const QUrl &url) = 0;
  // The close button: closes the sheet without a success.
  virtual void closeSheet() = 0;
};
