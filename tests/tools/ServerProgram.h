#pragma once
// A server program of tools/ started as its script starts it, for tests that
// watch it from outside (its memory, what another user can send it): the
// test waits for the line in its output that says it serves and reads its
// port from there, as the program picks a free one.

#include "fakes/EventLoop.h"

#include <gtest/gtest.h>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

namespace demotest {

class ServerProgram {
 public:
  ServerProgram() = default;
  ServerProgram(const ServerProgram &) = delete;
  ServerProgram &operator=(const ServerProgram &) = delete;
  // A fixture declares it after the folders it serves, so that it ends
  // before they go.
  ~ServerProgram() {
    m_process.terminate();
    m_process.waitForFinished(10000);
  }

  // Starts program with its output merged and waits until that output holds
  // ready; the port is the first group of portPattern in it. Call it under
  // ASSERT_NO_FATAL_FAILURE: it fails the test when the program does not
  // come up.
  void start(const QString &program, const QStringList &arguments, const char *ready,
             const QString &portPattern) {
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(program, arguments);
    ASSERT_TRUE(m_process.waitForStarted(10000));
    QByteArray out;
    ASSERT_TRUE(testkit::waitUntil(
        [&] {
          m_process.waitForReadyRead(100);
          out += m_process.readAll();
          return out.contains(ready);
        },
        30000))
        << out.toStdString();
    const auto match = QRegularExpression(portPattern).match(QString::fromUtf8(out));
    ASSERT_TRUE(match.hasMatch()) << out.toStdString();
    m_port = match.captured(1).toInt();
  }

  int port() const { return m_port; }  // 0 until it came up
  qint64 pid() const { return m_process.processId(); }

 private:
  QProcess m_process;
  int m_port = 0;
};

}  // namespace demotest
