#pragma once
// PowerEvents from systemd-logind: its PrepareForSleep(bool) signal on the
// system bus, true before the computer sleeps and false once it woke. No
// inhibitor lock is taken: the screens only stop raising sheets, which needs
// no delay of the sleep.
//
// Without a system bus or logind (containers, CI, builds without QtDBus)
// the object stays silent; isListening() tells which.
//
// Threading: made and used on the GUI thread; the bus delivers the signal
// there.

#include "ui/model/devices/PowerEvents.h"

class LogindPowerEvents : public PowerEvents {
  Q_OBJECT
 public:
  explicit LogindPowerEvents(QObject *parent = nullptr);

  bool isListening() const { return m_listening; }

  // The logind signal's argument turned into willSleep or didWake. A slot:
  // the bus connects by signature, the only form QtDBus offers.
  Q_SLOT void prepareForSleep(bool start);

 private:
  bool m_listening = false;
};
