#pragma once
// The demo device's Baidu netdisk app, with state in memory:
//
//   "/drvapi/app/netdisk/baidu"  the multi-user app and its tasks:
//     "auth"      the binding: {"oauth_valid": 0, "access_token",
//                 "device_id"}, or -48003 while no account is bound
//     "bind"      {"refresh_token", "access_token", "expires_in"}: binds,
//                 answering as "auth"
//     "register"  {"access_token"}: binds, data {"device_id"}
//     "unbind"    forgets the account (its tasks stay)
//     "upload"    {"path": [device paths], "to_dir": netdisk folder}: a push
//                 task (kind 1) per path that exists under the root
//     "download"  {"files": [{"id", "path", "size", "type"}], "to_dir":
//                 device folder}: a pull task (kind 2) per entry (a folder
//                 counts as 8 MiB) into a
//                 folder that exists under the root (nothing is written:
//                 netdisk names never become local paths)
//     "list"      {"type", "status"}: the tasks of that kind whose status
//                 falls in the asked group (1 queued, waiting or paused;
//                 3 transferring; 2 finished, failed or removed), after
//                 every task moves on one step: queued, then a sixteenth of
//                 its size per step, then finished
//     "manage"    {"type", "id", "action"}: 1 pauses (or retries a failed
//                 task), 2 resumes, 7 deletes
//
// Without a bound account every task method answers -48003; unknown ids
// -40004; wrong parameters -40002. At most kMaxTasks tasks are kept.
//
// The netdisk itself is reached over the Baidu open API (HTTPS), which the
// device does not serve: netdiskListReply gives the listing that a stand-in
// host answers, in pages (the root holds 3 folders and 247 files, so it
// pages at 200).
//
// Options (--option KEY=VALUE): "baidu_bound=off" starts without an account;
// "feature57=on" announces the multi-user app ("app_baidu" with
// "multi_users"), "feature50=on" the "app_baidu" entry alone. The app's
// state ("/drvapi/v1/app/netdisk/baidu") is DemoEnergy's; the firmware
// number ("verno") DemoSystemApi's.
//
// Threading: call() runs under the device's handler lock;
// netdiskListReply is a pure function.

#include "DemoFamily.h"

#include <QList>

namespace demo {

class DemoBaidu : public DemoFamily {
 public:
  static constexpr int kNotBound = -48003;
  static constexpr qsizetype kMaxTasks = 1000;
  static inline const QString kDeviceId = QStringLiteral("demo-baidu-device");

  explicit DemoBaidu(const DemoContext &context);

  std::optional<QJsonObject> call(const QString &path, const QString &method,
                                  const QJsonObject &params) override;
  QJsonArray features() const override;

  // The netdisk open API's list reply for a folder: page (0 first) of num
  // rows ({"errno": 0, "list": [...]}, or errno -9 for an unknown folder).
  static QJsonObject netdiskListReply(const QString &dir, qint64 page, qint64 num);

 private:
  struct Task {
    qint64 id = 0;
    qint64 kind = 1;
    qint64 status = 0;
    QString name, path, toDir;
    qint64 size = 0, length = 0;
    bool folder = false;
  };
  QJsonObject tasksCall(const QString &method, const QJsonObject &params);
  QJsonObject addTasks(qint64 kind, const QJsonArray &entries, const QString &toDir);
  void advance();
  static QJsonObject entryOf(const Task &task);

  const DemoContext &m_context;
  bool m_feature50 = false;
  bool m_feature57 = false;
  std::optional<QString> m_token;  // the bound account's token
  QList<Task> m_tasks;
  qint64 m_nextId = 1;
};

}  // namespace demo
