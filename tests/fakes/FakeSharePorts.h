/*
 * Keeps the sharing requests a screen makes, so a test can compare them as text and complete them
 * in any order. RecordingShareService funnels its requests into two add() overloads, which append
 * to calls; the index of a request is thus its place in the order of sending, and it stays valid
 * because answering removes nothing. FakeAccountUsers keeps member requests by index in the same
 * way, while the clipboard and the app gate act at once inside the call.
 */
#pragma once
// Recording fakes of the sharing ports: every request is kept with a text
// that names it exactly ("deviceLinks create {...}") and its completion, so
// a test answers request i when it likes; the clipboard keeps what it was
// given; the app gate keeps the checks and lets them through or not.

#include "ui/model/share/SharePorts.h"

#include <QJsonDocument>
#include <QList>
#include <QStringList>

namespace sharefakes {

inline QString json(const QJsonValue &value) {
  // QJsonDocument holds only objects and arrays, so other values go through QVariant and strings
  // appear without quotes. Object keys come out sorted, so the order in which the caller inserted
  // them does not change the text.
  if (value.isObject())
    return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
  if (value.isArray())
    return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
  return value.toVariant().toString();
}

inline QString numbers(const QList<qint64> &values) {
  QStringList parts;
  for (qint64 v : values) parts << QString::number(v);
  // The values 1 and 2 give "[1,2]", and an empty list gives "[]".
  return "[" + parts.join(",") + "]";
}

class RecordingShareService : public IShareService {
 public:
  struct Call {
    QString text;
    ShareDataDone data;  // requests with data
    ShareDone done;      // requests with success alone
  };

  void fileDetailsByPath(const QStringList &paths, ShareDataDone done) override {
    add("fileDetailsByPath [" + paths.join(",") + "]", std::move(done));
  }
  void fileDetailsById(const QList<qint64> &ids, ShareDataDone done) override {
    add("fileDetailsById " + numbers(ids), std::move(done));
  }
  void shareWithUsers(const QStringList &paths, qint64 ctime, const QStringList &uids,
                      ShareDone done) override {
    add(QStringLiteral("shareWithUsers [%1] %2 [%3]").arg(paths.join(",")).arg(ctime).arg(uids.join(",")),
        std::move(done));
  }
  void shareRecords(const QString &type, qint64 page, qint64 limit, ShareDataDone done) override {
    add(QStringLiteral("shareRecords %1 %2 %3").arg(type).arg(page).arg(limit), std::move(done));
  }
  void shareContent(qint64 sid, ShareDataDone done) override {
    add(QStringLiteral("shareContent %1").arg(sid), std::move(done));
  }
  void deleteShares(const QList<qint64> &sids, const QString &cmd, ShareDone done) override {
    add(QStringLiteral("deleteShares %1 %2").arg(numbers(sids), cmd), std::move(done));
  }
  void deviceLinks(const QString &method, const QJsonObject &params, ShareDataDone done) override {
    add(QStringLiteral("deviceLinks %1 %2").arg(method, json(params)), std::move(done));
  }
  void accountCreateLink(const QString &title, qint64 duration, const QString &files,
                         ShareDataDone done) override {
    add(QStringLiteral("accountCreateLink %1 %2 %3").arg(title).arg(duration).arg(files), std::move(done));
  }
  void accountLinks(qint64 num, qint64 page, ShareDataDone done) override {
    // num comes before page here, while shareRecords logs page before limit.
    add(QStringLiteral("accountLinks %1 %2").arg(num).arg(page), std::move(done));
  }
  void accountLinkContent(const QString &code, const QString &password, ShareDataDone done) override {
    add(QStringLiteral("accountLinkContent %1 %2").arg(code, password), std::move(done));
  }
  void accountDeleteLinks(const QStringList &codes, ShareDone done) override {
    add("accountDeleteLinks [" + codes.join(",") + "]", std::move(done));
  }

  QStringList texts() const {
    QStringList out;
    for (const Call &c : calls) out << c.text;
    return out;
  }
  // Answers request i with data (or success), or fails it with the text.
  void answer(qsizetype i, const QJsonValue &data = QJsonObject(), const QString &text = "请求成功") {
    Call &c = calls[i];
    // Data is dropped for a request that reports success alone. An answered request keeps its
    // completion, so a second answer reaches it again.
    if (c.data) c.data(data, text);
    if (c.done) c.done(true, text);
  }
  void answerJson(qsizetype i, const char *data) {
    // Text that does not parse gives a null document, whose object() is empty, so a mistyped
    // literal is answered as a success with {}.
    answer(i, QJsonDocument::fromJson(data).isArray() ? QJsonValue(QJsonDocument::fromJson(data).array())
                                                      : QJsonValue(QJsonDocument::fromJson(data).object()));
  }
  void fail(qsizetype i, const QString &text) {
    Call &c = calls[i];
    if (c.data) c.data(std::nullopt, text);
    if (c.done) c.done(false, text);
  }

  QList<Call> calls;

 private:
  // The completion's type picks the overload and so the field that is filled; answer() and fail()
  // rely on just one being set.
  void add(const QString &text, ShareDataDone done) { calls.append({text, std::move(done), {}}); }
  void add(const QString &text, ShareDone done) { calls.append({text, {}, std::move(done)}); }
};

class FakeAccountUsers : public IAccountUsers {
 public:
  bool canList() const override { return listable; }
  // listable steers only canList(); a request made regardless is still recorded.
  void deviceUsers(AccountUsersDone done) override { requests.append(std::move(done)); }
  void answer(qsizetype i, const QList<Users> &users) { requests[i](users, "获取用户列表成功"); }
  void fail(qsizetype i, const QString &text) { requests[i](std::nullopt, text); }

  bool listable = true;
  QList<AccountUsersDone> requests;
};

class RecordingClipboard : public IClipboard {
 public:
  void setText(const QString &text) override { texts.append(text); }
  QStringList texts;
};

class ScriptedAppGate : public IShareAppGate {
 public:
  void check(const QString &code, std::function<void()> proceed) override {
    // Noted before proceed() runs, so a blocked check shows up too. proceed() runs inside check(),
    // and with passes false it is dropped with no word to the caller.
    codes.append(code);
    if (passes) proceed();
  }
  bool passes = true;
  QStringList codes;
};

inline Users user(const QString &uid, const QString &nickname, const QString &avatar = QString()) {
  Users u;
  u.uid = uid;
  // The uid doubles as the username, so a test that must tell them apart sets username afterwards.
  u.username = uid;
  u.nickname = nickname;
  u.avatar = avatar;
  return u;
}

}  // namespace sharefakes
