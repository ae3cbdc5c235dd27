#pragma once
// Recording fakes of the user pages' ports: every device and account-server
// request is logged as one line ("perm grant rw u1 share", "remark Bo 1001")
// and waits until the test answers it; the sheets fake records each sheet and
// keeps the open input sheet (the toolbar fakes' FakeInputSheet), whose text
// the test types and whose OK it presses.

#include "fakes/FakeHomePorts.h"
#include "fakes/FakeScheduler.h"
#include "fakes/FakeSessionPorts.h"
#include "fakes/FakeSharePorts.h"
#include "fakes/FakeToolbarPorts.h"
#include "fakes/RecordingToasts.h"
#include "ui/model/Dialogs.h"
#include "ui/model/settings/users/UserSettingsPorts.h"

#include <QObject>

#include <memory>

namespace userfakes {

using homefakes::Pending;

class FakeDeviceUsers : public IDeviceUsers {
 public:
  QStringList calls;
  Pending<std::optional<QList<Users>>, const QString &> lists;
  Pending<std::optional<SpaceInfo>> spaces;
  Pending<std::optional<QJsonObject>, const QString &> perms, sets, guests;

  void users(UsersDone done) override {
    calls << QStringLiteral("users");
    lists.add(std::move(done));
  }
  void space(const QString &userName, SpaceDone done) override {
    calls << QStringLiteral("space ") + userName;
    spaces.add(std::move(done));
  }
  void permissions(const QString &userName, const QStringList &names, ReplyDone done) override {
    calls << QStringLiteral("perms %1 %2").arg(userName, names.join(QLatin1Char(',')));
    perms.add(std::move(done));
  }
  void setPermission(const QString &cmd, const QString &perm, const QString &userName,
                     const QString &permName, ReplyDone done) override {
    calls << QStringLiteral("perm %1%2 %3 %4")
                 .arg(cmd, perm.isNull() ? QString() : QStringLiteral(" ") + perm, userName, permName);
    sets.add(std::move(done));
  }
  void sambaGuest(ReplyDone done) override {
    calls << QStringLiteral("guest");
    guests.add(std::move(done));
  }
};

class FakeUserAccounts : public IUserAccounts {
 public:
  QStringList calls;
  Pending<std::optional<QJsonValue>, const QString &> remarks, limits, lists, removes, codes;

  void setRemark(const QString &remark, const QString &uid, DataDone done) override {
    calls << QStringLiteral("remark %1 %2").arg(remark, uid);
    remarks.add(std::move(done));
  }
  void terminalLimit(const QString &uid, const QString &sn, DataDone done) override {
    calls << QStringLiteral("limit %1 %2").arg(uid, sn);
    limits.add(std::move(done));
  }
  void terminals(const QString &uid, const QString &sn, DataDone done) override {
    calls << QStringLiteral("terminals %1 %2").arg(uid, sn);
    lists.add(std::move(done));
  }
  void removeTerminal(const QString &uid, const QString &sn, const QString &id, DataDone done) override {
    calls << QStringLiteral("removeTerminal %1 %2 %3").arg(uid, sn, id);
    removes.add(std::move(done));
  }
  void inviteCode(const QString &token, const QString &sn, DataDone done) override {
    calls << QStringLiteral("inviteCode %1 %2").arg(token, sn);
    codes.add(std::move(done));
  }
};

class FakeSheets : public IDialogs {
 public:
  QStringList calls;
  std::deque<std::function<void(int)>> open;
  std::unique_ptr<kitfakes::FakeInputSheet> sheet;
  std::function<void(InputSheet &)> onOk;

  bool confirm(QObject *, const ConfirmRequest &r, std::function<void(int)> done) override {
    calls << QStringLiteral("confirm %1 %2 cancel:%3").arg(r.title, r.message).arg(r.showCancel ? 1 : 0);
    open.push_back(std::move(done));
    return true;
  }
  bool input(QObject *, const InputRequest &r, std::function<void(InputSheet &)> ok) override {
    calls
        << QStringLiteral("input %1 %2 placeholder:%3").arg(r.title, r.message, r.placeholder.value_or("-"));
    sheet = std::make_unique<kitfakes::FakeInputSheet>();
    sheet->setObjectName(QStringLiteral("sheet"));
    onOk = std::move(ok);
    return true;
  }
  // Types into the open input sheet and presses OK.
  void type(const QString &text) {
    ASSERT_TRUE(sheet && onOk);
    sheet->text = text;
    onOk(*sheet);
  }
  void answer(int code) {
    ASSERT_FALSE(open.empty());
    auto done = std::move(open.front());
    open.pop_front();
    done(code);
  }
};

// The fakes every user page is built with, and the signed-in viewer: uid
// "1000", device user name "me", serial "SN1", token "tok"; signed in to
// the device.
class UserPagesFixture : public ::testing::Test {
 protected:
  UserPagesFixture() { signIn(1, 0); }
  void signIn(int admin, int loginMode) {
    UserInfo info;
    info.setAdmin(admin);
    info.setLoginMode(loginMode);
    info.setUid(QStringLiteral("1000"));
    info.setUserName(QStringLiteral("me"));
    info.setSn(QStringLiteral("SN1"));
    info.setAccess_token(QStringLiteral("tok"));
    m_session.record = info;
    m_session.signedIn = true;
  }
  UserSettingsServices services() {
    return {&m_session, &m_device, &m_members, &m_account, &m_sheets, &m_toasts, &m_clock, nullptr};
  }
  sessionfakes::FakeSessionFacts m_session;
  FakeDeviceUsers m_device;
  sharefakes::FakeAccountUsers m_members;
  FakeUserAccounts m_account;
  FakeSheets m_sheets;
  testkit::RecordingToasts m_toasts;
  testkit::FakeScheduler m_clock;
};

}  // namespace userfakes
