#pragma once
// A space view model wired to the space fakes, with its root folder set.

#include "fakes/FakeExecutor.h"
#include "fakes/FakeScheduler.h"
#include "fakes/FakeSessionPorts.h"
#include "fakes/FakeSpacePorts.h"
#include "ui/model/space/PrivateSpaceViewModel.h"

#include <gtest/gtest.h>

#include <memory>

template <class ViewModel = PrivateSpaceViewModel>
struct SpaceKit {
  spacefakes::FakeSpaceFileService files;
  spacefakes::FakeSpaceSession session;
  spacefakes::RecordingSpaceView view;
  spacefakes::RecordingSpaceCommands commands;
  spacefakes::RecordingSpaceDialogs dialogs;
  testkit::FakeScheduler scheduler;
  testkit::FakeExecutor executor;
  sessionfakes::FakeSettingsStore settings;
  AppEvents events;
  std::unique_ptr<ViewModel> vm;

  explicit SpaceKit(const QString &root = "/root") {
    vm = std::make_unique<ViewModel>(SpaceServices{&files, &session, &commands, &dialogs, &scheduler,
                                                   &executor, &settings, nullptr, &events});
    vm->setView(&view);
    vm->setCurrentPath(root);
  }
  ~SpaceKit() { vm.reset(); }

  qsizetype lastRequest() const { return files.lists.size() - 1; }
  // Answers the newest listing request.
  void answer(FileRecords rows, std::optional<qint64> page, std::optional<qint64> pages) {
    files.reply(lastRequest(), spacefakes::listing(std::move(rows), page, pages));
  }
  // Lists the current folder and answers with n rows (page 0 of pages).
  void open(int n, qint64 pages = 1) {
    vm->reloadCurrentPage();
    answer(spacefakes::records(vm->currentPath(), n), 0, pages);
    view.take();
  }
  // Enters a folder of the current one and answers with n rows.
  void enter(const QString &name, int n = 2, qint64 pages = 1) {
    vm->enterFolderWithFileInfo(*spacefakes::record(vm->currentPath(), name, "dir"));
    answer(spacefakes::records(vm->currentPath(), n), 0, pages);
    view.take();
  }
  QStringList names() const {
    QStringList result;
    for (int i = 0; i < vm->rows().count(); ++i) result.append(vm->rows().fileName(i));
    return result;
  }
};
