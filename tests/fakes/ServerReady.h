#pragma once
// Waits until the fake server's loop answers. A server stopped before its
// loop ran would otherwise never stop; tests that may send nothing call this
// first.

#include "fakes/FakeHttpServer.h"

#include <gtest/gtest.h>
#include <QTcpSocket>

namespace testkit {

inline void waitUntilServing(const testkit::FakeHttpServer &server) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, server.port());
  ASSERT_TRUE(socket.waitForConnected(5000));
  socket.write("GET /__ready HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(socket.waitForReadyRead(5000));
}

}  // namespace testkit
