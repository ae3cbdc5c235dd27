#pragma once
// The one error type of an HTTP exchange.
//
// Callers never see Qt's network errors: every failure is turned into the
// platform's numeric codes, which the message texts of the managers depend on
// (-1001 is the only code with a text of its own; the others are shown as
// numbers). A failed reply keeps its body, because a device or the account
// server answers an HTTP error with a JSON envelope that callers still read.
//
// Value type; copy freely between threads.

#include <QByteArray>
#include <QNetworkReply>
#include <QString>

struct TransportError {
  // Codes of the platform's URL-loading errors, plus the file errors of a
  // download. Only the values matter; they are what callers compare and show.
  enum Code : int {
    kUnknown = -1,
    kCancelled = -999,
    kBadUrl = -1000,
    kTimedOut = -1001,
    kUnsupportedUrl = -1002,
    kCannotFindHost = -1003,
    kCannotConnectToHost = -1004,
    kNetworkConnectionLost = -1005,
    kTooManyRedirects = -1007,
    kNotConnectedToInternet = -1009,
    kBadServerResponse = -1011,         // also: an HTTP status outside 200-299
    kCannotDecodeContentData = -1016,   // an unacceptable content type
    kDataLengthExceedsMaximum = -1103,  // a reply body over the size limit
    kSecureConnectionFailed = -1200,
    kCannotCreateFile = -3000,
    kCannotWriteToFile = -3003,
    kCannotMoveFile = -3005,
  };

  int code = kUnknown;
  QString description;    // one line of English for logs; never carries the URL
  QString failureReason;  // the platform's "failure reason": empty for transport errors, except the
                          // user's text of a reply over its size cap (tooLarge)
  QByteArray body;        // body of the failed reply, possibly empty; at most kMaxKeptBody
  int httpStatus = 0;     // HTTP status of the failed reply, 0 when none arrived

  // The most of a failed reply's body that is kept (an answer outside 2xx):
  // it only explains the failure (a JSON error, a page of text).
  static constexpr qint64 kMaxKeptBody = 64 * 1024;

  bool isTimeout() const { return code == kTimedOut; }
  bool isCancelled() const { return code == kCancelled; }

  static TransportError make(int code, const QString &description);

  // A reply that arrived with an HTTP status outside 200-299.
  static TransportError badStatus(int httpStatus, const QByteArray &body);

  // A reply whose body is (or says it will be) longer than limit bytes; the
  // body is not kept. Its failure reason says so to the user, with the limit.
  static TransportError tooLarge(qint64 limit, int httpStatus);

  // A reply holding more than limit JSON values; the body is not kept.
  static TransportError tooManyValues(qint64 limit, int httpStatus);

  // A 2xx reply whose content type is not in the accepted list.
  static TransportError unacceptableContentType(const QString &mimeType, int httpStatus,
                                                const QByteArray &body);

  // Maps a Qt error of a reply that did not bring a usable HTTP status.
  // OperationCanceledError maps to -999; a time-out the controller raised
  // itself must be reported with make(kTimedOut, ...) by the controller, since
  // Qt cannot tell it from a caller's cancel.
  static TransportError fromNetworkError(QNetworkReply::NetworkError error);
};
