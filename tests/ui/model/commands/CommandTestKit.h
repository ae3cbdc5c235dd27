#pragma once
// FileCommands wired to the command fakes, the kit's dialogs over the fake
// toolbar requests, and a space view model with a recording view (its anchor
// named "space"), in a session sandbox whose download folder is a fresh
// temporary folder.

#include "fakes/FakeCommandPorts.h"
#include "fakes/FakeExecutor.h"
#include "fakes/RecordingToasts.h"
#include "fakes/SessionSandbox.h"
#include "ui/model/AppEvents.h"
#include "ui/model/commands/FileCommands.h"
#include "ui/model/session/NetworkSessionFacts.h"
#include "ui/model/session/StoredSettings.h"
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
  kitfakes::FakeToolbarRequests requests;
  commandfakes::AnsweringDialogs dialogs;
  testkit::RecordingToasts feedback;  // the kit's toasts and spinners
  AppEvents events;
  spacefakes::RecordingSpaceCommands others;
  testkit::FakeExecutor executor;
  NetworkSessionFacts facts;  // the session core's download folders and setting
  StoredSettings settings;
  std::unique_ptr<FileCommands> commands;

  explicit CommandKit(const QString &root = "/home/u") : space(root) {
    DRVUserDefault::setDownloadPathSetting(downloads());
    space.view.anchorObject.setObjectName(QStringLiteral("space"));
    commands = std::make_unique<FileCommands>(FileCommandServices{&device, &handOff, &viewers, &filePicker,
                                                                  &folderPicker, toolbar(), &dialogs,
                                                                  &executor, &others, &facts, &settings});
    commands->setSpace(space.vm.get());
  }

  ToolbarServices toolbar(IToolbarRequests *through = nullptr) {
    return ToolbarServices{through ? through : &requests, &dialogs, &feedback, &events, nullptr};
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
