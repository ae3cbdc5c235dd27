#pragma once
// A small fake of the tunnel engine for tests: it implements every exported
// entry point of tunnel/service/pgTunnel.h with the same signatures, records
// each command as one line, and really forwards: a connection entry listens
// on its client address (127.0.0.1 only) and relays every accepted
// connection to the address the test gave its peer (the demo device).
//
//   fakeengine::reset();
//   fakeengine::setPeer("demo-peer", "127.0.0.1:<demo port>");
//   ... the glue calls pgTunnelStart, pgTunnelConnectAdd ...
//   EXPECT_EQ(fakeengine::commands()[0], "start ...");
//
// Threading: the entry points may be called from any thread (one lock, as
// the engine's API lock); each listener runs an accept thread and two relay
// threads per connection, all joined when the entry goes (delete, stop,
// reset).

#include <string>
#include <vector>

namespace fakeengine {

// Stops every listener, forgets the peers, the commands and the start result.
void reset();
// The peer's side: where its "127.0.0.1:80" is reached (host:port on loopback).
void setPeer(const std::string &peerId, const std::string &target);
// The next starts answer this code (0: they succeed).
void setStartResult(int code);
// Commands as received, oldest first ("start <cfg> <sysinfo>", "peerauthset
// <peer> <info>", "cnntadd <peer> <type> <encrypt> <listen> <client>", ...).
std::vector<std::string> commands();
bool isRunning();
// Connections relayed so far, over every entry.
int relayedConnections();

}  // namespace fakeengine
