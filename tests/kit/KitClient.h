/*
 * Sends a request through Qt's network manager and turns the asynchronous reply into a plain
 * Fetched value. The sending helpers all end in finish(), which runs the event loop until the
 * reply ends, copies out what the tests look at and deletes the reply.
 */
#pragma once
// A small blocking QNetworkAccessManager client for the fake server's own
// tests: sends one request and waits (processing events) for its end.

#include "fakes/EventLoop.h"

#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>

namespace testkit {

struct Fetched {
  bool finished = false;
  QNetworkReply::NetworkError error = QNetworkReply::NoError;
  int status = 0;  // 0 when no reply came
  QByteArray body;
  QList<QNetworkReply::RawHeaderPair> headers;

  QByteArray header(const QByteArray &name) const {
    for (const auto &h : headers)
      if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
    // Empty for an absent header too; hasHeader() tells the two apart.
    return {};
  }
  bool hasHeader(const QByteArray &name) const {
    for (const auto &h : headers)
      if (h.first.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
  }
};

class KitClient {
 public:
  // Keeps proxy settings of the machine from diverting requests meant for the local server.
  KitClient() { m_nam.setProxy(QNetworkProxy::NoProxy); }

  QNetworkAccessManager &nam() { return m_nam; }

  Fetched send(const QByteArray &verb, const QNetworkRequest &request, const QByteArray &body = {}) {
    return finish(m_nam.sendCustomRequest(request, verb, body));
  }
  Fetched get(const QUrl &url) { return send("GET", QNetworkRequest(url)); }
  // Posts a multipart body (taken over).
  Fetched post(const QNetworkRequest &request, QHttpMultiPart *multipart) {
    QNetworkReply *reply = m_nam.post(request, multipart);
    // The body must outlive the upload, so it is tied to the reply and deleted with it.
    multipart->setParent(reply);
    return finish(reply);
  }

  static Fetched finish(QNetworkReply *reply, int timeoutMs = 10000) {
    // Takes over the reply, so callers must not touch their pointer afterwards.
    std::unique_ptr<QNetworkReply> owner(reply);
    Fetched out;
    out.finished = waitUntil([reply] { return reply->isFinished(); }, timeoutMs);
    EXPECT_TRUE(out.finished) << "reply not finished within " << timeoutMs << " ms";
    out.error = reply->error();
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.body = reply->readAll();
    out.headers = reply->rawHeaderPairs();
    return out;
  }

 private:
  QNetworkAccessManager m_nam;
};

}  // namespace testkit
