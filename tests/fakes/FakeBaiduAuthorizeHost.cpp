/*
 * Answers an authorize request by building the redirect address from the configured code and
 * state, then delivering it in the way the test selected. The test sets the answer through
 * answerWith and overrideState before the browser asks; answer reads those fields on a server
 * thread and stores the address for lastRedirect. One mutex guards them all.
 */
#include "fakes/FakeBaiduAuthorizeHost.h"

#include <QUrl>

namespace testkit {
namespace {

// Both arguments are inserted as raw HTML, head before the styles and body after the button, so
// callers must pass text that is already fit for markup.
QByteArray page(const QByteArray &head, const QByteArray &body) {
  return "<!doctype html><html><head><meta charset='utf-8'><title>" +
         FakeBaiduAuthorizeHost::kPageTitle.toUtf8() + "</title>" + head +
         "<style>body{font-family:sans-serif;margin:0;color:#333;text-align:center}"
         "header{background:#06a7ff;color:#fff;padding:18px;font-size:18px}"
         ".who{margin:36px 24px 8px;font-size:15px}.app{margin:0 24px 28px;color:#888;font-size:13px}"
         "ul{text-align:left;margin:0 40px 32px;color:#555;font-size:13px;line-height:24px}"
         "button{width:80%;padding:12px;border:0;border-radius:22px;background:#06a7ff;color:#fff;"
         "font-size:15px}</style></head><body><header>百度网盘</header>"
         "<div class='who'>Marvek家庭存储 申请使用你的百度网盘</div>"
         "<div class='app'>授权后该应用将获得以下权限</div>"
         "<ul><li>获取你的百度网盘文件列表</li><li>上传、下载你的百度网盘文件</li></ul>"
         "<button id='grant'>授权</button>" +
         body + "</body></html>";
}

}  // namespace

// m_http takes m_authority by reference, so the authority must stay declared before it in the
// class: members are built in declaration order.
FakeBaiduAuthorizeHost::FakeBaiduAuthorizeHost() : m_http(m_authority) {
  m_http.route("GET", kAuthorizePath, [this](const RecordedRequest &request) { return answer(request); });
  m_http.route("GET", kElsewherePath, Reply::text(page({}, {}), 200, "text/html; charset=utf-8"));
}

QString FakeBaiduAuthorizeHost::hostSetting() const {
  return QStringLiteral("127.0.0.1:%1").arg(m_http.port());
}

void FakeBaiduAuthorizeHost::answerWith(Answer answer, const QString &code) {
  std::lock_guard lock(m_mutex);
  m_answer = answer;
  m_code = code;
}

void FakeBaiduAuthorizeHost::overrideState(std::optional<QString> state) {
  std::lock_guard lock(m_mutex);
  // An empty optional returns to echoing the request's state; an optional holding an empty string
  // drops the parameter.
  m_state = std::move(state);
}

QString FakeBaiduAuthorizeHost::lastRedirect() const {
  std::lock_guard lock(m_mutex);
  return m_lastRedirect;
}

Reply FakeBaiduAuthorizeHost::answer(const RecordedRequest &request) {
  std::lock_guard lock(m_mutex);
  const QString state = m_state.value_or(request.query.value(QStringLiteral("state")));
  // Percent-encoding turns a code "a b" into "a%20b". It also encodes quotes and angle brackets,
  // which lets the address stand inside the quoted script and attributes below.
  QString redirect = QStringLiteral("marvektuvelink://baidu_netdisk?code=") +
                     QString::fromLatin1(QUrl::toPercentEncoding(m_code));
  if (!state.isEmpty())
    redirect += QStringLiteral("&state=") + QString::fromLatin1(QUrl::toPercentEncoding(state));
  // Recorded for every kind of answer, including Consent, whose page does not contain the address.
  m_lastRedirect = redirect;
  const QByteArray target = redirect.toUtf8();
  const QByteArray html = "text/html; charset=utf-8";
  switch (m_answer) {
    case Answer::Consent:
      return Reply::text(page({}, {}), 200, html);
    case Answer::Http302:
      return Reply::empty(302).withHeader("Location", target);
    case Answer::Script:
      return Reply::text(page({}, "<script>location.href = '" + target + "';</script>"), 200, html);
    case Answer::Meta:
      return Reply::text(page("<meta http-equiv='refresh' content='0;url=" + target + "'>", {}), 200, html);
    case Answer::Frame:
      return Reply::text(page({}, "<iframe style='display:none' src='" + target + "'></iframe>"), 200, html);
  }
  // Reached only if m_answer holds none of the listed values; without it the function could end
  // without returning a reply.
  return Reply::empty(500);
}

}  // namespace testkit
