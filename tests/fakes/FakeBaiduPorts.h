/*
 * Lets a test play the Baidu server, the device and the bind window by hand. A request method
 * turns its arguments into text, puts that text in both `log` and `pending`, and parks the
 * completion beside it. take() removes an entry from `pending` but leaves `log` alone, and the
 * Call it returns is answered with ok(), rows() or fail(). No request completes inside its own
 * call, so a test can check the state in between, answer out of order or not answer at all.
 */
#pragma once
// Recording fakes of the Baidu ports. Every request is logged as one line
// ("auth", "list / 0 200", "upload [\"/a\"] /dir") and waits in `pending`
// until the test answers it: take(prefix) hands the oldest waiting call
// whose line starts with prefix to the test.

#include "ui/model/baidu/BaiduPorts.h"

#include <QJsonDocument>
#include <QStringList>

namespace baidufakes {

// Arrays and objects become compact JSON; other values go through QVariant, so a plain string
// comes out without quotes. QJsonObject keeps its keys sorted, so {"b":1,"a":2} is logged as
// {"a":2,"b":1} whatever the insertion order.
inline QString json(const QJsonValue &v) {
  if (v.isArray()) return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
  if (v.isObject()) return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
  return v.toVariant().toString();
}

// The fakes fill only one of the two completions: rec() sets `done`, listNetdisk() sets `list`.
// Both build a Call by position, so the order of the fields matters. Answering does not clear the
// completion; a second ok() would run it again.
struct Call {
  QString line;
  baidu::Done done;
  baidu::ListDone list;

  bool valid() const { return done || list; }
  // Does nothing on a listing call, whose `done` is empty; those are answered with rows(). Without
  // an argument the data is an empty object, not null.
  void ok(const QJsonValue &data = QJsonObject()) const {
    if (done) done(baidu::BaiduResult::success(data));
  }
  void rows(const FileRecords &files) const {
    if (list) list(files, baidu::BaiduResult::success(QJsonValue()));
  }
  void fail(const QString &text) const { failWith(baidu::BaiduResult::failure(text)); }
  // A failure with its number beside a text that does not name it.
  void fail(const QString &text, qint64 code) const {
    baidu::BaiduResult r = baidu::BaiduResult::failure(text);
    // Set after failure() has built the result, so this number replaces whatever code it held.
    r.code = code;
    failWith(r);
  }
  void failWith(const baidu::BaiduResult &r) const {
    if (done) done(r);
    // A failed listing gets no list at all, which keeps it apart from a successful listing of an
    // empty folder.
    if (list) list(std::nullopt, r);
  }
};

class FakeBaiduRequests : public baidu::IBaiduRequests {
 public:
  QStringList log;
  QList<Call> pending;

  // The entry leaves `pending` before the test answers it, so requests made by the completion are
  // added to a list that no longer holds this one. Prefixes match loosely: "server bind" also
  // finds an older "server binding", while "server bind " with the space does not.
  Call take(const QString &prefix) {
    for (qsizetype i = 0; i < pending.size(); ++i)
      if (pending.at(i).line.startsWith(prefix)) return pending.takeAt(i);
    // No match gives a Call without completions: valid() is false and answering it has no effect.
    return {};
  }
  bool waiting(const QString &prefix) const {
    for (const Call &c : pending)
      if (c.line.startsWith(prefix)) return true;
    return false;
  }

  void bindingAtServer(baidu::Done d) override { rec(QStringLiteral("server binding"), std::move(d)); }
  void unbindAtServer(baidu::Done d) override { rec(QStringLiteral("server unbind"), std::move(d)); }
  void refreshTokenAtServer(const QString &t, baidu::Done d) override {
    rec(QStringLiteral("server refresh ") + t, std::move(d));
  }
  void bindAtServer(const QString &did, const QString &t, baidu::Done d) override {
    rec(QStringLiteral("server bind %1 %2").arg(did, t), std::move(d));
  }
  void bindingInfoAtServer(baidu::Done d) override { rec(QStringLiteral("server info"), std::move(d)); }
  void exchangeCode(const QString &code, const QString &clientId, const QString &redirect,
                    baidu::Done d) override {
    rec(QStringLiteral("exchange %1 %2 %3").arg(code, clientId, redirect), std::move(d));
  }
  void userInfo(const QString &t, const QString &clientId, baidu::Done d) override {
    rec(QStringLiteral("userinfo %1 %2").arg(t, clientId), std::move(d));
  }
  void listNetdisk(const QString &dir, qint64 page, qint64 rows, baidu::ListDone d) override {
    log << QStringLiteral("list %1 %2 %3").arg(dir).arg(page).arg(rows);
    // Does not go through rec(), because a ListDone belongs in the third field; the second stays
    // empty.
    pending.append({log.last(), {}, std::move(d)});
  }
  void netdiskUpload(const QString &list, const QString &savePath, baidu::Done d) override {
    rec(QStringLiteral("netdisk upload %1 %2").arg(list, savePath), std::move(d));
  }
  void netdiskDownload(const QString &deviceId, const QString &fsIds, const QString &savePath,
                       baidu::Done d) override {
    rec(QStringLiteral("netdisk download %1 %2 %3").arg(deviceId, fsIds, savePath), std::move(d));
  }
  void cloudTasks(qint64 type, qint64 status, baidu::Done d) override {
    rec(QStringLiteral("cloud tasks %1 %2").arg(type).arg(status), std::move(d));
  }
  void operateCloudTask(qint64 taskId, const QString &deviceId, qint64 action, baidu::Done d) override {
    rec(QStringLiteral("cloud operate %1 %2 %3").arg(taskId).arg(deviceId).arg(action), std::move(d));
  }
  void multiMethod(const QString &method, const QJsonObject &params, baidu::Done d) override {
    // Without parameters the line is the bare method name, with no trailing space or "{}".
    rec(params.isEmpty() ? method : method + QLatin1Char(' ') + json(params), std::move(d));
  }
  void registerToken(const QString &t, baidu::Done d) override {
    rec(QStringLiteral("register ") + t, std::move(d));
  }
  void unbindOnDevice(baidu::Done d) override { rec(QStringLiteral("device unbind"), std::move(d)); }
  void addUploadTask(const QJsonArray &paths, const QString &toDir, baidu::Done d) override {
    // This form of arg() fills both places in one pass, so a path that itself contains "%2" is
    // logged unchanged.
    rec(QStringLiteral("upload %1 %2").arg(json(paths), toDir), std::move(d));
  }
  void addDownloadTask(const QJsonArray &files, const QString &toDir, baidu::Done d) override {
    rec(QStringLiteral("download %1 %2").arg(json(files), toDir), std::move(d));
  }
  void deviceTasks(qint64 type, qint64 status, baidu::Done d) override {
    rec(QStringLiteral("device tasks %1 %2").arg(type).arg(status), std::move(d));
  }
  void manageDeviceTask(qint64 type, qint64 id, qint64 action, baidu::Done d) override {
    rec(QStringLiteral("device manage %1 %2 %3").arg(type).arg(id).arg(action), std::move(d));
  }

 private:
  void rec(const QString &line, baidu::Done d) {
    log << line;
    pending.append({line, std::move(d), {}});
  }
};

// Only the newest callback is kept: opening again replaces `done`, while `opened` counts both
// calls. The test ends the binding by calling `done` itself.
class FakeBaiduBindWindow : public baidu::IBaiduBindWindow {
 public:
  int opened = 0;
  std::function<void(bool)> done;
  void openBinding(std::function<void(bool)> d) override {
    ++opened;
    done = std::move(d);
  }
};

}  // namespace baidufakes
