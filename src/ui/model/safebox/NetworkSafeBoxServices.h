#pragma once
// The safe box's ports over the landed managers: its password requests over
// the others manager of the shared facade, and its transfers over the
// facade's safe-box queues. Thin adapters: every request and text is the
// manager's own.
//
// Threading: main thread.

#include "ui/model/safebox/SafeBoxMenu.h"

#include <functional>

// The safe box's password requests over the others manager of the shared
// facade (none: they fail with an empty text).
class NetworkSafeBoxPasswords : public ISafeBoxPasswords {
 public:
  void modifyPassword(const QString &oldPassword, const QString &newPassword, Done done) override;
  void resetSafeBox(const QString &password, Done done) override;
};

// The safe-box queues of the shared facade; the records go through the hook
// given (the transfer store belongs to the composition root).
class NetworkSafeBoxTransfers : public ISafeBoxTransfers {
 public:
  explicit NetworkSafeBoxTransfers(std::function<void()> deleteRecords = {})
      : m_deleteRecords(std::move(deleteRecords)) {}
  void stopAndClear() override;
  void deleteRecords() override;

 private:
  std::function<void()> m_deleteRecords;
};
