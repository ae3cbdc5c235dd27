#pragma once
// QZDiskDetectionListViewModel: the disk health check, a window of disk
// cards. On a P7 or an M4 Pro it reads the disks' SMART report itself; on
// other models it takes the disks the storage page handed over. Every card
// carries its disk-test key ("host" and the slot). The device then runs its
// disk test ("run"), and the check reads it ("read") every 30 s until the
// test is over; the results fill the cards ("健康状态: 良好", ...). A refused
// start shows its text and reads nothing. Closing the window stops the
// reads.
//
// Threading: GUI thread; device answers are guarded.

#include "ui/model/settings/storage/StoragePorts.h"

#include <QList>
#include <QObject>
#include <QPointer>

class QZDiskDetectionListViewModel : public QObject {
  Q_OBJECT
 public:
  static constexpr int kPollMs = 30000;
  enum class State { Idle, Refused, Running, Over, Closed };

  explicit QZDiskDetectionListViewModel(StorageServices services, QObject *parent = nullptr);
  ~QZDiskDetectionListViewModel() override;

  const QList<QZMemorySettingDiskDetailModel> &disks() const { return m_disks; }
  State state() const { return m_state; }
  // The refused start's text.
  QString detail() const { return m_detail; }
  // A card's bay name.
  QString bayName(const QZMemorySettingDiskDetailModel &disk) const;
  bool isPolling() const { return m_timer != 0; }

  // Opens the check with the storage page's disks.
  void start(const QList<QZMemorySettingDiskDetailModel> &handed);
  // The window closed: nothing more is read.
  void close();

 signals:
  void changed();

 private:
  void run();
  void schedule();
  void poll();
  void takeResults(const QJsonObject &data);

  StorageServices m_services;
  QList<QZMemorySettingDiskDetailModel> m_disks;
  State m_state = State::Idle;
  QString m_detail;
  quint64 m_timer = 0;
};
