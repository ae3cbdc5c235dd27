#include "LocalCaller.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <unistd.h>
#include <cstring>
#include <vector>

namespace demo {

namespace {

// A table's line: "sl local rem st queues tr retrnsmt uid timeout inode ...";
// addresses are the kernel's hex words, ports big-endian hex.
std::optional<uint> findInTable(const char *path, const QByteArray &local, const QByteArray &remote) {
  QFile table(QString::fromLatin1(path));
  if (!table.open(QIODevice::ReadOnly)) return std::nullopt;
  table.readLine();  // the heading
  // A busy machine lists a few thousand sockets; the bound keeps a runaway
  // table from holding the request for long.
  for (int lines = 0; lines < 1000000 && !table.atEnd(); ++lines) {
    const QList<QByteArray> fields = table.readLine().simplified().split(' ');
    if (fields.size() < 8 || fields[1] != local || fields[2] != remote) continue;
    bool ok = false;
    const uint uid = fields[7].toUInt(&ok);
    if (ok) return uid;
  }
  return std::nullopt;
}

QByteArray port(quint16 value) {
  return QByteArray::number(value, 16).toUpper().rightJustified(4, '0');
}

// An address as the kernel prints it: each 32-bit word of its bytes read in
// the machine's own order, in hex.
QByteArray address(const std::vector<unsigned char> &bytes) {
  QByteArray text;
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    quint32 word = 0;
    std::memcpy(&word, bytes.data() + i, sizeof word);
    text += QByteArray::number(word, 16).toUpper().rightJustified(8, '0');
  }
  return text;
}

}  // namespace

std::optional<uint> loopbackCallerUser(quint16 clientPort, quint16 serverPort) {
  if (clientPort == 0 || serverPort == 0) return std::nullopt;
  static const QByteArray v4 = address({127, 0, 0, 1});
  static const QByteArray v6 = address({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1});
  if (auto uid = findInTable("/proc/net/tcp", v4 + ':' + port(clientPort), v4 + ':' + port(serverPort)))
    return uid;
  return findInTable("/proc/net/tcp6", v6 + ':' + port(clientPort), v6 + ':' + port(serverPort));
}

uint processUser() {
  return ::geteuid();
}

}  // namespace demo
