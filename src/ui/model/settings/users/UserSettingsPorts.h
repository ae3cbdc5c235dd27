#pragma once
// What the users page, the user detail panel, the terminal panel and the
// invitation sheet need from outside, as narrow interfaces:
//
// IDeviceUsers   the device's requests: its own user list (local mode), a
//                user's space, permissions read and changed, and whether
//                Samba guest access is on;
// IUserAccounts  the account server's: a remark name, a user's terminals
//                with their limit, removing a terminal, and a fresh
//                invitation code.
// The device's members come through the sharing area's IAccountUsers, the
// one reader of that list.
//
// NetworkUserSettings.h adapts them to the landed managers; tests use the
// recording fakes of tests/fakes/FakeUserSettingsPorts.h.
//
// Threading: everything is called on the GUI thread, and every completion
// runs there exactly once, normally after the call returned (the space read,
// which blocks in the manager, runs on a background thread and hands its
// answer back). A completion may arrive after its caller is gone: callers
// guard their own callbacks.

#include "network/Manager/system/Users.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class DeviceExitFlows;
class IAccountUsers;
class IDialogs;
class IScheduler;
class ISessionFacts;
class IToasts;

class IDeviceUsers {
 public:
  using UsersDone = std::function<void(std::optional<QList<Users>> users, const QString &text)>;
  // (the whole reply or nothing, the text).
  using ReplyDone = std::function<void(std::optional<QJsonObject> reply, const QString &text)>;
  using SpaceDone = std::function<void(std::optional<SpaceInfo> space)>;

  virtual ~IDeviceUsers() = default;

  // The device's own user accounts ("list").
  virtual void users(UsersDone done) = 0;
  // One user's space ("space"); never waits on the GUI thread.
  virtual void space(const QString &userName, SpaceDone done) = 0;
  // The user's permissions on the named spaces ("fperm" "auth").
  virtual void permissions(const QString &userName, const QStringList &permNames, ReplyDone done) = 0;
  // "grant" or "ban" for one space; perm ("rw", "r") is sent only when it is
  // not null and the command is "grant".
  virtual void setPermission(const QString &cmd, const QString &perm, const QString &userName,
                             const QString &permName, ReplyDone done) = 0;
  // The Samba guest state, read only ("guest" in the data: "yes" or "no").
  virtual void sambaGuest(ReplyDone done) = 0;
};

class IUserAccounts {
 public:
  // (the reply's data or nothing, the text).
  using DataDone = std::function<void(std::optional<QJsonValue> data, const QString &text)>;

  virtual ~IUserAccounts() = default;

  // Sets the remark name the signed-in user gives another member.
  virtual void setRemark(const QString &remark, const QString &uid, DataDone done) = 0;
  // How many terminals the user has and may have ({"installed", "max"}).
  virtual void terminalLimit(const QString &uid, const QString &sn, DataDone done) = 0;
  // The user's terminals: a list of {"id", "client", "name", "create_date"}.
  virtual void terminals(const QString &uid, const QString &sn, DataDone done) = 0;
  virtual void removeTerminal(const QString &uid, const QString &sn, const QString &terminalId,
                              DataDone done) = 0;
  // A fresh invitation code for the device ({"code", ...}).
  virtual void inviteCode(const QString &token, const QString &sn, DataDone done) = 0;
};

// What the user pages are built with; every pointer is required and outlives
// them. exits carries the typed confirmation of a deletion.
struct UserSettingsServices {
  ISessionFacts *session = nullptr;
  IDeviceUsers *device = nullptr;
  IAccountUsers *members = nullptr;
  IUserAccounts *account = nullptr;
  IDialogs *dialogs = nullptr;
  IToasts *toasts = nullptr;
  IScheduler *scheduler = nullptr;
  DeviceExitFlows *exits = nullptr;
};
