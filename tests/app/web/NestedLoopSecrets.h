#pragma once
// The desktop's keychain answers through a nested event loop, as the
// client's keychain store waits for its job: posted work (a window's close,
// a reply) runs inside every secret call. The account road's walks sign in
// with it, so what a reply does meanwhile is tried too.
#include "fakes/FakeSecretStore.h"

#include <QEventLoop>
#include <QTimer>

namespace webtest {

class NestedLoopSecrets : public testkit::FakeSecretStore {
 public:
  bool write(const QString &key, const QByteArray &data) override {
    spin();
    return FakeSecretStore::write(key, data);
  }
  std::optional<QByteArray> read(const QString &key) override {
    spin();
    return FakeSecretStore::read(key);
  }
  bool remove(const QString &key) override {
    spin();
    return FakeSecretStore::remove(key);
  }

 private:
  static void spin() {
    QEventLoop loop;
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    loop.exec();
  }
};

}  // namespace webtest
