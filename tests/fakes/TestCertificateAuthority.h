#pragma once
// A certificate authority made at test time with the openssl command line,
// and a server certificate it signed for 127.0.0.1 and localhost, so HTTPS
// fakes can be trusted by exactly the clients a test chooses.
//
// Files live in a temporary folder removed with the object. Not thread-safe;
// the paths may be read from any thread once built.

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QTemporaryDir>

namespace testkit {

class TestCertificateAuthority {
 public:
  // Makes the keys and certificates (EC P-256, valid for two days). On
  // failure isValid() is false and error() says why.
  TestCertificateAuthority();

  bool isValid() const { return m_valid; }
  QString error() const { return m_error; }

  QString caCertificatePath() const;
  QString serverCertificatePath() const;
  QString serverKeyPath() const;

  QSslCertificate caCertificate() const;
  // The default configuration with this authority as the only trusted one.
  QSslConfiguration trustingConfiguration() const;

 private:
  bool run(const QStringList &arguments);

  QTemporaryDir m_dir;
  bool m_valid = false;
  QString m_error;
};

}  // namespace testkit
