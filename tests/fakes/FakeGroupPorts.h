/*
 * Plays the service and screen side of the group-space ports for a test. The service methods
 * funnel into one private add(), which stores the request text and its completion at the end of
 * calls. Nothing completes until the test picks a position and answers or fails it. Answered
 * entries stay in the list, so positions keep their meaning for the whole test.
 */
#pragma once
// Recording fakes of the group-space ports: every device request is kept with
// a text that names it exactly ("members 1099511627783") and its completion,
// so a test answers request i when it likes; the member-screen opener keeps
// what it was asked to open.

#include "ui/model/group/GroupSpacePorts.h"

#include <QJsonDocument>
#include <QList>
#include <QStringList>

namespace groupfakes {

class RecordingGroupSpaceService : public IGroupSpaceService {
 public:
  struct Call {
    QString text;
    GroupDataDone done;
  };

  void groupSpaces(GroupDataDone done) override { add(QStringLiteral("groupSpaces"), std::move(done)); }
  void members(qint64 gid, GroupDataDone done) override {
    add(QStringLiteral("members %1").arg(gid), std::move(done));
  }
  void addMembers(qint64 gid, const QStringList &names, GroupDataDone done) override {
    // Names are joined by commas inside brackets, so gid 7 with ann and bob logs "addMembers 7
    // [ann,bob]".
    add(QStringLiteral("addMembers %1 [%2]").arg(gid).arg(names.join(",")), std::move(done));
  }
  void removeMember(qint64 gid, const QString &name, GroupDataDone done) override {
    add(QStringLiteral("removeMember %1 %2").arg(gid).arg(name), std::move(done));
  }
  void setMemberPerm(qint64 gid, const QString &name, const QString &perm, GroupDataDone done) override {
    add(QStringLiteral("setMemberPerm %1 %2 %3").arg(gid).arg(name, perm), std::move(done));
  }
  void handOver(qint64 gid, const QString &to, GroupDataDone done) override {
    add(QStringLiteral("handOver %1 %2").arg(gid).arg(to), std::move(done));
  }

  QStringList texts() const {
    QStringList out;
    for (const Call &c : calls) out << c.text;
    return out;
  }
  // Is -1 while nothing is recorded, which answer() and fail() can't take as a position.
  qsizetype last() const { return calls.size() - 1; }
  void answer(qsizetype i, const QJsonValue &data = QJsonObject(), const QString &text = "请求成功") {
    calls[i].done(data, text);
  }
  void answerJson(qsizetype i, const char *json) {
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    // Anything that isn't an array goes through doc.object(), so text that doesn't parse arrives
    // as an empty object, not as a failure.
    answer(i, doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object()));
  }
  // The missing data is what marks the failure; the text goes along with it.
  void fail(qsizetype i, const QString &text) { calls[i].done(std::nullopt, text); }

  QList<Call> calls;

 private:
  void add(const QString &text, GroupDataDone done) { calls.append({text, std::move(done)}); }
};

class RecordingMemberScreens : public IGroupMemberScreens {
 public:
  struct Opened {
    QObject *anchor;
    GroupSpaceListModel group;
    std::function<void()> reload;
  };
  void openMembers(QObject *anchor, const GroupSpaceListModel &group, std::function<void()> reload) override {
    opened.append({anchor, group, std::move(reload)});
  }
  QList<Opened> opened;
};

}  // namespace groupfakes
