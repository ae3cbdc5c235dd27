#pragma once
// The one clock of the transfer engine: completion times, speed samples and
// the creation time of file records. Tests pass a clock they set by hand.
//
// Threading: now() may be called from any thread.

#include <QDateTime>

class TransferClock {
 public:
  virtual ~TransferClock() = default;
  // The current local date and time.
  virtual QDateTime now() const = 0;
};

class SystemTransferClock : public TransferClock {
 public:
  QDateTime now() const override { return QDateTime::currentDateTime(); }
};
