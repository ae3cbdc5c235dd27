#include "common/Redact.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <optional>

namespace Redact {
namespace {

const QString kMask = QStringLiteral("***");

bool isNumber(QStringView value) {
  static const QRegularExpression number(QStringLiteral("^-?\\d+(?:\\.\\d+)?(?:[eE][-+]?\\d+)?$"));
  return number.match(value).hasMatch();
}

bool isCodeKey(QStringView key) {
  return key.compare(QLatin1String("code"), Qt::CaseInsensitive) == 0;
}

QString keyAlternation() {
  QStringList escaped;
  for (const QString &k : secretKeys()) escaped << QRegularExpression::escape(k);
  return escaped.join(QLatin1Char('|'));
}

// ---- Spans of JSON values inside text ---------------------------------------

// The end (one past) of the string whose opening quote is at `at`. In escaped
// form (JSON text held inside a JSON string) the quotes are \" and the string
// ends at the next \" that is not itself escaped. Unclosed: the text's end.
qsizetype stringEnd(const QString &s, qsizetype at, bool escaped) {
  if (!escaped) {
    for (qsizetype i = at + 1; i < s.size(); ++i) {
      if (s[i] == QLatin1Char('\\'))
        ++i;
      else if (s[i] == QLatin1Char('"'))
        return i + 1;
    }
    return s.size();
  }
  for (qsizetype i = at + 2; i + 1 < s.size(); ++i) {
    if (s[i] != QLatin1Char('\\')) continue;
    if (s[i + 1] == QLatin1Char('"')) return i + 2;
    if (s[i + 1] == QLatin1Char('\\')) i += (i + 2 < s.size() && s[i + 2] == QLatin1Char('\\')) ? 3 : 1;
  }
  return s.size();
}

// The end (one past) of the object or array opening at `at`, with strings
// skipped. Unbalanced: the text's end.
qsizetype containerEnd(const QString &s, qsizetype at) {
  int depth = 0;
  for (qsizetype i = at; i < s.size(); ++i) {
    const QChar c = s[i];
    if (c == QLatin1Char('"')) {
      i = stringEnd(s, i, false) - 1;
    } else if (c == QLatin1Char('{') || c == QLatin1Char('[')) {
      ++depth;
    } else if (c == QLatin1Char('}') || c == QLatin1Char(']')) {
      if (--depth == 0) return i + 1;
    }
  }
  return s.size();
}

// The end of a value written without quotes. A JSON scalar ends at the next
// separator; any other bare text (a dictionary description) runs to the next
// member ("key": or key=) or the end of the line, since it may hold blanks,
// commas and brackets of its own.
qsizetype bareEnd(const QString &s, qsizetype at) {
  static const QRegularExpression scalar(
      QStringLiteral("\\G(?:-?\\d+(?:\\.\\d+)?(?:[eE][-+]?\\d+)?|true|false|null)(?=\\s*(?:[,}\\]\\)]|$))"),
      QRegularExpression::MultilineOption);
  const auto m = scalar.match(s, at, QRegularExpression::NormalMatch);
  if (m.hasMatch() && m.capturedStart() == at) return m.capturedEnd();
  static const QRegularExpression nextMember(
      QStringLiteral("[,;]\\s*(?:\\\\?\"[^\"\\\\\\n]*\\\\?\"\\s*:|\\w+\\s*[=:])|\\n"));
  const auto next = nextMember.match(s, at);
  return next.hasMatch() ? next.capturedStart() : s.size();
}

// Masks the value of every `"key": value` member whose key is a secret,
// whatever the value holds: a string with any characters, a whole object or
// array, a number, or bare text (masked bare, or quoted when quoteBare).
QString maskMembers(const QString &in, bool quoteBare) {
  static const QRegularExpression member(QStringLiteral("(\\\\?)\"(%1)\\1\"\\s*:\\s*").arg(keyAlternation()),
                                         QRegularExpression::CaseInsensitiveOption);
  QString out;
  qsizetype last = 0;
  qsizetype from = 0;
  while (true) {
    const auto m = member.match(in, from);
    if (!m.hasMatch()) break;
    const bool escaped = !m.captured(1).isEmpty();
    const qsizetype start = m.capturedEnd();
    from = start;
    if (start >= in.size()) break;
    const QString quote = escaped ? QStringLiteral("\\\"") : QStringLiteral("\"");
    QString replacement;
    qsizetype end = start;
    if (QStringView(in).mid(start).startsWith(quote)) {
      end = stringEnd(in, start, escaped);
      replacement = quote + kMask + quote;
    } else if (in[start] == QLatin1Char('{') || in[start] == QLatin1Char('[')) {
      end = containerEnd(in, start);
      replacement = quote + kMask + quote;
    } else {
      end = bareEnd(in, start);
      const QStringView value = QStringView(in).mid(start, end - start).trimmed();
      if (value.isEmpty() || value == QLatin1String("null") ||
          (isCodeKey(m.captured(2)) && isNumber(value))) {
        from = end;
        continue;
      }
      replacement = quoteBare ? quote + kMask + quote : kMask;
    }
    out += QStringView(in).mid(last, start - last);
    out += replacement;
    last = from = end;
  }
  if (last == 0) return in;
  out += QStringView(in).mid(last);
  return out;
}

// Replaces capture group 2 of every match whose key (group 1) is a secret.
QString maskPairs(const QString &in, const QRegularExpression &re) {
  QString out;
  qsizetype last = 0;
  auto it = re.globalMatch(in);
  while (it.hasNext()) {
    const auto m = it.next();
    const QString value = m.captured(2);
    if (value.isEmpty() || (isCodeKey(m.captured(1)) && isNumber(value))) continue;
    out += QStringView(in).mid(last, m.capturedStart(2) - last);
    out += kMask;
    last = m.capturedEnd(2);
  }
  if (last == 0) return in;
  out += QStringView(in).mid(last);
  return out;
}

// The careful scan of free text: JSON members, key=value pairs (URLs, forms,
// error texts), authorization headers and passwords in URLs.
QString scanText(const QString &in, bool quoteBare = false) {
  // key=value: the value runs to the next pair, fragment, blank or quote.
  static const QRegularExpression pair(
      QStringLiteral("(?:^|(?<=[?&#\\s;,{(\"'\\[]))(%1)=([^&#\\s\"']*)").arg(keyAlternation()),
      QRegularExpression::CaseInsensitiveOption);
  // A header line: everything after the name is the credential.
  static const QRegularExpression header(
      QStringLiteral("(?:^|(?<=[\\s\"'{,\\[]))((?:proxy-)?authorization)\\s*:\\s*(?!\\s*\\\\?\")([^\\n\"]+)"),
      QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression userInfo(QStringLiteral("(://[^/\\s:@]*:)([^@\\s/]+)@"));
  QString out = maskMembers(in, quoteBare);
  out = maskPairs(out, pair);
  out = maskPairs(out, header);
  out.replace(userInfo, QStringLiteral("\\1") + kMask + QStringLiteral("@"));
  return out;
}

// Text that is one JSON document: masked by its structure. The text keeps its
// own layout when the scan gives exactly what the structure says; otherwise
// (keys written with escapes, say) it is written anew.
std::optional<QString> asJson(const QString &in) {
  const QStringView trimmed = QStringView(in).trimmed();
  if (trimmed.isEmpty() || (trimmed.front() != QLatin1Char('{') && trimmed.front() != QLatin1Char('[')))
    return std::nullopt;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(in.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) return std::nullopt;
  const QJsonValue masked = json(doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array()));
  const QJsonDocument again = QJsonDocument::fromJson(scanText(in, true).toUtf8());
  const QJsonValue scannedValue = again.isObject() ? QJsonValue(again.object()) : QJsonValue(again.array());
  if (!again.isNull() && scannedValue == masked) return scanText(in);
  const QJsonDocument out =
      masked.isObject() ? QJsonDocument(masked.toObject()) : QJsonDocument(masked.toArray());
  return QString::fromUtf8(out.toJson(QJsonDocument::Compact));
}

// Text that is one URL: its query and fragment pairs, and a password in it.
std::optional<QString> asUrl(const QString &in) {
  static const QRegularExpression blank(QStringLiteral("\\s"));
  if (in.isEmpty() || !in.contains(QLatin1String("://")) || in.contains(blank)) return std::nullopt;
  QUrl url(in, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) return std::nullopt;
  bool changed = false;
  if (!url.password().isEmpty()) {
    url.setPassword(kMask);
    changed = true;
  }
  auto maskQuery = [&changed](const QString &text) {
    QUrlQuery query(text);
    QList<QPair<QString, QString>> items = query.queryItems(QUrl::FullyEncoded);
    for (auto &item : items) {
      const QString key = QUrl::fromPercentEncoding(item.first.toUtf8());
      if (!isSecretKey(key) || item.second.isEmpty() || (isCodeKey(key) && isNumber(item.second))) continue;
      item.second = kMask;
      changed = true;
    }
    query.setQueryItems(items);
    return query.query(QUrl::FullyEncoded);
  };
  if (url.hasQuery()) url.setQuery(maskQuery(url.query(QUrl::FullyEncoded)), QUrl::StrictMode);
  if (url.hasFragment() && url.fragment().contains(QLatin1Char('=')))
    url.setFragment(maskQuery(url.fragment(QUrl::FullyEncoded)), QUrl::StrictMode);
  if (!changed) return in;
  return url.toString(QUrl::FullyEncoded);
}

}  // namespace

const QStringList &secretKeys() {
  static const QStringList keys = {
      QStringLiteral("session"),
      QStringLiteral("token"),
      QStringLiteral("access_token"),
      QStringLiteral("refresh_token"),
      QStringLiteral("password"),
      QStringLiteral("passwd"),
      QStringLiteral("oldpass"),
      QStringLiteral("newpass"),
      QStringLiteral("answer"),
      QStringLiteral("qna"),
      QStringLiteral("pin_code"),
      QStringLiteral("code"),
      QStringLiteral("ticket"),
      QStringLiteral("client_secret"),
      // Account-server requests: the new password of a reset or change, a
      // camera PIN, and the token that opens a shared folder.
      QStringLiteral("new_password"),
      QStringLiteral("pin"),
      QStringLiteral("share_token"),
      // The safe box's answer check hands out a request id that lets its
      // holder set a new safe-box password.
      QStringLiteral("reqid"),
      // The session record's own names for its secrets (the Baidu client
      // secret and signature credential, the account and Baidu tokens, the
      // stored passwords), and HTTP credentials.
      QStringLiteral("sk"),
      QStringLiteral("privateKey"),
      QStringLiteral("accessToken"),
      QStringLiteral("refreshToken"),
      QStringLiteral("baidu_accessToken"),
      QStringLiteral("baidu_refreshToken"),
      QStringLiteral("didiPassword"),
      QStringLiteral("marvekUsermm"),
      QStringLiteral("authorization"),
      QStringLiteral("proxy-authorization"),
  };
  return keys;
}

bool isSecretKey(const QString &key) {
  return secretKeys().contains(key, Qt::CaseInsensitive);
}

QString text(const QString &in) {
  if (auto masked = asJson(in)) return *masked;
  if (auto masked = asUrl(in)) return *masked;
  return scanText(in);
}

QJsonValue json(const QJsonValue &in) {
  if (in.isObject()) {
    QJsonObject out;
    const QJsonObject obj = in.toObject();
    for (auto it = obj.begin(); it != obj.end(); ++it) {
      const QJsonValue value = it.value();
      // Everything under a secret key goes, objects and arrays included; a
      // "code" is a secret only as text (numeric error codes stay).
      const bool secret =
          isSecretKey(it.key()) && !value.isNull() && (!isCodeKey(it.key()) || value.isString());
      out.insert(it.key(), secret ? QJsonValue(kMask) : json(value));
    }
    return out;
  }
  if (in.isArray()) {
    QJsonArray out;
    for (const QJsonValue &v : in.toArray()) out.append(json(v));
    return out;
  }
  if (in.isString()) return text(in.toString());
  return in;
}

}  // namespace Redact
