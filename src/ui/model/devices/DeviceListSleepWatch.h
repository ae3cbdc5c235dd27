#pragma once
// The device list's reaction to the computer's sleep: from the moment it is
// about to sleep until it woke, neither the list's refresh nor the
// connection road raises a message sheet (a sheet raised in the dark would
// greet the user with stale failures). It listens only between start() and
// stop(), while the screen is shown.
//
// Threading: GUI thread only. The port, the list and the road may die first.

#include <QMetaObject>
#include <QObject>
#include <QPointer>

class BoundDeviceConnection;
class DeviceListViewModel;
class PowerEvents;

class DeviceListSleepWatch : public QObject {
  Q_OBJECT
 public:
  DeviceListSleepWatch(PowerEvents *power, DeviceListViewModel *list, BoundDeviceConnection *road,
                       QObject *parent = nullptr);
  ~DeviceListSleepWatch() override;

  void start();
  void stop();
  bool isListening() const { return bool(m_sleep); }

 private:
  void setSleeping(bool sleeping);

  QPointer<PowerEvents> m_power;
  QPointer<DeviceListViewModel> m_list;
  QPointer<BoundDeviceConnection> m_road;
  QMetaObject::Connection m_sleep;
  QMetaObject::Connection m_wake;
};
