/*
 * Runs a broadcast scan as a chain of event-loop callbacks. Starting binds a socket, sends both
 * probes and arms the timer; datagrams then pass through readPending() to handleDatagram(), which
 * filters, parses and merges them into m_records. The time-out or a failed bind or send leads to
 * finish(), which closes the socket and hands over the result. m_generation rises at each start
 * and each finish, so a time-out, failure report or queued read left from an earlier scan finds
 * another number and does nothing.
 */
#include "network/lan/UdpScanDeviceTask.h"

#include "common/DRVUserDefault.h"
#include "common/LogHelpers.h"

#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>

namespace {

class QtScanTimer : public UdpScanDeviceTask::Timer {
 public:
  // The QTimer is both a member and a child of owner. The task's m_timer is destroyed before its
  // QObject base deletes children, so the QTimer has left the child list by then.
  explicit QtScanTimer(QObject *owner) : m_timer(owner) {
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, owner, [this] {
      // The callback is moved out before it runs, because it may lead to a new start(), whose
      // callback must not be cleared or overwrite the one still running.
      if (auto fire = std::exchange(m_fire, {})) fire();
    });
  }
  void start(std::chrono::milliseconds interval, std::function<void()> fire) override {
    m_fire = std::move(fire);
    m_timer.start(interval);
  }
  void stop() override {
    m_timer.stop();
    m_fire = {};
  }

 private:
  QTimer m_timer;
  std::function<void()> m_fire;
};

// Untrusted text for one log line: control characters escaped.
QString printable(const QByteArray &data) {
  QString out;
  for (const QChar c : QString::fromUtf8(data)) {
    // A line feed is logged as \x0a, so an answer cannot break into a second log line.
    if (c.category() == QChar::Other_Control)
      out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    else
      out += c;
  }
  return out;
}

}  // namespace

UdpScanDeviceTask::Options UdpScanDeviceTask::Options::fromSettings() {
  Options options;
  // QHostAddress parses literal addresses and looks up no names, so a host name, an IPv6 address
  // or an empty setting keeps the broadcast default.
  const QHostAddress address(DRVUserDefault::textSetting(kAddressKey, QString()));
  if (address.protocol() == QAbstractSocket::IPv4Protocol) options.target = address;
  bool ok = false;
  const uint port = DRVUserDefault::value(kPortKey).toUInt(&ok);
  // Checked before narrowing: 70000 keeps the default port, where a bare cast would give 4464.
  if (ok && port > 0 && port <= 0xFFFF) options.port = static_cast<quint16>(port);
  return options;
}

UdpScanDeviceTask::UdpScanDeviceTask(Options options, std::unique_ptr<Timer> timer, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_timer(std::move(timer)) {
  if (!m_timer) m_timer = std::make_unique<QtScanTimer>(this);
}

UdpScanDeviceTask::~UdpScanDeviceTask() {
  m_timer->stop();
  closeSocket();
}

quint16 UdpScanDeviceTask::localPort() const {
  return m_socket ? m_socket->localPort() : 0;
}

void UdpScanDeviceTask::startScanDeviceByUdp(Completion completion) {
  DRVLOG("startScanDeviceByUdp");
  // A running scan is replaced: its completion is dropped, its socket closed.
  m_timer->stop();
  closeSocket();
  m_records.clear();
  m_dropped = 0;
  m_logged = 0;
  m_completion = std::move(completion);
  const quint64 generation = ++m_generation;

  auto *socket = new QUdpSocket(this);
  m_socket = socket;
  // Qt enables broadcast on every UDP socket; the probes and the answers
  // share this one ephemeral port.
  if (!socket->bind(QHostAddress(QHostAddress::AnyIPv4), 0)) {
    fail(socket->errorString());
    return;
  }
  connect(socket, &QUdpSocket::readyRead, this, [this, socket] {
    if (socket == m_socket) readPending();
  });
  for (const QByteArray &probe : {QByteArrayLiteral("scan"), QByteArrayLiteral("jscan")}) {
    if (socket->writeDatagram(probe, m_options.target, m_options.port) != probe.size()) {
      fail(socket->errorString());
      return;
    }
  }
  m_timer->start(kScanTime, [this, generation] {
    if (generation == m_generation) requestTimeout();
  });
}

void UdpScanDeviceTask::readPending() {
  for (int read = 0; read < kMaxDatagramsPerTurn; ++read) {
    if (!m_socket || !m_socket->hasPendingDatagrams()) return;
    // A datagram over the limit is read only up to it, then dropped.
    const QNetworkDatagram datagram = m_socket->receiveDatagram(LanReply::kMaxDatagramBytes + 1);
    if (!datagram.isValid()) return;
    // The one byte read beyond the limit lets parse() see an oversized datagram: one of 5000 bytes
    // arrives here as 2049 and is refused, where one cut at 2048 would pass for complete.
    handleDatagram(datagram.data(), datagram.senderAddress());
  }
  // More is waiting: it is read on a later turn, after what else is queued.
  if (m_readQueued || !m_socket || !m_socket->hasPendingDatagrams()) return;
  m_readQueued = true;
  QMetaObject::invokeMethod(
      this,
      [this, generation = m_generation] {
        // Reset before the generation test: a read left from a replaced scan must still clear the
        // flag, or later scans could not queue one.
        m_readQueued = false;
        if (generation == m_generation) readPending();
      },
      Qt::QueuedConnection);
}

void UdpScanDeviceTask::handleDatagram(const QByteArray &data, const QHostAddress &sender) {
  // A flood of answers must not flood the log as well.
  const bool logged = ++m_logged <= kMaxLoggedAnswers;
  // Logged ahead of the sender and format checks, so refused answers also use up the log
  // allowance.
  if (logged)
    LogHelpers::write(QStringLiteral("msg: %1").arg(printable(data.left(LanReply::kMaxDatagramBytes))));
  if (!LanReply::isLanSource(sender)) {
    ++m_dropped;
    return;
  }
  const auto parsed = LanReply::parse(data, sender);
  if (!parsed) {
    ++m_dropped;
    return;
  }
  const LanReply::Record &r = parsed->record;
  if (logged && r.contains(QStringLiteral("sn")))
    DRVLOG("scan: %s,%s", qUtf8Printable(printable(r.value(QStringLiteral("sn")).toString().toUtf8())),
           qUtf8Printable(r.value(QStringLiteral("ip")).toString()));
  switch (LanReply::merge(m_records, *parsed)) {
    case LanReply::Merge::Added:
    case LanReply::Merge::Renamed:
    case LanReply::Merge::Duplicate:
      break;
    case LanReply::Merge::Refused:
    case LanReply::Merge::NoSerial:
    case LanReply::Merge::Full:
      ++m_dropped;
      break;
  }
}

void UdpScanDeviceTask::requestTimeout() {
  finish(m_records, std::nullopt);
}

void UdpScanDeviceTask::fail(const QString &error) {
  DRVLOG("%s", qUtf8Printable(error));
  // Reported from the event loop, never inside the start call.
  const quint64 generation = m_generation;
  // Until this runs the socket stays in m_socket and isScanning() is true. A scan started in
  // between drops this error.
  QTimer::singleShot(0, this, [this, generation, error] {
    if (generation == m_generation) finish(std::nullopt, error);
  });
}

void UdpScanDeviceTask::finish(std::optional<LanReply::Records> records, std::optional<QString> error) {
  m_timer->stop();
  closeSocket();
  ++m_generation;  // nothing of this scan may report again
  // Runs last, with the scan's state already closed, so the completion may start the next scan at
  // once.
  if (auto done = std::exchange(m_completion, {})) done(std::move(records), std::move(error));
}

void UdpScanDeviceTask::closeSocket() {
  if (!m_socket) return;
  QUdpSocket *socket = m_socket;
  m_socket = nullptr;
  socket->disconnect(this);
  socket->close();
  socket->deleteLater();
}
