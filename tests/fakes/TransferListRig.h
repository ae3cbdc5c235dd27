#pragma once
// The transfer lists' services over recording fakes, for the tests of the
// transfer models and screens: one fake serves queues, history and device
// tasks; the scheduler is a fake clock. Links drv_ui_model.

#include "fakes/FakeScheduler.h"
#include "fakes/FakeToolbarPorts.h"
#include "fakes/FakeTransferListPorts.h"
#include "fakes/RecordingToasts.h"

namespace testkit {

struct TransferListRig {
  TransferListRig() = default;
  TransferListRig(const TransferListRig &) = delete;
  TransferListRig &operator=(const TransferListRig &) = delete;

  FakeTransferLists lists;
  FakeTransferFiles files;
  FakeScheduler clock;
  RecordingToasts toasts;
  kitfakes::ScriptedDialogs dialogs;
  TransferListServices services{&lists, &lists, &lists, &files, &clock, &toasts, &dialogs};
};

}  // namespace testkit
