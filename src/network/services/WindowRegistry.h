#pragma once
// What code outside the shell asks of its window registry: closing the
// session's windows and bringing the device list forward. The shell
// implements it with its registered controllers; the event stream's tests use
// a fake.
//
// Threading: main thread only.

class WindowRegistry {
 public:
  virtual ~WindowRegistry() = default;

  // Closes every window the application registers (home, upgrade, settings,
  // viewers, task lists and the others) and clears the device flags of the
  // global state; it does not open the device list.
  virtual void closeAllOtherWindows() = 0;
  // Makes the device-list window key and orders it front: the registered
  // device-list controller, or a new one when none is registered.
  virtual void showDeviceList() = 0;
};
