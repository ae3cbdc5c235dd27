/*
 * Runs the fake server over TLS with a certificate from a test authority and checks who can talk
 * to it. A client given the authority's configuration must get its reply by address and by name,
 * and one without it must fail in the handshake.
 */
#include "fakes/FakeHttpServer.h"
#include "fakes/TestCertificateAuthority.h"
#include "kit/KitClient.h"

#include <gtest/gtest.h>

using namespace testkit;

namespace {

struct TlsCase {
  const char *name;
  const char *host;
  bool trustAuthority;
  QNetworkReply::NetworkError error;
};

class TestCertificateAuthorityTest : public ::testing::TestWithParam<TlsCase> {
 protected:
  // One authority serves all rows: it is made before the first and deleted after the last, so
  // tests must not change it.
  static void SetUpTestSuite() { s_authority = new TestCertificateAuthority; }
  static void TearDownTestSuite() {
    delete s_authority;
    s_authority = nullptr;
  }
  static TestCertificateAuthority *s_authority;
};
TestCertificateAuthority *TestCertificateAuthorityTest::s_authority = nullptr;

TEST_P(TestCertificateAuthorityTest, OnlyATrustingClientGetsThrough) {
  const TlsCase &c = GetParam();
  ASSERT_TRUE(s_authority->isValid()) << s_authority->error().toStdString();
  FakeHttpServer server(*s_authority);
  ASSERT_TRUE(server.isRunning());
  EXPECT_TRUE(server.baseUrl().startsWith("https://127.0.0.1:"));
  server.route("POST", "/oauth/token", Reply::json(R"({"access_token":"t"})"));

  QUrl url = server.url("/oauth/token");
  url.setHost(c.host);
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
  // Trust is set on this request alone.
  if (c.trustAuthority) request.setSslConfiguration(s_authority->trustingConfiguration());
  KitClient client;
  const Fetched reply = client.send("POST", request, "grant_type=password");
  EXPECT_EQ(reply.error, c.error);
  if (c.error == QNetworkReply::NoError) {
    EXPECT_EQ(reply.body, R"({"access_token":"t"})");
    EXPECT_EQ(server.lastRequest().form.value("grant_type"), "password");
  } else {
    // The handshake fails before HTTP begins, so nothing may reach the log.
    EXPECT_EQ(server.requestCount(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Clients, TestCertificateAuthorityTest,
    ::testing::Values(TlsCase{"TrustingByAddress", "127.0.0.1", true, QNetworkReply::NoError},
                      TlsCase{"TrustingByName", "localhost", true, QNetworkReply::NoError},
                      TlsCase{"Untrusting", "127.0.0.1", false, QNetworkReply::SslHandshakeFailedError}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
