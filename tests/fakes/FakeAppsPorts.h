#pragma once
// Recording fakes of the apps-mode ports (src/ui/model/apps/AppsPorts.h).
// Calls are logged as one line each into the shared log; completions are
// held until the test answers them, in call order.

#include "ui/model/apps/AppsPorts.h"
#include "ui/model/spaceview/SpaceViewPorts.h"

#include <QJsonDocument>
#include <QStringList>
#include <QUrl>

#include <gtest/gtest.h>
#include <deque>

namespace appsfakes {

// The device-app check: logs "check <code>"; passes at once unless held.
class RecordingAppGate : public IToolAppGate {
 public:
  explicit RecordingAppGate(QStringList &log) : m_log(log) {}
  bool hold = false;
  std::deque<std::function<void()>> held;

  void check(const QString &code, std::function<void()> proceed) override {
    m_log << QStringLiteral("check ") + code;
    if (hold)
      held.push_back(std::move(proceed));
    else
      proceed();
  }
  void pass() {
    ASSERT_FALSE(held.empty());
    auto proceed = std::move(held.front());
    held.pop_front();
    proceed();
  }

 private:
  QStringList &m_log;
};

// Logs "xunlei auth" and "xunlei url"; answered by the test.
class AnsweringXunleiService : public IXunleiService {
 public:
  explicit AnsweringXunleiService(QStringList &log) : m_log(log) {}
  std::deque<AppsDataDone> open;

  void allowed(AppsDataDone done) override {
    m_log << QStringLiteral("xunlei auth");
    open.push_back(std::move(done));
  }
  void pageAddress(AppsDataDone done) override {
    m_log << QStringLiteral("xunlei url");
    open.push_back(std::move(done));
  }
  void answer(std::optional<QJsonValue> data, const QString &message = {}) {
    ASSERT_FALSE(open.empty());
    auto done = std::move(open.front());
    open.pop_front();
    done(std::move(data), message);
  }

 private:
  QStringList &m_log;
};

// Logs "account" and "native {json}"; answered by the test.
class AnsweringLocalModeService : public ILocalModeService {
 public:
  explicit AnsweringLocalModeService(QStringList &log) : m_log(log) {}
  std::deque<std::function<void(std::optional<QJsonObject>)>> accounts;
  std::deque<AppsDataDone> natives;

  void lanAccount(std::function<void(std::optional<QJsonObject>)> done) override {
    m_log << QStringLiteral("account");
    accounts.push_back(std::move(done));
  }
  void nativeMode(const QJsonObject &params, AppsDataDone done) override {
    m_log << QStringLiteral("native ") +
                 QString::fromUtf8(QJsonDocument(params).toJson(QJsonDocument::Compact));
    natives.push_back(std::move(done));
  }
  void answerAccount(std::optional<QJsonObject> reply) {
    ASSERT_FALSE(accounts.empty());
    auto done = std::move(accounts.front());
    accounts.pop_front();
    done(std::move(reply));
  }
  void answerNative(std::optional<QJsonValue> data, const QString &message = {}) {
    ASSERT_FALSE(natives.empty());
    auto done = std::move(natives.front());
    natives.pop_front();
    done(std::move(data), message);
  }

 private:
  QStringList &m_log;
};

struct FixedDeviceModel : IDeviceModelFacts {
  bool n6 = false, p7 = false, m4Pro = false;
  bool isN6() const override { return n6; }
  bool isP7Family() const override { return p7; }
  bool isM4Pro() const override { return m4Pro; }
};

// The browser: logs "open <url>".
class RecordingUrlOpener : public IUrlOpener {
 public:
  explicit RecordingUrlOpener(QStringList &log) : m_log(log) {}
  QList<QUrl> opened;
  bool browserStarts = true;  // false: no browser can be started
  bool openUrl(const QUrl &url) override {
    m_log << QStringLiteral("open ") + url.toString(QUrl::FullyEncoded);
    opened << url;
    return browserStarts;
  }

 private:
  QStringList &m_log;
};

}  // namespace appsfakes
