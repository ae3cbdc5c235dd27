#pragma once
// Fakes of the folder picker's ports (ui/model/spaceview/DirectoryBrowserPorts.h).
//
// FakePickerListings records every listing with its completion; the test
// answers them in any order (late, twice, never). FakePickerSession answers
// from fields and counts the rights refreshes asked for. PickerFakes holds
// every fake the picker's view model is made with.

#include "fakes/FakeSpacePorts.h"
#include "fakes/RecordingToasts.h"
#include "ui/model/AppEvents.h"
#include "ui/model/spaceview/DirectoryBrowserViewModel.h"

#include <QStringList>

namespace pickerfakes {

struct FakePickerListings : IPickerListings {
  struct Call {
    QString kind;  // "folders", "entries" or "groups"
    QString path;
    SpaceRecordsCompletion records;
    SpaceDataCompletion data;
  };
  void folders(const QString &path, SpaceRecordsCompletion done) override {
    calls.append({QStringLiteral("folders"), path, std::move(done), {}});
  }
  void entries(const QString &path, SpaceRecordsCompletion done) override {
    calls.append({QStringLiteral("entries"), path, std::move(done), {}});
  }
  void groupSpaces(SpaceDataCompletion done) override {
    calls.append({QStringLiteral("groups"), QString(), {}, std::move(done)});
  }
  // "kind path" of every call, in order.
  QStringList asked() const {
    QStringList out;
    for (const Call &c : calls) out.append(c.path.isEmpty() ? c.kind : c.kind + ' ' + c.path);
    return out;
  }
  QList<Call> calls;
};

struct FakePickerSession : IPickerSession {
  qint64 privatePerm() const override { return privateRight; }
  qint64 publicPerm() const override { return publicRight; }
  qint64 usbPerm() const override { return usbRight; }
  std::optional<QString> uid() const override { return user; }
  bool hasGroupSpaces() const override { return groups; }
  bool isP7Family() const override { return p7; }
  bool canMoveIntoSafeBox() const override { return safeBoxOpen; }
  void refreshPermissions() override { ++refreshes; }

  qint64 privateRight = 1;
  qint64 publicRight = 1;
  qint64 usbRight = 1;
  std::optional<QString> user = QStringLiteral("alice");
  bool groups = true;
  bool p7 = false;
  bool safeBoxOpen = true;
  int refreshes = 0;
};

// The view model's services over the fakes (no home container, the clock).
struct PickerFakes {
  FakePickerListings listings;
  spacefakes::FakeUsbDisks disks;
  FakePickerSession session;
  spacefakes::RecordingSpaceDialogs dialogs;
  testkit::RecordingToasts toasts;
  AppEvents events;

  DirectoryBrowserViewModel::Services services() {
    DirectoryBrowserViewModel::Services s;
    s.listings = &listings;
    s.disks = &disks;
    s.session = &session;
    s.dialogs = &dialogs;
    s.toasts = &toasts;
    s.events = &events;
    return s;
  }
};

}  // namespace pickerfakes
