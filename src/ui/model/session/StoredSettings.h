#pragma once
// ISettingsStore over the settings store of the session core
// (DRVUserDefault): each setting reads and writes through its own getter and
// setter there, so defaults, keys per device and side effects stay the store's
// (a gesture lock switched off also clears its code). The display type is the
// one setting kept for this process only (DRVGlobalInfo). Deployment values are
// DRVUserDefault::textSetting.
//
// One instance per process (the composition root's): a change notice reaches
// whoever listens to that instance.
//
// Threading: main thread.

#include "ui/model/session/SessionPorts.h"

class StoredSettings : public ISettingsStore {
  Q_OBJECT
 public:
  using ISettingsStore::ISettingsStore;

  QString deploymentText(const QString &key, const QString &fallback) const override;

 protected:
  QVariant read(Setting setting) const override;
  void write(Setting setting, const QVariant &value) override;
};
