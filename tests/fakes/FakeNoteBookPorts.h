#pragma once
// Fakes of the notebook's ports: a note store whose requests wait in one
// queue, in the order they were sent, until the test answers them (each is
// logged as one line: "list 0 <pattern>", "delete n1", "move n1 4",
// "content n1", "create 4 <text>", "update n1 0 <text>", "status",
// "open <password>"), and sheets that record what they showed and wait for
// the test's answer.

#include "ui/model/Dialogs.h"
#include "ui/model/notebook/NoteBookPorts.h"

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <deque>
#include <variant>

namespace notebookfakes {

class FakeNoteBookService : public INoteBookService {
 public:
  QStringList log;

  void list(int area, const QString &pattern, notebook::DataDone done) override {
    add(QStringLiteral("list %1 %2").arg(area).arg(pattern), std::move(done));
  }
  void remove(const QStringList &nids, notebook::DataDone done) override {
    add(QStringLiteral("delete ") + nids.join(QLatin1Char(',')), std::move(done));
  }
  void move(const QStringList &nids, int toArea, notebook::DataDone done) override {
    add(QStringLiteral("move %1 %2").arg(nids.join(QLatin1Char(','))).arg(toArea), std::move(done));
  }
  void content(const QString &nid, notebook::ContentDone done) override {
    add(QStringLiteral("content ") + nid, std::move(done));
  }
  void save(const QByteArray &text, int area, const std::optional<QString> &nid,
            notebook::DataDone done) override {
    const QString line =
        nid ? QStringLiteral("update %1 %2 ").arg(*nid).arg(area) : QStringLiteral("create %1 ").arg(area);
    add(line + QString::fromUtf8(text), std::move(done));
  }
  void safeBoxStatus(notebook::DataDone done) override { add(QStringLiteral("status"), std::move(done)); }
  void unlockSafeBox(const QString &password, notebook::Done done) override {
    add(QStringLiteral("open ") + password, std::move(done));
  }

  int waiting() const { return int(m_pending.size()); }
  // The oldest waiting request's line.
  QString next() const { return m_pending.empty() ? QString() : m_pending.front().line; }

  // Answers the oldest waiting request with data (a list, a record, a
  // status object) or a success.
  void answer(const QJsonValue &data = QJsonObject()) {
    Pending p = take();
    if (auto *d = std::get_if<notebook::DataDone>(&p.done)) (*d)(data, QStringLiteral("请求成功"));
    if (auto *d = std::get_if<notebook::Done>(&p.done)) (*d)(true, QStringLiteral("请求成功"));
    if (auto *d = std::get_if<notebook::ContentDone>(&p.done))
      (*d)(notebook::ContentStatus::Fetched, data.toString().toUtf8());
  }
  // Answers a content request with raw bytes or another outcome.
  void answerContent(notebook::ContentStatus status, const QByteArray &bytes = {}) {
    Pending p = take();
    auto *d = std::get_if<notebook::ContentDone>(&p.done);
    ASSERT_NE(d, nullptr) << p.line.toStdString();
    (*d)(status, bytes);
  }
  // Answers a status request.
  void answerStatus(const QString &status) { answer(QJsonObject{{QStringLiteral("status"), status}}); }
  // Fails the oldest waiting request with the device's text.
  void fail(const QString &text = QString()) {
    Pending p = take();
    if (auto *d = std::get_if<notebook::DataDone>(&p.done)) (*d)(std::nullopt, text);
    if (auto *d = std::get_if<notebook::Done>(&p.done)) (*d)(false, text);
    if (auto *d = std::get_if<notebook::ContentDone>(&p.done)) (*d)(notebook::ContentStatus::Failed, {});
  }
  // Answers the oldest request, which must be line.
  void expectAndAnswer(const QString &line, const QJsonValue &data = QJsonObject()) {
    EXPECT_EQ(next(), line);
    answer(data);
  }

  // A list reply of notes "n1".."nN" titled "t1".."tN".
  static QJsonArray notes(int count, int first = 1) {
    QJsonArray out;
    for (int i = first; i < first + count; ++i)
      out.append(QJsonObject{{QStringLiteral("nid"), QStringLiteral("n%1").arg(i)},
                             {QStringLiteral("title"), QStringLiteral("t%1").arg(i)},
                             {QStringLiteral("update_at"), 1700000000 + i}});
    return out;
  }

 private:
  struct Pending {
    QString line;
    std::variant<notebook::DataDone, notebook::Done, notebook::ContentDone> done;
  };
  template <class F>
  void add(const QString &line, F done) {
    log << line;
    m_pending.push_back({line, std::move(done)});
  }
  Pending take() {
    EXPECT_FALSE(m_pending.empty()) << "no request waits";
    if (m_pending.empty()) return {QString(), notebook::DataDone([](auto, auto &) {})};
    Pending p = std::move(m_pending.front());
    m_pending.pop_front();
    return p;
  }
  std::deque<Pending> m_pending;
};

// Sheets recorded as "<title>|<message>|<cancel>|<ok>" (empty button texts
// for the panel's own), answered later in the order they were shown.
class RecordingNoteBookDialogs : public IDialogs {
 public:
  QStringList shown;
  bool hasWindow = true;

  bool confirm(QObject *, const ConfirmRequest &r, std::function<void(int)> done) override {
    if (!hasWindow) return false;
    shown << QStringList{r.title, r.message, r.cancelTitle, r.okTitle}.join(QLatin1Char('|'));
    m_open.push_back(std::move(done));
    return true;
  }
  bool input(QObject *, const InputRequest &r, std::function<void(InputSheet &)>) override {
    shown << QStringLiteral("input ") + r.title;
    return true;
  }
  int open() const { return int(m_open.size()); }
  // Ends the oldest open sheet with the code.
  void answer(int code) {
    ASSERT_FALSE(m_open.empty()) << "no sheet is open";
    auto done = std::move(m_open.front());
    m_open.pop_front();
    done(code);
  }

 private:
  std::deque<std::function<void(int)>> m_open;
};

}  // namespace notebookfakes
