#pragma once
// FileCommands wired to the command fakes and a space view model with a
// recording view, in a session sandbox whose download folder is a fresh
// temporary folder.

#include "fakes/FakeCommandPorts.h"
#include "fakes/FakeExecutor.h"
#include "fakes/SessionSandbox.h"
#include "ui/model/commands/FileCommands.h"
#include "ui/model/space/SpaceTestKit.h"

#include <QDir>
#include <QTemporaryDir>

struct CommandKit {
  testkit::SessionSandbox sandbox;
  QTemporaryDir dir;
  SpaceKit<> space;
  commandfakes::FakeCommandDevice device;
  commandfakes::RecordingHandOff handOff;
  commandfakes::RecordingViewers viewers;
  commandfakes::FakeFilePicker filePicker;
  commandfakes::FakeFolderPicker folderPicker;
  commandfakes::RecordingOperations operations;
  commandfakes::AnsweringDialogs dialogs;
  spacefakes::RecordingSpaceCommands others;
  testkit::FakeExecutor executor;
  std::unique_ptr<FileCommands> commands;

  explicit CommandKit(const QString &root = "/home/u") : space(root) {
    DRVUserDefault::setDownloadPathSetting(downloads());
    commands = std::make_unique<FileCommands>(FileCommandServices{
        &device, &handOff, &viewers, &filePicker, &folderPicker, &operations, &dialogs, &executor, &others});
    commands->setSpace(space.vm.get());
  }

  QString downloads() const { return dir.path() + QStringLiteral("/downloads"); }
  QStringList toasts() const { return space.view.only("showToast"); }
};

// A device entry.
inline FileAttributeInfoPtr entry(const QString &folder, const QString &name, const QString &type = "txt",
                                  qint64 length = 10) {
  auto info = spacefakes::record(folder, name, type);
  info->fileLength = length;
  return info;
}
