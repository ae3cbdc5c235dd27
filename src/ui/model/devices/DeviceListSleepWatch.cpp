/*
 * Forwards the power port's sleep and wake signals to both the device list and the connection
 * road, for as long as the two connections made by start() exist.
 */
#include "ui/model/devices/DeviceListSleepWatch.h"

#include "ui/model/devices/BoundDeviceConnection.h"
#include "ui/model/devices/DeviceListViewModel.h"
#include "ui/model/devices/PowerEvents.h"

DeviceListSleepWatch::DeviceListSleepWatch(PowerEvents *power, DeviceListViewModel *list,
                                           BoundDeviceConnection *road, QObject *parent)
    : QObject(parent), m_power(power), m_list(list), m_road(road) {}

DeviceListSleepWatch::~DeviceListSleepWatch() {
  stop();
}

void DeviceListSleepWatch::start() {
  // A live m_sleep means start() already ran; connecting again would deliver each signal twice.
  // stop() clears it, so start() works again.
  if (!m_power || m_sleep) return;
  m_sleep = connect(m_power, &PowerEvents::willSleep, this, [this] { setSleeping(true); });
  m_wake = connect(m_power, &PowerEvents::didWake, this, [this] { setSleeping(false); });
}

void DeviceListSleepWatch::stop() {
  disconnect(m_sleep);
  disconnect(m_wake);
  m_sleep = {};
  m_wake = {};
}

void DeviceListSleepWatch::setSleeping(bool sleeping) {
  if (m_list) m_list->setSleeping(sleeping);
  if (m_road) m_road->setSleeping(sleeping);
}
