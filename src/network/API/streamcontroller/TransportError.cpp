/*
 * Builds the error values of HTTP exchanges on top of make(), which sets the code and description
 * and leaves the other fields at their defaults; the more specific makers then add the status, the
 * body or a user text. Failures that come with a reply use the makers that take httpStatus, while
 * fromNetworkError() translates Qt's errors and leaves the status 0 and the body empty.
 * Descriptions are English text for logs; the text meant for the user is the failure reason set by
 * tooLarge().
 */
#include "network/API/streamcontroller/TransportError.h"

namespace {

QString reasonPhrase(int status) {
  switch (status) {
    case 400:
      return QStringLiteral("bad request");
    case 401:
      return QStringLiteral("unauthorized");
    case 403:
      return QStringLiteral("forbidden");
    case 404:
      return QStringLiteral("not found");
    case 405:
      return QStringLiteral("method not allowed");
    case 408:
      return QStringLiteral("request timed out");
    case 409:
      return QStringLiteral("conflict");
    case 410:
      return QStringLiteral("no longer exists");
    case 413:
      return QStringLiteral("request too large");
    case 416:
      return QStringLiteral("requested range not satisfiable");
    case 500:
      return QStringLiteral("internal server error");
    case 501:
      return QStringLiteral("unimplemented");
    case 502:
      return QStringLiteral("bad gateway");
    case 503:
      return QStringLiteral("service unavailable");
    case 504:
      return QStringLiteral("gateway timed out");
    default:
      break;
  }
  // A status without an entry of its own falls back to its class: 307 reads "redirected", 418
  // "client error". Whatever is left, 505 as well as a status below 300, reads "server error".
  if (status >= 300 && status < 400) return QStringLiteral("redirected");
  if (status >= 400 && status < 500) return QStringLiteral("client error");
  return QStringLiteral("server error");
}

}  // namespace

TransportError TransportError::make(int code, const QString &description) {
  TransportError e;
  e.code = code;
  e.description = description;
  return e;
}

// A 404 gives "Request failed: not found (404)". The body is stored as passed, so keeping it
// within kMaxKeptBody is up to the caller.
TransportError TransportError::badStatus(int httpStatus, const QByteArray &body) {
  TransportError e =
      make(kBadServerResponse,
           QStringLiteral("Request failed: %1 (%2)").arg(reasonPhrase(httpStatus)).arg(httpStatus));
  e.httpStatus = httpStatus;
  e.body = body;
  return e;
}

namespace {

// A size as the user reads it: whole mebibytes or kibibytes where it is one.
QString sizeText(qint64 bytes) {
  constexpr qint64 kKiB = 1024;
  constexpr qint64 kMiB = 1024 * kKiB;
  // Units are tried from the largest down and only exact multiples convert, so the limit shown is
  // never rounded: 2097152 gives "2 MB", 1572864 gives "1536 KB", and 1500 stays in bytes.
  if (bytes >= kMiB && bytes % kMiB == 0) return QStringLiteral("%1 MB").arg(bytes / kMiB);
  if (bytes >= kKiB && bytes % kKiB == 0) return QStringLiteral("%1 KB").arg(bytes / kKiB);
  return QStringLiteral("%1 字节").arg(bytes);
}

}  // namespace

TransportError TransportError::tooLarge(qint64 limit, int httpStatus) {
  TransportError e =
      make(kDataLengthExceedsMaximum, QStringLiteral("resource exceeds maximum size (%1 bytes)").arg(limit));
  e.failureReason = QStringLiteral("回复过大（超过%1），已停止接收").arg(sizeText(limit));
  e.httpStatus = httpStatus;
  return e;
}

// Shares its code with tooLarge(), so the code alone does not tell the two apart; here the failure
// reason stays empty.
TransportError TransportError::tooManyValues(qint64 limit, int httpStatus) {
  TransportError e =
      make(kDataLengthExceedsMaximum, QStringLiteral("reply holds more than %1 JSON values").arg(limit));
  e.httpStatus = httpStatus;
  return e;
}

// The HTTP status kept here is a successful one, so a caller must go by the code, not by
// httpStatus, to see that the exchange failed.
TransportError TransportError::unacceptableContentType(const QString &mimeType, int httpStatus,
                                                       const QByteArray &body) {
  TransportError e = make(kCannotDecodeContentData,
                          QStringLiteral("Request failed: unacceptable content-type: %1").arg(mimeType));
  e.httpStatus = httpStatus;
  e.body = body;
  return e;
}

// Errors that Qt derives from an HTTP status have no case here and end as kUnknown with Qt's own
// number in the text: ContentNotFoundError gives "unknown error (203)". A reply with such a status
// belongs to badStatus().
TransportError TransportError::fromNetworkError(QNetworkReply::NetworkError error) {
  using E = QNetworkReply::NetworkError;
  switch (error) {
    case E::OperationCanceledError:
      return make(kCancelled, QStringLiteral("cancelled"));
    case E::TimeoutError:
    case E::ProxyTimeoutError:
      return make(kTimedOut, QStringLiteral("The request timed out."));
    case E::HostNotFoundError:
    case E::ProxyNotFoundError:
      return make(kCannotFindHost,
                  QStringLiteral("A server with the specified hostname could not be found."));
    case E::ConnectionRefusedError:
    case E::ProxyConnectionRefusedError:
    // A proxy that asks for credentials has kept the request from reaching the server, so it
    // counts as a failed connection.
    case E::ProxyAuthenticationRequiredError:
      return make(kCannotConnectToHost, QStringLiteral("Could not connect to the server."));
    case E::RemoteHostClosedError:
    case E::ProxyConnectionClosedError:
      return make(kNetworkConnectionLost, QStringLiteral("The network connection was lost."));
    case E::TemporaryNetworkFailureError:
    case E::NetworkSessionFailedError:
    case E::BackgroundRequestNotAllowedError:
    // Qt's catch-all for network trouble lands here too, so this code does not prove that the
    // machine is offline.
    case E::UnknownNetworkError:
      return make(kNotConnectedToInternet, QStringLiteral("The Internet connection appears to be offline."));
    case E::TooManyRedirectsError:
    // A redirect refused because it leads from HTTPS to HTTP shares the code of a chain that is
    // too long.
    case E::InsecureRedirectError:
      return make(kTooManyRedirects, QStringLiteral("too many HTTP redirects"));
    case E::SslHandshakeFailedError:
      return make(
          kSecureConnectionFailed,
          QStringLiteral("An SSL error has occurred and a secure connection to the server cannot be made."));
    case E::ProtocolUnknownError:
      return make(kUnsupportedUrl, QStringLiteral("unsupported URL"));
    case E::ProtocolInvalidOperationError:
    case E::ProtocolFailure:
      return make(kBadServerResponse, QStringLiteral("bad server response"));
    default:
      break;
  }
  return make(kUnknown, QStringLiteral("unknown error (%1)").arg(static_cast<int>(error)));
}
