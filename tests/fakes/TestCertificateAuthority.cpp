/*
 * Builds a throwaway certificate chain by running the openssl program in a temporary folder. The
 * constructor writes an extensions file, then makes the authority, a server key with its signing
 * request, and the signed server certificate, each step reading files left by earlier ones. The
 * accessors derive paths from that folder, and the certificate is read from disk on each call.
 */
#include "fakes/TestCertificateAuthority.h"

#include <QFile>
#include <QProcess>

namespace testkit {

namespace {

const char *const kServerExtensions =
    "basicConstraints=critical,CA:FALSE\n"
    "keyUsage=critical,digitalSignature,keyEncipherment\n"
    "extendedKeyUsage=serverAuth\n"
    "subjectAltName=IP:127.0.0.1,DNS:localhost\n";

}  // namespace

TestCertificateAuthority::TestCertificateAuthority() {
  if (!m_dir.isValid()) {
    m_error = QStringLiteral("no temporary folder: ") + m_dir.errorString();
    return;
  }
  QFile extensions(m_dir.filePath(QStringLiteral("server.ext")));
  if (!extensions.open(QIODevice::WriteOnly) || extensions.write(kServerExtensions) < 0) {
    m_error = QStringLiteral("cannot write ") + extensions.fileName();
    return;
  }
  // Closing flushes Qt's write buffer, so the openssl process finds the whole text on disk.
  extensions.close();
  const QString ec = QStringLiteral("ec");
  const QString curve = QStringLiteral("ec_paramgen_curve:prime256v1");
  // The && chain stops at the first failure, leaving m_error describing that step.
  m_valid = run({"req", "-x509", "-newkey", ec, "-pkeyopt", curve, "-nodes", "-keyout", "ca.key", "-out",
                 "ca.pem", "-days", "2", "-subj", "/CN=Test Authority", "-addext",
                 "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"}) &&
            run({"req", "-newkey", ec, "-pkeyopt", curve, "-nodes", "-keyout", "server.key", "-out",
                 "server.csr", "-subj", "/CN=127.0.0.1"}) &&
            run({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                 "-out", "server.pem", "-days", "2", "-extfile", "server.ext"});
}

bool TestCertificateAuthority::run(const QStringList &arguments) {
  QProcess openssl;
  openssl.setWorkingDirectory(m_dir.path());
  openssl.setProcessChannelMode(QProcess::MergedChannels);
  openssl.start(QStringLiteral("openssl"), arguments);
  // Waiting also returns false when openssl could not be started, so a missing program ends here
  // too, as does one running past 60 seconds.
  if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit ||
      openssl.exitCode() != 0) {
    m_error = QStringLiteral("openssl %1 failed: %2 %3")
                  .arg(arguments.first(), openssl.errorString(), QString::fromLocal8Bit(openssl.readAll()));
    return false;
  }
  return true;
}

QString TestCertificateAuthority::caCertificatePath() const {
  return m_dir.filePath(QStringLiteral("ca.pem"));
}

QString TestCertificateAuthority::serverCertificatePath() const {
  return m_dir.filePath(QStringLiteral("server.pem"));
}

QString TestCertificateAuthority::serverKeyPath() const {
  return m_dir.filePath(QStringLiteral("server.key"));
}

QSslCertificate TestCertificateAuthority::caCertificate() const {
  const auto certificates = QSslCertificate::fromPath(caCertificatePath());
  return certificates.isEmpty() ? QSslCertificate() : certificates.first();
}

QSslConfiguration TestCertificateAuthority::trustingConfiguration() const {
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  // Replaces the default authorities instead of adding to them, so system roots don't count.
  configuration.setCaCertificates({caCertificate()});
  return configuration;
}

}  // namespace testkit
