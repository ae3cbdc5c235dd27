// account-server: a stand-in for the maker's account server on 127.0.0.1
// (plain HTTP), started beside the demo device so the screens that need an
// account can be tried: the sign-in by QR code (the run's first code
// confirms itself after a few polls; after a sign-out the user opens
// "<address>/scan" to sign in again), sharing by link, the device's users and
// invitations.
//
//   account-server --device ADDRESS --token-file FILE [--peer ID] [--port N]
//
// --device names the demo device ("127.0.0.1:port"), the one device of the
// account; --peer its peer id in the tunnel, when a device's tunnel service
// serves it (the demo run's), so the account lists it as a current device
// reached through the tunnel. --token-file holds the account's access token, which the demo
// device must take too (its option "account_token"); a file keeps it out of
// the process list. The address is printed once the server listens; the
// client is pointed at it for one process (its MARVEK_ACCOUNT_SERVER), so no
// setting of the user's ever names this server. SIGINT or SIGTERM stops it.
#include "AccountSignIn.h"
#include "DemoSecretFile.h"
#include "DemoStopSignals.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The requests kept for the log (without their bodies) and the largest body
// taken: the client's calls are small forms, and another user of the machine
// may not grow the server.
constexpr qsizetype kLoggedRequests = 256;
constexpr size_t kMaxBodyBytes = 1 << 20;

// The log the server writes to (its output sent to a file) is for the user
// who started it alone, whatever the shell's umask made of the file.
void keepLogPrivate() {
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0077) != 0)
      ::fchmod(fd, st.st_mode & 0700);
  }
}

void usage() {
  std::fputs("usage: account-server --device ADDRESS --token-file FILE [--peer ID] [--port N]\n", stderr);
}

struct Options {
  QString device;
  QString peer;
  QString token;
  quint16 port = 0;
};

bool parse(const QStringList &args, Options &out) {
  for (qsizetype i = 1; i < args.size(); ++i) {
    const QString &a = args[i];
    if (i + 1 >= args.size()) return false;
    const QString value = args[++i];
    if (a == QLatin1String("--device")) {
      out.device = value;
    } else if (a == QLatin1String("--peer")) {
      // A peer id as the engine takes it: letters, digits, '_', '-', '.', '@'.
      static const QRegularExpression kPeerId(QStringLiteral("^[A-Za-z0-9_.@-]{1,64}$"));
      if (!kPeerId.match(value).hasMatch()) return false;
      out.peer = value;
    } else if (a == QLatin1String("--port")) {
      bool ok = false;
      const uint port = value.toUInt(&ok);
      if (!ok || port > 65535) return false;
      out.port = static_cast<quint16>(port);
    } else if (a == QLatin1String("--token-file")) {
      out.token = demo::secretFromFile(value);
    } else {
      return false;
    }
  }
  // Only a device on this machine: the client is sent nowhere else.
  return out.device.startsWith(QLatin1String("127.0.0.1:")) && !out.token.isEmpty();
}

}  // namespace

int main(int argc, char **argv) {
  keepLogPrivate();
  QCoreApplication app(argc, argv);  // only for the arguments' decoding
  Options options;
  if (!parse(QCoreApplication::arguments(), options)) {
    usage();
    return 2;
  }
  // The signals are taken by stop.wait() below, on this thread only.
  const demo::StopSignals stop;

  testkit::FakeAccountServer server;
  server.http().setRequestLog({.maxRequests = kLoggedRequests, .bodies = false});
  server.http().setMaxBodyBytes(kMaxBodyBytes);
  if (options.port != 0 && !server.http().start(options.port)) {
    std::fprintf(stderr, "account-server: cannot listen on 127.0.0.1:%u\n", unsigned(options.port));
    return 1;
  }
  if (!server.http().isRunning()) {
    std::fputs("account-server: cannot listen on 127.0.0.1\n", stderr);
    return 1;
  }
  server.setAccount(options.token, QStringLiteral("DEMO0000000001"));
  demoaccount::AccountSignIn::addDemoUsers(server);
  // The client polls its QR code every second: about five seconds to see it.
  demoaccount::AccountSignIn signIn(server, {.address = options.device, .peer = options.peer},
                                    /*pollsBeforeScan*/ 4);
  signIn.setLog([](const QString &line) {
    std::printf("%s\n", qUtf8Printable(line));
    std::fflush(stdout);
  });
  std::printf("account server listening on %s\n", qUtf8Printable(server.centerIp()));
  std::printf("sign in with the QR code: it confirms itself after about five seconds\n");
  std::printf("after a sign-out the QR code waits; to sign in again, open %s/scan\n",
              qUtf8Printable(server.http().baseUrl()));
  std::fflush(stdout);
  stop.wait();
  return 0;
}
