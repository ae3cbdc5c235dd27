#pragma once
// Reaches the accepted sockets of the fake server, which the HTTP library
// does not expose: to close a connection without a reply, to end every
// connection at stop, and to notice a client that went away from a stream.
//
// A server socket is found by its local port (the server's) and the client's
// port, among the process's open descriptors.

namespace testkit::sockets {

// The descriptor of the accepted connection from 127.0.0.1:remotePort to the
// server on localPort, or -1.
int findAccepted(int localPort, int remotePort);
// Shuts down (both ways, without closing the descriptor) the accepted
// connections to localPort: the one from remotePort, or all when it is -1.
void shutdownAccepted(int localPort, int remotePort = -1);
// True when the peer of fd closed or reset its side.
bool peerClosed(int fd);
// Makes writes to a closed connection fail with EPIPE instead of killing
// the process (the HTTP library and OpenSSL write without MSG_NOSIGNAL).
void ignoreSigpipe();

}  // namespace testkit::sockets
