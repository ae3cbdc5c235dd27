#pragma once
// Where the client keeps its secrets: the account tokens, the device session
// token, the local-mode password and the installation identifier's keychain
// item. One item per key, all under the application's service name.
//
// The calls are synchronous: the keychain implementation waits for the system
// keychain while running a local event loop (user input excluded), so call it
// from a thread that has a Qt event dispatcher. Errors are return values; the
// secret itself never appears in a log line or an error text.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // Stores the bytes under the key, replacing any earlier item. True on success.
  virtual bool write(const QString &key, const QByteArray &data) = 0;
  // The bytes stored under the key, or nothing when there is no item or the
  // keychain cannot be read.
  virtual std::optional<QByteArray> read(const QString &key) = 0;
  // Deletes the item. True when it is gone afterwards (also when there was none).
  virtual bool remove(const QString &key) = 0;

  // A store that can refuse (a locked keychain, a prompt the user cancelled)
  // asks once: after a refusal every call fails at once, without asking,
  // until askAgain(). A sign-in calls askAgain() when it begins, so one
  // sign-in asks the keychain at most once. The handler runs once per
  // refusal, on the thread of the refused call. The defaults never refuse.
  virtual void askAgain() {}
  virtual void setRefusedHandler(std::function<void()> handler) { Q_UNUSED(handler); }

  // The store every part of the client uses. Until setShared() installs one, a
  // keychain store for the application's service name is made on first use.
  static std::shared_ptr<SecretStore> shared();
  // Installs the shared store (tests install an in-memory one); nullptr goes
  // back to the keychain store.
  static void setShared(std::shared_ptr<SecretStore> store);
};

// The system keychain through qtkeychain (the Secret Service on Linux). Any
// answer of the keychain but success or "no such item" is a refusal.
class KeychainSecretStore : public SecretStore {
 public:
  enum class Outcome { Done, NotFound, Refused };
  // One keychain operation each; the default asks qtkeychain. Tests give
  // their own.
  class Backend {
   public:
    virtual ~Backend() = default;
    virtual Outcome write(const QString &key, const QByteArray &data) = 0;
    virtual Outcome read(const QString &key, QByteArray &data) = 0;
    virtual Outcome remove(const QString &key) = 0;
  };

  explicit KeychainSecretStore(QString service, std::unique_ptr<Backend> backend = nullptr);
  ~KeychainSecretStore() override;
  bool write(const QString &key, const QByteArray &data) override;
  std::optional<QByteArray> read(const QString &key) override;
  bool remove(const QString &key) override;
  void askAgain() override;
  void setRefusedHandler(std::function<void()> handler) override;

 private:
  // The outcome, remembered when it is a refusal.
  Outcome note(Outcome outcome);

  std::unique_ptr<Backend> m_backend;
  std::atomic<bool> m_refused{false};
  std::function<void()> m_onRefused;
};
