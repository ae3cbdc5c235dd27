#include "common/SecretQueue.h"

#include "common/LogHelpers.h"
#include "common/SecretStore.h"
#include "common/SecretWipe.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <deque>

namespace SecretQueue {

namespace {

struct Item {
  QString key;
  std::optional<QByteArray> data;  // nothing: delete the item
};

// Main thread only.
struct State {
  std::deque<Item> queued;
  std::optional<Item> current;  // the item the keychain is working on
  bool scheduled = false;
  bool running = false;
};

State &queueState() {
  static State s;
  return s;
}

// The bytes of a secret that has been written or dropped.
void forget(Item &item) {
  if (item.data) SecretWipe::wipe(*item.data);
}

void runOne(const std::shared_ptr<SecretStore> &store, const Item &item) {
  if (item.data) {
    // Never in the clear: when the keychain refuses, the secret is dropped
    // and the next start signs in afresh.
    if (!store->write(item.key, *item.data))
      DRVLOG("could not keep %s in the keychain; it will not be remembered", qUtf8Printable(item.key));
  } else {
    store->remove(item.key);
  }
}

void run() {
  State &s = queueState();
  s.scheduled = false;
  if (s.running) return;
  s.running = true;
  const std::shared_ptr<SecretStore> store = SecretStore::shared();
  while (!s.queued.empty()) {
    s.current = std::move(s.queued.front());
    s.queued.pop_front();
    // The keychain's local event loop may run a sign-out here: it changes
    // only what is still queued.
    runOne(store, *s.current);
    forget(*s.current);
    s.current.reset();
  }
  s.running = false;
}

void schedule() {
  State &s = queueState();
  QCoreApplication *app = QCoreApplication::instance();
  if (!app) {
    run();
    return;
  }
  if (s.scheduled || s.running) return;
  s.scheduled = true;
  QMetaObject::invokeMethod(app, &run, Qt::QueuedConnection);
}

}  // namespace

void write(const QString &key, const QByteArray &data) {
  queueState().queued.push_back({key, data});
  schedule();
}

void remove(const QString &key) {
  queueState().queued.push_back({key, std::nullopt});
  schedule();
}

std::optional<QByteArray> read(const QString &key) {
  const State &s = queueState();
  for (auto it = s.queued.rbegin(); it != s.queued.rend(); ++it) {
    if (it->key == key) return it->data;
  }
  if (s.current && s.current->key == key) return s.current->data;
  return SecretStore::shared()->read(key);
}

void cancelAndRemove(const QStringList &keys) {
  State &s = queueState();
  for (Item &item : s.queued) forget(item);
  s.queued.clear();
  for (const QString &key : keys) s.queued.push_back({key, std::nullopt});
  schedule();
}

void settle() {
  if (queueState().running) return;
  run();
}

bool idle() {
  const State &s = queueState();
  return s.queued.empty() && !s.current;
}

}  // namespace SecretQueue
