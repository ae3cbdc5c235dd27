#pragma once
// The storage page's device port over the session's system manager (none
// before a device sign-in: every request answers at once with "请求异常")
// and the model predicates of the session record. Thin forwards: every
// request and text is the manager's own.
//
// Threading: GUI thread.

#include "ui/model/settings/storage/StoragePorts.h"

#include <memory>

class NetworkSystemManager;

class NetworkStorageDevice : public IStorageDevice {
 public:
  explicit NetworkStorageDevice(std::shared_ptr<NetworkSystemManager> system) : m_system(std::move(system)) {}

  StorageModelFacts modelFacts() const override;
  QString productImage() const override;
  void smartInfo(Done done) override;
  void raidInfo(Done done) override;
  void raidRebuilding(std::function<void(bool rebuilding)> done) override;
  void databaseState(Done done) override;
  void databaseRepair(Done done) override;
  void restart(Done done) override;
  void diskTest(const QString &cmd, Done done) override;

 private:
  std::shared_ptr<NetworkSystemManager> m_system;
};
