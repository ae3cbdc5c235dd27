#pragma once
// IAccountExits: the ways out of a device and out of the sign-in, as one
// port. leaveDevice is the one leave-device routine: every exit from a device
// to the device list ends through it (change device, restart, shutdown,
// sleep, unbind, a firmware upgrade's reboot), so they all close the same
// windows, empty the same queues and land on the same list.
//
// ShellAccountExits (NetworkHomeServices.h) implements it over the window
// registry, the session's queues and flags; tests record the steps.
//
// Threading: GUI thread.

#include <QUrl>

class IAccountExits {
 public:
  virtual ~IAccountExits() = default;
  virtual void openUrl(const QUrl &url) = 0;
  // Closes every registered window, the home window included.
  virtual void closeSessionWindows() = 0;
  // Empties the upload, download, safe-box upload and safe-box download queues.
  virtual void clearTransferQueues() = 0;
  // Sets the session's device count to 1, so the device list shows the
  // bound devices.
  virtual void resetDeviceCount() = 0;
  virtual void showDeviceList() = 0;
  virtual void deleteCookies() = 0;
  // Clears the signed-in flag and the automatic sign-in state, and erases
  // the stored account's secrets (the user's automatic sign-in option stays).
  virtual void clearSignIn() = 0;
  virtual void showSignInWindow() = 0;
  // The session ends (sign-out, leaving the device): nothing of it is renewed
  // or polled any more, its event stream closes and the record store lets go
  // of its file.
  virtual void endSession() = 0;

  // Leaves the account for the sign-in window: the session ends, the
  // sign-in is cleared, every registered window closes, the four transfer
  // queues are emptied, the device count becomes 1 and the sign-in window
  // comes to the front.
  void signOut() {
    endSession();
    clearSignIn();
    closeSessionWindows();
    clearTransferQueues();
    resetDeviceCount();
    showSignInWindow();
  }

  // Leaves the device for the device list, the sign-in kept: the device's
  // session ends, every registered window closes, the four transfer queues
  // are emptied, the device count becomes 1 and the device list comes to the
  // front.
  void leaveDevice() {
    endSession();
    closeSessionWindows();
    clearTransferQueues();
    resetDeviceCount();
    showDeviceList();
  }
};
