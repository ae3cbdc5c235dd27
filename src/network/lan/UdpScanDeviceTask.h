#pragma once
// LAN discovery: finds the storage devices on the local network by UDP
// broadcast.
//
// A scan binds one ephemeral IPv4 port, sends the probes "scan" (4 bytes)
// and "jscan" (5 bytes), no terminator, from it to the broadcast address and
// port (settings kAddressKey and kPortKey; by default 255.255.255.255:7979),
// collects the answers that reach that port (LanReply) for 10 s and hands the
// caller a snapshot of the discovery records. Answers from senders outside
// the private, link-local and loopback ranges are dropped.
//
// One scan at a time: a new scan replaces the running one, whose completion
// is then never called and whose socket is closed at once. The socket is
// closed when a scan ends, so late answers change nothing.
//
// A flood of answers never holds that thread: at most kMaxDatagramsPerTurn
// datagrams are read per turn of its event loop, the rest on later turns
// after whatever else waits (the time-out included), so a scan ends at its
// 10 s whatever arrives. At most kMaxLoggedAnswers answers of a scan are
// logged; later ones are only counted.
//
// Threading: owned by and used on one thread with an event loop (the GUI
// thread); the socket, the time-out and every completion run there. The
// completion never runs inside startScanDeviceByUdp.

#include "network/lan/LanDiscovery.h"
#include "network/lan/LanReply.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QUdpSocket>

#include <chrono>
#include <functional>
#include <memory>

class UdpScanDeviceTask : public QObject, public LanDiscovery {
  Q_OBJECT
 public:
  // Settings that point discovery elsewhere (tests, a demo device).
  static inline const QString kAddressKey = QStringLiteral("lanScanAddress");
  static inline const QString kPortKey = QStringLiteral("lanScanPort");
  static constexpr quint16 kDefaultPort = 7979;
  static constexpr std::chrono::milliseconds kScanTime{10000};
  // Answers written to the log per scan (with every line each writes);
  // later ones are only counted.
  static constexpr int kMaxLoggedAnswers = 64;
  // Datagrams read per turn of the event loop.
  static constexpr int kMaxDatagramsPerTurn = 32;

  // The time-out of a scan, as a port so tests step it by hand.
  class Timer {
   public:
    virtual ~Timer() = default;
    // Calls fire once after the interval unless stopped first; a new start
    // replaces the pending one.
    virtual void start(std::chrono::milliseconds interval, std::function<void()> fire) = 0;
    virtual void stop() = 0;
  };

  struct Options {
    QHostAddress target = QHostAddress(QHostAddress::Broadcast);
    quint16 port = kDefaultPort;
    // The address and port of the settings, else the defaults.
    static Options fromSettings();
  };

  // A null timer: a QTimer on this object's thread.
  explicit UdpScanDeviceTask(Options options = Options::fromSettings(), std::unique_ptr<Timer> timer = {},
                             QObject *parent = nullptr);
  ~UdpScanDeviceTask() override;

  // Starts a scan (see LanDiscovery).
  void startScanDeviceByUdp(Completion completion) override;

  // The records of the running or latest scan.
  const LanReply::Records &resultArray() const { return m_records; }
  bool isScanning() const { return m_socket != nullptr; }
  // The local port of the running scan (0 when idle).
  quint16 localPort() const;
  // Datagrams dropped in the latest scan (unreadable, too long, foreign
  // sender, unknown serial).
  int droppedCount() const { return m_dropped; }

 private:
  void readPending();
  void handleDatagram(const QByteArray &data, const QHostAddress &sender);
  void requestTimeout();
  void fail(const QString &error);
  void finish(std::optional<LanReply::Records> records, std::optional<QString> error);
  void closeSocket();

  Options m_options;
  std::unique_ptr<Timer> m_timer;
  QPointer<QUdpSocket> m_socket;
  LanReply::Records m_records;
  Completion m_completion;
  quint64 m_generation = 0;
  int m_dropped = 0;
  int m_logged = 0;
  bool m_readQueued = false;  // a read is queued for a later turn
};
