// demo-device: serves a folder over the storage device's HTTP interface on
// 127.0.0.1, for trying the client without a device.
//
//   demo-device --root DIR [--port N] [--user NAME] [--password P | --password-file FILE]
//               [--temp DIR] [--fault PATH:DELAY_MS[:CODE]]... [--option KEY=VALUE]...
//
// Without a password one is made up. --password-file keeps the password out
// of the process list, which every user of the machine can read. The address, user name and
// password to type into the client's local-mode sign-in are printed once the
// device listens; SIGINT or SIGTERM stops it.
#include "DemoDevice.h"
#include "DemoSecretFile.h"
#include "DemoStopSignals.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

namespace {

void usage() {
  std::fputs(
      "usage: demo-device --root DIR [--port N] [--user NAME] [--password P | --password-file FILE]\n"
      "                   [--temp DIR] [--fault PATH:DELAY_MS[:CODE]]... [--option KEY=VALUE]...\n",
      stderr);
}

// "/drvapi/file:500:-40000": a delay of 500 ms, then the error code (optional).
bool parseFault(const QString &text, QString &path, demo::DemoFault &fault) {
  const QStringList parts = text.split(u':');
  if (parts.size() < 2 || parts.size() > 3 || !parts[0].startsWith(u'/')) return false;
  bool ok = false;
  path = parts[0];
  fault.delay = std::chrono::milliseconds(parts[1].toLongLong(&ok));
  if (!ok || fault.delay.count() < 0) return false;
  if (parts.size() == 3) {
    fault.errorCode = parts[2].toInt(&ok);
    if (!ok) return false;
  }
  return true;
}

struct Options {
  demo::DemoConfig config;
  std::vector<std::pair<QString, demo::DemoFault>> faults;
};

bool parse(const QStringList &args, Options &out) {
  for (qsizetype i = 1; i < args.size(); ++i) {
    const QString &a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (!hasValue) return false;
    const QString value = args[++i];
    if (a == QLatin1String("--root")) {
      out.config.root = value;
    } else if (a == QLatin1String("--port")) {
      bool ok = false;
      const uint port = value.toUInt(&ok);
      if (!ok || port > 65535) return false;
      out.config.port = static_cast<quint16>(port);
    } else if (a == QLatin1String("--user")) {
      out.config.user = value;
    } else if (a == QLatin1String("--temp")) {
      out.config.tempDir = value;
    } else if (a == QLatin1String("--password")) {
      out.config.password = value;
    } else if (a == QLatin1String("--password-file")) {
      out.config.password = demo::secretFromFile(value);
      if (out.config.password.isEmpty()) return false;
    } else if (a == QLatin1String("--option")) {
      // A switch of an operation family, such as "model=P7".
      const qsizetype eq = value.indexOf(u'=');
      if (eq <= 0) return false;
      out.config.options[value.left(eq)] = value.mid(eq + 1);
    } else if (a == QLatin1String("--fault")) {
      QString path;
      demo::DemoFault fault;
      if (!parseFault(value, path, fault)) return false;
      out.faults.emplace_back(path, fault);
    } else {
      return false;
    }
  }
  return !out.config.root.isEmpty();
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);  // only for the arguments' decoding
  Options options;
  if (!parse(QCoreApplication::arguments(), options)) {
    usage();
    return 2;
  }
  // The signals are taken by stop.wait() below, on this thread only.
  const demo::StopSignals stop;

  demo::DemoDevice device(options.config);
  for (const auto &[path, fault] : options.faults) device.setFault(path, fault);
  if (!device.start()) {
    std::fprintf(stderr, "demo-device: %s\n", qUtf8Printable(device.lastError()));
    return 1;
  }
  std::printf("demo device listening on %s\n", qUtf8Printable(device.baseUrl()));
  std::printf("folder:   %s\n", qUtf8Printable(device.rootPath()));
  std::printf("address:  127.0.0.1:%u\n", static_cast<unsigned>(device.port()));
  std::printf("user:     %s\n", qUtf8Printable(device.user()));
  std::printf("password: %s\n", qUtf8Printable(device.password()));
  std::fflush(stdout);

  stop.wait();
  device.stop();
  return 0;
}
