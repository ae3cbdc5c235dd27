// The logind watcher turns PrepareForSleep's argument into the port's two
// signals, and stays silent and usable without a system bus.
#include "app/LogindPowerEvents.h"

#include <gtest/gtest.h>
#include <QSignalSpy>

namespace {

TEST(LogindPowerEventsTest, PrepareForSleepBecomesSleepOrWake) {
  LogindPowerEvents power;  // with or without a bus: never throws, never blocks
  QSignalSpy sleep(&power, &PowerEvents::willSleep);
  QSignalSpy wake(&power, &PowerEvents::didWake);
  power.prepareForSleep(true);
  EXPECT_EQ(sleep.size(), 1);
  EXPECT_EQ(wake.size(), 0);
  power.prepareForSleep(false);
  EXPECT_EQ(sleep.size(), 1);
  EXPECT_EQ(wake.size(), 1);
}

}  // namespace
