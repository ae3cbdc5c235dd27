// Form encoding, multipart bodies, the nil-safe setter and the error mapping.
#include "network/API/streamcontroller/DRVSetObjectNil.h"
#include "network/API/streamcontroller/RequestEncoding.h"
#include "network/API/streamcontroller/TransportError.h"

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

struct FormCase {
  const char *name;
  const char *fields;
  const char *encoded;
};

class RequestEncodingTest : public ::testing::TestWithParam<FormCase> {};

TEST_P(RequestEncodingTest, FormEncodesEveryValue) {
  const FormCase &c = GetParam();
  // QJsonObject iterates in key order, not in the order written, so the expected text is sorted:
  // {"t":true,"f":false,"z":null} has to give f=0&t=1&z=. Malformed JSON in a row would become an
  // empty object here and show up as missing output.
  const QJsonObject fields = QJsonDocument::fromJson(c.fields).object();
  EXPECT_EQ(RequestEncoding::formEncode(fields), QByteArray(c.encoded));
}

// In the nested row, "cmd" inside "params" gets the key params[cmd], whose brackets go out as %5B
// and %5D, and the two items of "to" repeat the key params[to][] in array order. A space becomes
// %20 rather than a plus sign, while "/" and "?" stay as they are.
INSTANTIATE_TEST_SUITE_P(
    Values, RequestEncodingTest,
    ::testing::Values(FormCase{"Reserved", R"({"q":"a b+c&d=e?/#%"})", "q=a%20b%2Bc%26d%3De?/%23%25"},
                      FormCase{"ControlCharacters", R"({"p":"x\r\ny\u0000\t"})", "p=x%0D%0Ay%00%09"},
                      FormCase{"Utf8", R"({"n":"照片"})", "n=%E7%85%A7%E7%89%87"},
                      FormCase{"Numbers", R"({"a":1,"b":-40001,"c":2.5,"d":12345678901234})",
                               "a=1&b=-40001&c=2.5&d=12345678901234"},
                      FormCase{"BoolsAndNull", R"({"t":true,"f":false,"z":null})", "f=0&t=1&z="},
                      FormCase{"NestedAndArrays", R"({"params":{"cmd":"cp","to":["/a","/b"]}})",
                               "params%5Bcmd%5D=cp&params%5Bto%5D%5B%5D=/a&params%5Bto%5D%5B%5D=/b"},
                      FormCase{"KeysEncoded", R"({"a b":"1"})", "a%20b=1"}, FormCase{"Empty", R"({})", ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RequestEncodingQueryTest, AppendsWithTheRightSeparator) {
  const QJsonObject f{{QStringLiteral("a"), 1}};
  EXPECT_EQ(RequestEncoding::appendQuery(QStringLiteral("http://h/p"), f), QStringLiteral("http://h/p?a=1"));
  EXPECT_EQ(RequestEncoding::appendQuery(QStringLiteral("http://h/p?x=2"), f),
            QStringLiteral("http://h/p?x=2&a=1"));
  // Without fields the URL must come back unchanged, with no "?" left dangling at its end.
  EXPECT_EQ(RequestEncoding::appendQuery(QStringLiteral("http://h/p"), QJsonObject()),
            QStringLiteral("http://h/p"));
}

TEST(RequestEncodingMultipartTest, HeaderParametersCannotBreakOut) {
  RequestEncoding::Multipart form(QByteArray("BOUND"));
  form.addField(QStringLiteral("k"), "v");
  // The file name carries a quote and a line break. Copied as they are, the quote would end the
  // filename parameter and the break would start a header of its own; the expected body has them
  // as %22 and %0D%0A inside one header line.
  form.addFile(QStringLiteral("file"), QStringLiteral("a\"b\r\nX-Evil: 1.jpg"), QStringLiteral("image/jpeg"),
               "DATA");
  EXPECT_EQ(form.contentType(), QByteArray("multipart/form-data; boundary=BOUND"));
  EXPECT_EQ(form.body(),
            QByteArray("--BOUND\r\nContent-Disposition: form-data; name=\"k\"\r\n\r\nv\r\n"
                       "--BOUND\r\nContent-Disposition: form-data; name=\"file\"; "
                       "filename=\"a%22b%0D%0AX-Evil: 1.jpg\"\r\nContent-Type: image/jpeg\r\n\r\nDATA\r\n"
                       "--BOUND--\r\n"));
}

TEST(SetMYObjectTest, AbsentValuesLeaveTheDictionaryAlone) {
  QJsonObject d{{QStringLiteral("k"), QStringLiteral("old")}};
  setMYObject(d, QStringLiteral("k"), QString());                 // null text: absent
  setMYObject(d, QStringLiteral("k"), std::optional<QString>());  // empty optional: absent
  // Inserting an undefined value into a QJsonObject removes the key, so a setter that merely
  // passed it on would lose "old" here.
  setMYObject(d, QStringLiteral("k"), QJsonValue(QJsonValue::Undefined));
  setMYObject(d, QStringLiteral("k"), static_cast<const char *>(nullptr));
  setMYObject(d, QString(), QStringLiteral("v"));  // no key
  EXPECT_EQ(d, (QJsonObject{{QStringLiteral("k"), QStringLiteral("old")}}));

  setMYObject(d, QStringLiteral("k"), QStringLiteral(""));  // an empty text is a value
  setMYObject(d, QStringLiteral("n"), std::optional<qint64>(5));
  // Unlike an undefined value, a JSON null counts as present and is stored.
  setMYObject(d, QStringLiteral("z"), QJsonValue(QJsonValue::Null));
  setMYObject(d, QStringLiteral("c"), "text");
  EXPECT_EQ(d, (QJsonObject{{QStringLiteral("k"), QStringLiteral("")},
                            {QStringLiteral("n"), 5},
                            {QStringLiteral("z"), QJsonValue::Null},
                            {QStringLiteral("c"), QStringLiteral("text")}}));
}

TEST(TransportErrorTest, QtErrorsMapToPlatformCodes) {
  using E = QNetworkReply::NetworkError;
  const struct {
    E qt;
    int code;
  } cases[] = {
      {E::OperationCanceledError, -999},     {E::TimeoutError, -1001},
      {E::ConnectionRefusedError, -1004},    {E::HostNotFoundError, -1003},
      {E::RemoteHostClosedError, -1005},     {E::TemporaryNetworkFailureError, -1009},
      {E::NetworkSessionFailedError, -1009}, {E::UnknownNetworkError, -1009},
      {E::SslHandshakeFailedError, -1200},   {E::TooManyRedirectsError, -1007},
      {E::ProtocolFailure, -1011},           {E::ProtocolUnknownError, -1002},
  };
  for (const auto &c : cases) {
    const TransportError e = TransportError::fromNetworkError(c.qt);
    // Several Qt errors share a code (three rows expect -1009), so the message adds the Qt value
    // to tell which row failed.
    EXPECT_EQ(e.code, c.code) << static_cast<int>(c.qt);
    EXPECT_TRUE(e.failureReason.isEmpty());
  }
  const TransportError status = TransportError::badStatus(502, "<html>");
  // A bad status shares its code with ProtocolFailure in the table above; httpStatus and body are
  // what carry the server's answer.
  EXPECT_EQ(status.code, -1011);
  EXPECT_EQ(status.httpStatus, 502);
  EXPECT_EQ(status.body, QByteArray("<html>"));
  EXPECT_EQ(status.description, QStringLiteral("Request failed: bad gateway (502)"));
}

}  // namespace
