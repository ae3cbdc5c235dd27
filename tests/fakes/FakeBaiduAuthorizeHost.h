#pragma once
// A stand-in for Baidu's OAuth host on 127.0.0.1 over HTTPS (its own test
// authority): "/oauth/2.0/authorize" answers as the test sets it, so the
// binding window's capture of the code is tried against a real browser
// engine. The answers:
//
//   Consent   the consent page, which redirects nowhere by itself
//   Http302   an HTTP 302 to the redirect address
//   Script    a page that sets location.href to it
//   Meta      a page with a meta refresh to it
//   Frame     the consent page with the redirect address in an iframe
//
// The redirect address is "marvektuvelink://baidu_netdisk?code=<code>" with
// the request's own "state", or the one the test sets (an empty override
// leaves the state out). "/elsewhere" is a page the tests expect never to be
// asked for.
//
// Threading: the server runs its own threads; every function may be called
// from any thread.

#include "fakes/FakeHttpServer.h"
#include "fakes/TestCertificateAuthority.h"

#include <mutex>
#include <optional>

namespace testkit {

class FakeBaiduAuthorizeHost {
 public:
  enum class Answer { Consent, Http302, Script, Meta, Frame };
  static inline const QString kAuthorizePath = QStringLiteral("/oauth/2.0/authorize");
  static inline const QString kElsewherePath = QStringLiteral("/elsewhere");
  static inline const QString kPageTitle = QStringLiteral("百度网盘 授权登录");

  FakeBaiduAuthorizeHost();

  FakeHttpServer &http() { return m_http; }
  const TestCertificateAuthority &authority() const { return m_authority; }
  // "127.0.0.1:port", as the OAuth host setting takes it.
  QString hostSetting() const;

  void answerWith(Answer answer, const QString &code = QStringLiteral("CODE-1"));
  // The state the redirect carries in place of the request's (empty: none).
  void overrideState(std::optional<QString> state);
  // The redirect address the last answer pointed at.
  QString lastRedirect() const;

 private:
  Reply answer(const RecordedRequest &request);

  TestCertificateAuthority m_authority;
  FakeHttpServer m_http;
  mutable std::mutex m_mutex;
  Answer m_answer = Answer::Consent;
  QString m_code = QStringLiteral("CODE-1");
  std::optional<QString> m_state;
  QString m_lastRedirect;
};

}  // namespace testkit
