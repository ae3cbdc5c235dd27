#pragma once
// The service runner's line protocol: one tunnel service, driven through the
// exported entry points of pgTunnel.h exactly as the application's glue
// calls them, by commands read one per line.
//
// Commands (words split at blanks; "-" stands for an empty text):
//   start <cfg> <devid>       callback, pgTunnelStart with the glue's system
//                             information, then version and comment as the
//                             glue reads them                  -> ok
//   status                    -> ok <status>
//   waitstatus <n> <ms>       polls until the status is n      -> ok | err -12 <last>
//   auth <peer> <info>        pgTunnelPeerAuthSet              -> ok
//   add <peer> <type> <enc> <listen> <client>
//                             pgTunnelConnectAdd, empty session -> ok <clientaddr>
//   query <peer> <type> <listen> <client>
//                             pgTunnelConnectQuery             -> ok <clientaddr>
//   lclquery <client>         pgTunnelConnectLocalQuery
//                             -> ok <peer> <type> <enc> <listen> <client>
//   lcldelete <client>        pgTunnelConnectLocalDelete, empty session -> ok
//   delete <peer> <type> <listen> <client>
//                             pgTunnelConnectDelete            -> ok
//   peerinfo <peer>           pgTunnelPeerInfoGet
//                             -> ok <peer> <type> <addrlocal> <addrremote> <tunnellocal> <tunnelremote>
//                             <privremote>
//   self                      -> ok <self>
//   control <n> <param>       pgTunnelControl                  -> ok
//   stop                      pgTunnelStop                     -> ok
//   quit                      stops the service and ends the program -> ok
// A failed entry point answers "err <code>", an unknown or malformed line
// "err bad <reason>". Empty fields of answers are written as "-".
//
// Events of the engine's callback arrive between answers as
// "event <number> <param>" lines; engine log lines go to standard error.
//
// Threading: Execute runs on the caller's thread; the entry points serialise
// themselves.

#include <string>
#include <vector>

#include "tunnel/service/pgTunnel.h"

namespace tunnelrunner {

// The entry points the runner calls; tests of the protocol give fakes.
struct RunnerApi {
  decltype(&pgTunnelCallbackSet) callbackSet = &pgTunnelCallbackSet;
  decltype(&pgTunnelStart) start = &pgTunnelStart;
  decltype(&pgTunnelStop) stop = &pgTunnelStop;
  decltype(&pgTunnelVersionGet) versionGet = &pgTunnelVersionGet;
  decltype(&pgTunnelCommentGet) commentGet = &pgTunnelCommentGet;
  decltype(&pgTunnelStatusGet) statusGet = &pgTunnelStatusGet;
  decltype(&pgTunnelPeerAuthSet) peerAuthSet = &pgTunnelPeerAuthSet;
  decltype(&pgTunnelConnectAdd) connectAdd = &pgTunnelConnectAdd;
  decltype(&pgTunnelConnectQuery) connectQuery = &pgTunnelConnectQuery;
  decltype(&pgTunnelConnectLocalQuery) connectLocalQuery = &pgTunnelConnectLocalQuery;
  decltype(&pgTunnelConnectLocalDelete) connectLocalDelete = &pgTunnelConnectLocalDelete;
  decltype(&pgTunnelConnectDelete) connectDelete = &pgTunnelConnectDelete;
  decltype(&pgTunnelPeerInfoGet) peerInfoGet = &pgTunnelPeerInfoGet;
  decltype(&pgTunnelSelfGet) selfGet = &pgTunnelSelfGet;
  decltype(&pgTunnelControl) control = &pgTunnelControl;
};

// The glue's system-information text for an installation identifier.
std::string systemInfo(const std::string &devId);

// Splits a command line at blanks; "-" becomes the empty text.
std::vector<std::string> splitWords(const std::string &line);

class RunnerCmd {
 public:
  RunnerCmd(RunnerApi api, PGTunnelEventCallback events, PGTunnelLogCallback log)
      : m_api(api), m_events(events), m_log(log) {}

  // The answer line to one command line (without its newline). Sets done
  // after "quit".
  std::string Execute(const std::string &line, bool &done);

 private:
  std::string start(const std::vector<std::string> &w);
  std::string waitStatus(const std::vector<std::string> &w);
  std::string add(const std::vector<std::string> &w);
  std::string query(const std::vector<std::string> &w);
  std::string localQuery(const std::vector<std::string> &w);
  std::string remove(const std::vector<std::string> &w);
  std::string peerInfo(const std::vector<std::string> &w);

  RunnerApi m_api;
  PGTunnelEventCallback m_events;
  PGTunnelLogCallback m_log;
  bool m_started = false;
};

}  // namespace tunnelrunner
