/*
 * Builds the tunnel engine's configuration file and writes it into the tunnel's home folder. The
 * text comes from a template file or, when no template path is given, from the built-in one; its
 * server address is extracted and checked, the home folder is put in front, and only then is the
 * disk touched. Each failure returns at once with a message in the result's error.
 */
#include "network/PPT/TunnelEngineConfig.h"

#include "utils/LocalFs.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>

const char *const TunnelEngineConfig::kBuiltIn =
    "(ModeClient){\n"
    "(Base){(MaxSess){64}(MaxTunnel){16}(MaxHttp){0}(ConnectTimeout){30}(SessBufSize){512}}\n"
    "(Node){(SvrAddr){192.0.2.10:7781}(CltAddr){0.0.0.0:0}(SvrName){PGSVR_PLACEHOLDER@example.invalid}"
    "(Digest){1}}\n"
    "(AccountCode){(Prefix){}(Domain){example.invalid}(Comment){}}\n"
    "(Log){(Level0){1}(Level1){1}(Level2){0}(Level3){0}}\n"
    "(Utilize){(DirectTunnelAccept){0}(DirectTunnelEnable){1}(LanScanEnable){1}(LanScanLabel){pgTunnel}}\n"
    "(Session){(BlockedTimeout){0}(HeldEndTimeout){10}}\n"
    "}\n";

namespace {

const QByteArray kSvrAddr = QByteArrayLiteral("(SvrAddr){");

// Reads one byte more than the limit, which is enough to tell an oversized file from one of
// exactly kMaxTextBytes without loading the rest. An oversized file leaves its partial text in
// *text, so callers must not use it after false.
bool readTemplate(const QString &path, QByteArray *text, QString *error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
    return false;
  }
  *text = file.read(TunnelEngineConfig::kMaxTextBytes + 1);
  if (text->size() > TunnelEngineConfig::kMaxTextBytes) {
    *error = QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(TunnelEngineConfig::kMaxTextBytes);
    return false;
  }
  return true;
}

}  // namespace

// The path goes into the text without escaping, so a bracket, brace or backslash in it would
// change the structure: a home of /a}b would close the element after /a. Such paths, control
// characters and relative paths give an empty result, which write reports as an error.
QByteArray TunnelEngineConfig::withHome(const QByteArray &text, const QString &home) {
  static const QString kOmlSyntax = QStringLiteral("(){}[]\\");
  if (!QDir::isAbsolutePath(home)) return {};
  for (const QChar c : home)
    if (kOmlSyntax.contains(c) || c.unicode() < 0x20) return {};
  // The engine reads the first "Home" element, so this one wins over any the
  // deployment's text carries.
  return "(Home){" + home.toUtf8() + "}" + text;
}

// Takes what stands between the first "(SvrAddr){" and the next closing brace, so "(SvrAddr){
// host:7781 }" gives "host:7781". A missing, unclosed or blank element gives an empty string.
QString TunnelEngineConfig::serverAddress(const QByteArray &text) {
  const qsizetype at = text.indexOf(kSvrAddr);
  if (at < 0) return {};
  const qsizetype from = at + kSvrAddr.size();
  const qsizetype end = text.indexOf('}', from);
  if (end < 0) return {};
  return QString::fromUtf8(text.mid(from, end - from)).trimmed();
}

// Strips the port before judging the host: "[2001:db8::1]:7781" becomes 2001:db8::1, and a single
// colon separates host and port. With several colons and no brackets the text is a bare IPv6
// address and stays whole.
bool TunnelEngineConfig::isPlaceholderAddress(const QString &address) {
  QString host = address;
  if (host.startsWith(QLatin1Char('['))) {
    host = host.mid(1, host.indexOf(QLatin1Char(']')) - 1);
  } else if (host.count(QLatin1Char(':')) == 1) {
    host = host.section(QLatin1Char(':'), 0, 0);
  }
  if (host.endsWith(QStringLiteral(".invalid"), Qt::CaseInsensitive)) return true;
  const QHostAddress ip(host);
  // A host name is not an IP literal and is not looked up, so it passes unless it ends in
  // .invalid.
  if (ip.isNull()) return false;
  static const std::pair<const char *, int> kRanges[] = {
      {"192.0.2.0", 24}, {"198.51.100.0", 24}, {"203.0.113.0", 24}, {"2001:db8::", 32}};
  for (const auto &[net, bits] : kRanges)
    if (ip.isInSubnet(QHostAddress(QString::fromLatin1(net)), bits)) return true;
  return false;
}

TunnelEngineConfig::Result TunnelEngineConfig::write(const QString &home, const QString &templatePath) {
  Result r;
  QByteArray text = kBuiltIn;
  if (!templatePath.isEmpty() && !readTemplate(templatePath, &text, &r.error)) return r;
  const QString server = serverAddress(text);
  if (server.isEmpty()) {
    r.error = QStringLiteral("the configuration names no rendezvous server");
    return r;
  }
  if (isPlaceholderAddress(server)) {
    r.error =
        QStringLiteral("the rendezvous server %1 is a placeholder; set \"tunnelConfigPath\"").arg(server);
    return r;
  }
  const QByteArray full = withHome(text, home);
  if (full.isEmpty()) {
    r.error = QStringLiteral("the tunnel folder %1 cannot be named in the configuration").arg(home);
    return r;
  }
  // The home folder and its file are the user's only.
  if (!LocalFs::ensurePrivateFolder(home)) {
    r.error = QStringLiteral("cannot make the tunnel folder %1").arg(home);
    return r;
  }
  const QString path = QDir(home).filePath(QString::fromLatin1(kFileName));
  if (!LocalFs::writePrivateFile(path, full)) {
    r.error = QStringLiteral("cannot write %1").arg(path);
    return r;
  }
  // Set only after the file is written, so no failed run returns a path.
  r.path = path;
  return r;
}
