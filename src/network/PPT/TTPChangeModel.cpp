/*
 * Drives the tunnel engine through a table of C function pointers and turns its records and codes
 * into local addresses and results. Starting sets a running mark that makes later starts return at
 * once; the connect methods do not check it. Both of them authenticate the peer, add an entry from
 * a local port to the device's address, and return the code of a final query of the engine's
 * table. connectPPt draws random ports and remembers its entry per peer so that the next call can
 * delete it, while connectWithPPT takes the address it is given. Stopping clears the mark and the
 * remembered entries.
 */
#include "network/PPT/TTPChangeModel.h"

#include "common/LogHelpers.h"

#include <QRandomGenerator>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

const QString kHttp = QStringLiteral("http://");
const QString kDeviceWebPort = QStringLiteral("127.0.0.1:80");  // on the peer's side

QString localAddress(int port) {
  return QStringLiteral("127.0.0.1:%1").arg(port);
}

// A field of a record the engine filled: at most its width, NUL or not.
QString field(const char *text, size_t width) {
  // strnlen stops at the array's width, so a record filled to its last byte without a NUL is not
  // read past its end.
  return QString::fromUtf8(text, qsizetype(strnlen(text, width)));
}

}  // namespace

TTPChangeModel::TTPChangeModel(Options options) : m_o(std::move(options)) {}

// connectStart hands this to the engine as a plain function pointer, so it is static and uses no
// object state. Levels 0 and 1 pass; higher levels and null text are dropped.
void TTPChangeModel::engineLogLine(unsigned int level, const char *text) {
  if (level > kEngineLogLevelKept || !text) return;
  QString line = QString::fromUtf8(text);
  while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r'))) line.chop(1);
  LogHelpers::write(QStringLiteral("{pgTunnel} ") + line);
}

QString TTPChangeModel::systemInfo(const QString &installationId) {
  return QStringLiteral(
             "(DevID){%1}(MacAddr){}(CpuMHz){0}(MemSize){0}(BrwVer){}(OSVer){}(OSSpk){}(OSType){IOS}")
      .arg(installationId);
}

QString TTPChangeModel::peerAuthText(const QString &accessToken) {
  QString reversed;
  reversed.reserve(accessToken.size());
  for (auto it = accessToken.crbegin(); it != accessToken.crend(); ++it) reversed.append(*it);
  return reversed;
}

// The remainder is taken unsigned, so a large draw cannot become a negative port. For example,
// 70000 % 65535 is 4465, below the floor, and gives 9465; a remainder of 5000 or more is used as
// it is. Ports 5000 to 9999 can therefore come from two remainders each.
int TTPChangeModel::portForDraw(quint32 r) {
  const int port = int(r % quint32(kPortModulus));
  return port >= kPortFloor ? port : port + kPortFloor;
}

// The result holds only for the moment of the call: the socket is closed again before the engine
// uses the port, so another process can take it in between. connectPPt copes by drawing a new port
// when the add fails. A socket that cannot be created counts as a busy port.
bool TTPChangeModel::probeBind(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(quint16(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool free = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
  ::close(fd);
  return free;
}

int TTPChangeModel::connectStart(const QString &id) {
  if (m_running) return 0;
  if (!m_o.configFile) DRVLOG("cfgPath: %s", qUtf8Printable(m_o.configPath));
  if (id.isEmpty() || !m_o.api.isComplete()) return 1;
  QString configPath = m_o.configPath;
  if (m_o.configFile) {
    configPath = m_o.configFile();
    DRVLOG("cfgPath: %s", qUtf8Printable(configPath));
    if (configPath.isEmpty()) {
      DRVLOG("pgTunnelStart: no configuration file, the tunnel is not started");
      return 1;
    }
  }
  // The text is formatted into a 256-byte buffer by the engine's contract.
  const QByteArray info = systemInfo(id).toUtf8().left(kTextBuf - 1);
  const int err = m_o.api.start(configPath.toUtf8().constData(), info.constData(), nullptr,
                                &TTPChangeModel::engineLogLine);
  if (err != 0) {
    DRVLOG("pgTunnelStart, iErr=%d", err);
    return 1;
  }
  DRVLOG("Tunnel is running.");
  // Set as soon as the start succeeds; the version and comment calls below do not change the
  // result.
  m_running = true;
  if (m_o.pauseAfterStart) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  char version[kTextBuf] = {};
  m_o.api.versionGet(version);
  char comment[kTextBuf] = {};
  if (m_o.api.commentGet(comment) == 0)
    DRVLOG("demoTunnel: CommentGet, szComment=%s", qUtf8Printable(field(comment, sizeof comment)));
  DRVLOG("TunnelStart, success");
  return 0;
}

void TTPChangeModel::getPeeridInfo(const QString &sid) {
  if (!m_o.api.isComplete()) return;
  PGTunnelPeerInfo info{};
  if (m_o.api.peerInfoGet(sid.toUtf8().constData(), &info) != 0) return;
  DRVLOG("info: %s %s %s %s %s %s", qUtf8Printable(field(info.peerid, sizeof info.peerid)),
         qUtf8Printable(field(info.addrlocal, sizeof info.addrlocal)),
         qUtf8Printable(field(info.addrremote, sizeof info.addrremote)),
         qUtf8Printable(field(info.tunnellocal, sizeof info.tunnellocal)),
         qUtf8Printable(field(info.tunnelremote, sizeof info.tunnelremote)),
         qUtf8Printable(field(info.privremote, sizeof info.privremote)));
}

int TTPChangeModel::drawFreePort() {
  int port = 0;
  for (int i = 0; i < kPortTries; ++i) {
    port = portForDraw(m_o.random ? m_o.random() : QRandomGenerator::system()->generate());
    if (m_o.isPortFree ? m_o.isPortFree(port) : probeBind(port)) return port;
  }
  return port;  // every draw busy: the engine's add decides
}

int TTPChangeModel::addEntry(const QString &sid, const QString &clientAddress) {
  char answer[64] = {};
  const QString target = m_o.deviceAddress.isEmpty() ? kDeviceWebPort : m_o.deviceAddress;
  const int err = m_o.api.connectAdd("", sid.toUtf8().constData(), 0, 1, target.toUtf8().constData(),
                                     clientAddress.toUtf8().constData(), answer);
  if (err != 0)
    DRVLOG("ConnectAdd, iError=%d", err);
  else
    DRVLOG("Connect success %s", qUtf8Printable(field(answer, sizeof answer)));
  return err;
}

// *entry is written only on success, so a caller's empty optional stays empty when the query
// fails.
int TTPChangeModel::queryLocal(const QString &clientAddress, std::optional<PGTunnelCnntInfo> *entry) {
  PGTunnelCnntInfo info{};
  const int err = m_o.api.connectLocalQuery(clientAddress.toUtf8().constData(), &info);
  if (err != 0) {
    DRVLOG("demoTunnel: ConnectLocalQuery, iErr=%d", err);
    return err;
  }
  DRVLOG("demoTunnel: ConnectLocalQuery, sClientAddr=%s",
         qUtf8Printable(field(info.clientaddr, sizeof info.clientaddr)));
  if (entry) *entry = info;
  return 0;
}

int TTPChangeModel::connectPPt(const QString &sid, const QString &accessToken, QString *address) {
  if (!m_o.api.isComplete()) return -6;
  // Authentication comes before the old entry is deleted, so a refused token leaves the peer's
  // previous link in place.
  const int auth =
      m_o.api.peerAuthSet(sid.toUtf8().constData(), peerAuthText(accessToken).toUtf8().constData());
  if (auth != 0) {
    DRVLOG("PPT认证失败!");
    return auth;
  }
  if (const auto previous = m_freshEntries.constFind(sid); previous != m_freshEntries.cend()) {
    // The argument refers to the value inside the hash. clearPPT does not touch m_freshEntries, so
    // the reference holds until the remove that follows; removing first would leave it dangling.
    clearPPT(*previous);
    m_freshEntries.remove(sid);
  }
  QString clientAddress;
  // Each round draws a fresh port, with up to 16 probes, so at most 48 ports are tried. When all
  // three adds fail, *address is left untouched, nothing is remembered, and the query below runs
  // on the last address tried.
  for (int i = 0; i < kAddTries; ++i) {
    clientAddress = localAddress(drawFreePort());
    if (addEntry(sid, clientAddress) == 0) {
      if (address) *address = clientAddress;
      m_freshEntries.insert(sid, clientAddress);
      break;
    }
  }
  return queryLocal(clientAddress);
}

int TTPChangeModel::connectWithPPT(const QString &sid, const QString &url, const QString &accessToken) {
  if (!m_o.api.isComplete()) return -6;
  const QString clientAddress = QString(url).remove(kHttp);
  // An entry the engine still holds for this peer is used as it is: adding
  // it again would only be refused.
  std::optional<PGTunnelCnntInfo> existing;
  if (queryLocal(clientAddress, &existing) == 0 && existing &&
      field(existing->peerid, sizeof existing->peerid) == sid)
    return 0;
  const int auth =
      m_o.api.peerAuthSet(sid.toUtf8().constData(), peerAuthText(accessToken).toUtf8().constData());
  if (auth != 0) {
    DRVLOG("PPT认证失败!");
    return auth;
  }
  // A failed add is only logged here, since the query decides the result. The address is not
  // recorded in m_freshEntries, unlike in connectPPt.
  addEntry(sid, clientAddress);
  return queryLocal(clientAddress);
}

void TTPChangeModel::clearPPT(const QString &clientAddress) {
  if (!m_o.api.isComplete()) return;
  const int err = m_o.api.connectLocalDelete("", clientAddress.toUtf8().constData());
  if (err != 0)
    DRVLOG("clear: %d", err);
  else
    DRVLOG("断开ppt");
  // Run for its log line, which tells whether the entry is still in the table; the code is
  // dropped.
  queryLocal(clientAddress);
}

void TTPChangeModel::stopPPT() {
  // Checks only its own pointer, not the whole table, and the state below is reset even when there
  // is no stop function.
  if (m_o.api.stop) m_o.api.stop();
  m_running = false;
  m_freshEntries.clear();  // the engine's table went with it
}

int TTPChangeModel::getLoginStatus() {
  // Stays -1 when there is no status function or the call leaves the variable unwritten.
  int status = -1;
  if (m_o.api.statusGet) m_o.api.statusGet(0, &status);
  return status;
}

void TTPChangeModel::LoginNow() {
  if (!m_o.api.control) return;
  const int err = m_o.api.control(0, "");
  if (err != 0) DRVLOG("Control, iError=%d", err);
}
