#pragma once
// The shell's confirmation sheet and window registry as fakes: the sheet
// records what it was asked to show and answers with a scripted return code
// (or reports that there is no key window); the registry logs its calls.
// Both are main-thread services, so the fakes also record whether every call
// came on the main thread.

#include "network/services/NotifySheetService.h"
#include "network/services/WindowRegistry.h"

#include <QCoreApplication>
#include <QList>
#include <QStringList>
#include <QThread>

#include <optional>

namespace testkit {

inline bool onMainThread() {
  return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

class FakeNotifySheets : public NotifySheetService {
 public:
  struct Shown {
    QString title;
    QString message;
    bool showCancel;
    bool operator==(const Shown &) const = default;
  };

  // The return code every sheet ends with at once; nothing means the user
  // has not answered (the sheet stays up).
  std::optional<int> answer = 1;
  bool hasKeyWindow = true;

  bool beginSheet(const QString &title, const QString &message, bool showCancel,
                  std::function<void(int)> done) override {
    m_allOnMain = m_allOnMain && onMainThread();
    if (!hasKeyWindow) return false;
    m_shown.append({title, message, showCancel});
    if (answer) done(*answer);
    return true;
  }

  const QList<Shown> &shown() const { return m_shown; }
  QStringList messages() const {
    QStringList out;
    for (const Shown &s : m_shown) out << s.message;
    return out;
  }
  bool allOnMainThread() const { return m_allOnMain; }
  void clear() { m_shown.clear(); }

 private:
  QList<Shown> m_shown;
  bool m_allOnMain = true;
};

class FakeWindowRegistry : public WindowRegistry {
 public:
  void closeAllOtherWindows() override { record(QStringLiteral("closeAllOtherWindows")); }
  void showDeviceList() override { record(QStringLiteral("showDeviceList")); }

  const QStringList &calls() const { return m_calls; }
  bool allOnMainThread() const { return m_allOnMain; }
  void clear() { m_calls.clear(); }

 private:
  void record(const QString &call) {
    m_allOnMain = m_allOnMain && onMainThread();
    m_calls << call;
  }
  QStringList m_calls;
  bool m_allOnMain = true;
};

}  // namespace testkit
