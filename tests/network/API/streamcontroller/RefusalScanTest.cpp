// The refusal scan against the reply's decoding: on every reply the decoder
// (Qt's JSON reader, then the refusal rule) accepts, the scan reading the
// bytes as they stream in gives the decoder's verdict, however the bytes are
// cut. The rows are the replies where a reading of its own would differ: a
// leading byte order mark, a "result" given twice (the decoded object keeps
// the last), keys written with escapes, and texts with Unicode white space
// around "false", "0" or "no" (trimmed as QString::trimmed() trims).
#include "network/API/streamcontroller/NetworkStreamControllerPrivate.h"
#include "network/API/streamcontroller/RefusalScan.h"

#include <gtest/gtest.h>
#include <QJsonObject>

namespace {

using Verdict = RefusalScan::Verdict;

const char *name(Verdict v) {
  switch (v) {
    case Verdict::Unknown:
      return "unknown";
    case Verdict::Refusal:
      return "refusal";
    case Verdict::NotRefusal:
      return "not a refusal";
  }
  return "?";
}

// The decoded reply's verdict; Unknown when the decoder refuses the bytes.
Verdict decoded(const QByteArray &bytes) {
  const std::optional<QJsonValue> json = StreamDetail::parseJson(bytes);
  if (!json) return Verdict::Unknown;
  if (!json->isObject()) return Verdict::NotRefusal;
  return RefusalScan::isFalseResult(json->toObject().value(QStringLiteral("result"))) ? Verdict::Refusal
                                                                                      : Verdict::NotRefusal;
}

TEST(RefusalScanTest, TheScanGivesTheDecodersVerdictHoweverTheReplyIsCut) {
  const struct {
    const char *name;
    QByteArray bytes;
    Verdict verdict;
  } rows[] = {
      // A leading byte order mark, which the decoder skips.
      {"byte order mark, false", "\xEF\xBB\xBF{\"result\":false}", Verdict::Refusal},
      {"byte order mark, spaces, true", "\xEF\xBB\xBF \n{\"result\":true}", Verdict::NotRefusal},
      {"byte order mark, a list", "\xEF\xBB\xBF[{\"result\":false}]", Verdict::NotRefusal},
      // "result" given twice or more: the last counts.
      {"true, then false", R"({"result":true,"result":false,"data":[1]})", Verdict::Refusal},
      {"false, then true", R"({"result":false,"result":true,"data":[1]})", Verdict::NotRefusal},
      {"0, then a second key spelt with an unknown escape", R"({"result":0,"r\esult":1})",
       Verdict::NotRefusal},
      {"false, then one spelt with \\u", R"({"result":false,"r\u0065sult":"yes"})", Verdict::NotRefusal},
      {"an object, then \"no\"", R"({"result":{"a":1},"data":"x","result":" no "})", Verdict::Refusal},
      {"\"no\", then a list", R"({"result":"no","result":[false]})", Verdict::NotRefusal},
      {"false, then null", R"({"result":false,"error":{"msg":"x"},"result":null})", Verdict::NotRefusal},
      {"three, the last 0", R"({"result":1,"result":true,"result":-0.0e3})", Verdict::Refusal},
      // Keys written with escapes.
      {"key with an unknown escape", R"({"r\esult":0})", Verdict::Refusal},
      {"key with \\u", R"({"\u0072esult":"No"})", Verdict::Refusal},
      {"key with a non-ASCII letter", "{\"r\xC3\xA9sult\":false}", Verdict::NotRefusal},
      // Unicode white space around the text, trimmed by the decoder's rule.
      {"\\u00a0false", R"({"result":"\u00a0false"})", Verdict::Refusal},
      {"\\u3000no", R"({"result":"\u3000no"})", Verdict::Refusal},
      {"false\\u2028", R"({"result":"false\u2028"})", Verdict::Refusal},
      {"\\u2029 0 \\u205f", R"({"result":"\u2029 0 \u205f"})", Verdict::Refusal},
      {"\\u0085 and \\u1680 around FALSE", R"({"result":"\u0085\u1680FALSE\u2000\u200a\u202f"})",
       Verdict::Refusal},
      {"raw UTF-8 spaces", "{\"result\":\"\xC2\xA0\x46\x41LSE\xE3\x80\x80\"}", Verdict::Refusal},
      {"an escaped raw byte 0x85 (a space)", "{\"result\":\"\\\x85no\"}", Verdict::Refusal},
      {"letters as \\u", R"({"result":"\u0046\u0041LSE"})", Verdict::Refusal},
      {"zero-width space is no white space", R"({"result":"\u200bno"})", Verdict::NotRefusal},
      {"a byte order mark inside the text", R"({"result":"\ufefffalse"})", Verdict::NotRefusal},
      // A text without escapes is decoded as UTF-8 whole, which drops a byte
      // order mark that opens it; one with an escape anywhere keeps it.
      {"a raw byte order mark opening the text",
       "{\"result\":\"\xEF\xBB\xBF"
       "false\",\"data\":[1]}",
       Verdict::Refusal},
      {"a raw byte order mark, then spaces and no",
       "{\"result\":\"\xEF\xBB\xBF\xC2\xA0\xC2\xA0\xC2\xA0\xC2\xA0\xC2\xA0\xC2\xA0\xC2\xA0\xC2\xA0no\"}",
       Verdict::Refusal},
      {"a raw byte order mark, then an escape",
       "{\"result\":\"\xEF\xBB\xBF"
       "0\\n\"}",
       Verdict::NotRefusal},
      {"a raw byte order mark, then \\u", "{\"result\":\"\xEF\xBB\xBF\\u0066alse\"}", Verdict::NotRefusal},
      {"two raw byte order marks",
       "{\"result\":\"\xEF\xBB\xBF\xEF\xBB\xBF"
       "false\"}",
       Verdict::NotRefusal},
      {"a raw byte order mark after a space",
       "{\"result\":\" \xEF\xBB\xBF"
       "false\"}",
       Verdict::NotRefusal},
      {"a raw byte order mark opening a key", "{\"\xEF\xBB\xBFresult\":false}", Verdict::NotRefusal},
      {"false, then true under a key opened by a raw byte order mark",
       "{\"result\":false,\"\xEF\xBB\xBFresult\":true}", Verdict::Refusal},
      {"white space inside", R"({"result":"n\u00a0o"})", Verdict::NotRefusal},
      {"a long run of spaces, then no",
       R"({"result":"\u3000\u3000\u3000\u3000\u3000\u3000\u3000\u3000\u3000no"})", Verdict::Refusal},
      {"no, then a long run of spaces",
       R"({"result":"no \u00a0\u00a0\u00a0\u00a0\u00a0\u00a0\u00a0\u00a0\u00a0\u00a0\u00a0"})",
       Verdict::Refusal},
      {"a character past 16 bits", R"({"result":"\ud83d\ude00"})", Verdict::NotRefusal},
      {"a character past 16 bits in UTF-8", "{\"result\":\"\xF0\x9F\x98\x80no\"}", Verdict::NotRefusal},
      // Nested members are never the top-level one.
      {"nested true", R"({"result":false,"data":{"result":true}})", Verdict::Refusal},
      {"nested false, result null", R"({"data":[{"result":false}],"result":null})", Verdict::NotRefusal},
      {"no result", R"({})", Verdict::NotRefusal},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    const Verdict decoder = decoded(row.bytes);
    EXPECT_STREQ(name(decoder), name(row.verdict)) << "the decoder's verdict";
    for (qsizetype cut = 0; cut <= row.bytes.size(); ++cut) {
      RefusalScan scan;
      scan.feed(row.bytes.constData(), cut);
      scan.feed(row.bytes.constData() + cut, row.bytes.size() - cut);
      EXPECT_STREQ(name(scan.verdict()), name(decoder)) << "cut after " << cut << " bytes";
    }
  }
}

}  // namespace
