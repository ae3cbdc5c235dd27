#pragma once
// Recording fakes of the settings pages' ports: a folder chooser that
// answers the folder the test sets (or a cancel) and reports the folders the
// test marks unwritable; a client cache that logs each step in order.

#include "ui/model/settings/SettingsPorts.h"

#include <QSet>
#include <QStringList>

namespace settingsfakes {

class FakeFolderChooser : public IFolderChooser {
 public:
  std::optional<QString> answer;  // nothing: the user cancels
  QSet<QString> unwritable;
  int asked = 0;

  std::optional<QString> chooseFolder(QObject *) override {
    ++asked;
    return answer;
  }
  bool isWritable(const QString &folder) const override { return !unwritable.contains(folder); }
};

class RecordingClientCache : public IClientCache {
 public:
  QStringList steps;
  void clearImageCache() override { steps << QStringLiteral("imageCache"); }
  void removeTemporaryFolders() override { steps << QStringLiteral("tempFolders"); }
  bool storeResets = true;  // what resetTransferStore answers
  bool resetTransferStore() override {
    steps << QStringLiteral("transferStore");
    return storeResets;
  }
  void restartLogFile() override { steps << QStringLiteral("log"); }
};

}  // namespace settingsfakes
