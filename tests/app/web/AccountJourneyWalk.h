#pragma once
// The account road of the demo run, walked through the client's real
// widgets from the sign-in window's QR code: the home window listing the
// demo device, the account's name in the account menu, a file shared by a
// link and opened over HTTP as a browser opens it, 我的分享, 共享管理 with the
// account's users and an invitation, 切换设备 to the device list and back, and
// 退出登录, which stays signed out until the user signs in again as the
// README says (opening the account server's "/scan").
// Run in-process against the fake account server and the fake tunnel
// engine (AccountJourneyXvfbTest), and inside the demo run itself, against
// its programs and the real engine (AccountRunXvfbTest).
//
// Failures are the test's (GoogleTest assertions); the caller looks at
// HasFatalFailure(). Threading: the test's main thread.

#include "app/ClientApp.h"

#include <QString>

#include <functional>

namespace accountjourney {

struct AccountRoad {
  quint16 accountPort = 0;  // the account server's HTTP port on 127.0.0.1
  QString centerIp;         // its address as the client names it
  QString token;            // the account's access token; empty: not checked
  QByteArray sharedFile;    // what the device's docs/readme.txt holds, which the walk shares by link
  // For failure messages: how many QR codes the server confirmed.
  std::function<int()> confirmedCodes;
  // How often the client polled its QR codes so far, where the walk can see
  // the server's log (else it waits a few seconds after the sign-out).
  std::function<int()> codePolls;
  QString screenshotPrefix =
      QStringLiteral("account-journey");  // the screens' file names under the build tree
};

// Starts a client with these options and the engine linked into the
// program (the fake or the real one), then walks.
void walk(ClientApp::Options options, const AccountRoad &road);

}  // namespace accountjourney
