#pragma once
// QZSettingDeviceRunStateModel: the live state of the session's device, as
// texts: uptime, upload and download speed, CPU and memory use (each the mean
// of the last five samples), whether the fan turns, and the temperature of
// the disk in each bay.
//
// Polling runs only while the page is shown: start() (on show) asks for the
// system state at once and every 3 s, and for the disks' SMART data at once
// and every 30 s, and shows "*" as the memory figure until the next state
// arrives; stop() (on hide, on close; the model's end at the session's end)
// ends both polls, and replies of an ended poll are dropped. One request of
// each kind is in flight at a time: a tick that finds the last one
// unanswered asks nothing.
//
// Replies are read figure by figure: a missing key, a value of another type,
// a negative uptime or speed, or a number no figure can hold leaves that
// figure as it was and the others still apply. CPU and memory samples are
// kept between 0 and 100. The sample lists (at most five each) live as long
// as the model, across polls.
//
// Disk rows by model: a one-disk model shows only its disk (slot 0); a
// five-bay model rows "盘1" to "盘5" for slots 1 to 5; any other two rows:
// on M4 and M4 Pro "左一" (slot 1) and "左二" (slot 0), else "硬盘A" (slot 0)
// and "硬盘B" (slot 1), the bays as the storage page and the health check
// name them. A slot without a disk reads "未插入硬盘".
//
// Threading: GUI thread; timers through IScheduler.

#include "ui/model/settings/device/DeviceSettingsPorts.h"

#include <QList>
#include <QObject>

#include <array>
#include <optional>

class IScheduler;

class QZSettingDeviceRunStateModel : public QObject {
  Q_OBJECT
 public:
  static constexpr int kStateIntervalMs = 3000;
  static constexpr int kSmartIntervalMs = 30000;
  static constexpr int kSamples = 5;
  static constexpr int kBays = 5;
  static constexpr int kRowHeight = 36;
  static inline const QString kPending = QStringLiteral("*");
  static inline const QString kNoDisk = QStringLiteral("未插入硬盘");

  enum class Fan { Unknown, Still, Turning };

  struct Services {
    IDeviceSystem *device = nullptr;
    IScheduler *scheduler = nullptr;
  };

  struct DiskRow {
    QString name;
    QString temperature;
    bool visible = false;
    int height = 0;
    bool operator==(const DiskRow &) const = default;
  };

  struct Figures {
    QString uptime;
    QString upload;
    QString download;
    QString cpu;
    QString memory;
    Fan fan = Fan::Unknown;
    bool singleDisk = false;  // only singleDiskTemperature is shown
    QString singleDiskTemperature;
    std::array<DiskRow, kBays> rows;
  };

  explicit QZSettingDeviceRunStateModel(Services services, QObject *parent = nullptr);

  void start();
  void stop();
  bool isPolling() const { return m_polling; }

  const Figures &figures() const { return m_figures; }
  const QList<double> &cpuSamples() const { return m_cpu; }
  const QList<double> &memorySamples() const { return m_memory; }

  // Applies a system-state reply or the SMART data (what the polls do).
  void applyState(const QJsonObject &reply);
  void applySmart(const QJsonValue &data);

 signals:
  void changed();

 private:
  void pollState();
  void pollSmart();
  void fetchState();
  void fetchSmart();
  static QString addSample(QList<double> &samples, double value);

  Services m_services;
  Figures m_figures;
  QList<double> m_cpu;
  QList<double> m_memory;
  bool m_polling = false;
  quint64 m_generation = 0;  // a new poll drops the replies of the one before
  bool m_stateInFlight = false;
  bool m_smartInFlight = false;
  quint64 m_stateTimer = 0;
  quint64 m_smartTimer = 0;
};
