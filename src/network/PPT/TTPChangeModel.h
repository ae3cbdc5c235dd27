#pragma once
// The application's glue to the tunnel engine in the process: starts the
// engine with its configuration file and a system-information text carrying
// the installation identifier, authenticates a device as a peer, adds a
// connection from a local port on 127.0.0.1 to the device's port 80, and
// reports the local address "127.0.0.1:<port>" the roads then use.
//
// Every operation is synchronous and may block for seconds while the engine
// answers: callers run them on one worker thread (EngineTunnelLinks), never
// on the GUI thread. Not thread-safe by itself; one caller thread at a time.
//
// Safety: the listener of a connection is on 127.0.0.1 only, so only local
// processes reach the device through it (the device still asks for its
// session token). The peer-authentication text is derived from the current
// session's access token and is never logged.

#include "network/PPT/TunnelEngineApi.h"

#include <QHash>
#include <QString>

#include <functional>
#include <optional>

class TTPChangeModel {
 public:
  static constexpr int kPortFloor = 5000;
  static constexpr int kPortModulus = 65535;  // draws 0..65534
  static constexpr int kPortTries = 16;       // draws until a free port is found
  static constexpr int kAddTries = 3;         // fresh ports tried when the add fails
  static constexpr int kTextBuf = PG_TUNNEL_TEXT_BUF;

  struct Options {
    TunnelEngineApi api;
    QString configPath;                        // the engine's configuration file
    std::function<quint32()> random;           // empty: the system generator
    std::function<bool(int port)> isPortFree;  // empty: a probe bind on 127.0.0.1
    bool pauseAfterStart = true;               // the engine's 0.1 s settling pause
    // When set, makes the configuration file before each start and gives
    // its path (in place of configPath); an empty path: the engine is not
    // started.
    std::function<QString()> configFile;
    // The address the device's side of a link connects to; empty: its web
    // port, "127.0.0.1:80".
    QString deviceAddress;
  };

  explicit TTPChangeModel(Options options);

  // 0 when the engine runs, 1 on failure (no installation identifier, no
  // engine, no configuration file, or the engine refused to start). The
  // identifier is the keychain's (MainKeychain, read on the GUI thread by the
  // caller). An engine this glue started and has not stopped is left as it
  // is: neither its configuration file nor the engine is made again.
  int connectStart(const QString &installationId);
  // Logs what the engine knows of the peer.
  void getPeeridInfo(const QString &sid);
  // Links the peer to a new local port, authenticated with the token. On a
  // successful add *address is the local address; the result is the local
  // query's code (0: the entry is in the engine's table). The entry of the
  // peer's previous fresh link is deleted first, so entries do not pile up.
  int connectPPt(const QString &sid, const QString &accessToken, QString *address);
  // Links the peer again at a stored URL ("http://" is removed); an entry
  // the engine still has for that address and peer is kept as it is.
  int connectWithPPT(const QString &sid, const QString &url, const QString &accessToken);
  // Deletes the local entry of the client address (passed unchanged).
  void clearPPT(const QString &clientAddress);
  void stopPPT();
  // The engine's status number for option 0 (0: logged in to the server);
  // -1 when the engine does not answer.
  int getLoginStatus();
  void LoginNow();

  // The system-information text for an installation identifier.
  static QString systemInfo(const QString &installationId);
  // The peer-authentication text: the token's characters in reverse order.
  static QString peerAuthText(const QString &accessToken);
  // The local port for a random draw r: r % 65535, moved up by 5000 when
  // below 5000 (so 5000..65534).
  static int portForDraw(quint32 r);
  // Whether a TCP listener could bind 127.0.0.1:port now.
  static bool probeBind(int port);
  // The engine's log lines handed to the client: failures and warnings
  // (levels up to kEngineLogLevelKept) go to the client's log, bounded like
  // every line there; the rest stay in the engine's own files. Nothing goes
  // to standard output.
  static constexpr unsigned kEngineLogLevelKept = 1;
  static void engineLogLine(unsigned int level, const char *text);

 private:
  int drawFreePort();
  int addEntry(const QString &sid, const QString &clientAddress);
  int queryLocal(const QString &clientAddress, std::optional<PGTunnelCnntInfo> *entry = nullptr);

  Options m_o;
  bool m_running = false;                  // started here and not stopped since
  QHash<QString, QString> m_freshEntries;  // peer -> client address of its last fresh link
};
