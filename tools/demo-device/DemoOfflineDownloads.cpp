#include "DemoOfflineDownloads.h"

#include <QDir>
#include <QJsonDocument>
#include <QUrl>

#include <httplib.h>

namespace demo {

namespace {

constexpr time_t kForwardTimeoutSeconds = 30;

std::unique_ptr<httplib::Client> client(quint16 port) {
  auto c = std::make_unique<httplib::Client>("127.0.0.1", port);
  c->set_connection_timeout(5, 0);
  c->set_read_timeout(kForwardTimeoutSeconds, 0);
  c->set_write_timeout(kForwardTimeoutSeconds, 0);
  return c;
}

void passOn(const httplib::Result &result, httplib::Response &res) {
  if (!result) {
    res.status = 502;
    return;
  }
  res.status = result->status;
  const std::string type = result->get_header_value("Content-Type");
  res.set_content(result->body, type.empty() ? "text/plain" : type);
}

}  // namespace

QString DemoOfflineDownloads::saveFolder() const {
  const QString folder = m_context.root.path() + QStringLiteral("/sata/download/complete");
  QDir().mkpath(folder);
  return folder;
}

void DemoOfflineDownloads::routes(httplib::Server &server) {
  server.Post("/jsonrpc", [this](const httplib::Request &req, httplib::Response &res) {
    const quint16 port = m_context.option(QStringLiteral("aria2-port")).toUShort();
    if (!port) {
      res.status = 502;
      return;
    }
    QJsonObject call = QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object();
    if (!m_context.checkSession(call.value(QLatin1String("session")).toString())) {
      res.status = 401;
      res.set_content(R"({"jsonrpc":"2.0","id":null,"error":{"code":1,"message":"session expired"}})",
                      "application/json");
      return;
    }
    call.remove(QStringLiteral("session"));
    passOn(client(port)->Post("/jsonrpc", QJsonDocument(call).toJson(QJsonDocument::Compact).toStdString(),
                              "application/json"),
           res);
  });

  const auto qbt = [this](const httplib::Request &req, httplib::Response &res) {
    const quint16 port = m_context.option(QStringLiteral("qbt-port")).toUShort();
    if (!port) {
      res.status = 502;
      return;
    }
    const std::string target = req.target.substr(std::string("/qbt").size());
    auto c = client(port);
    if (req.method == "GET") return passOn(c->Get(target.c_str()), res);
    if (req.is_multipart_form_data()) {
      httplib::MultipartFormDataItems items;
      for (const auto &[name, file] : req.files) {
        httplib::MultipartFormData item = file;
        if (name == "savepath") item.content = saveFolder().toStdString();
        items.push_back(item);
      }
      return passOn(c->Post(target.c_str(), items), res);
    }
    // The form's pairs as sent, but for the save path.
    QList<QByteArray> pairs = QByteArray::fromStdString(req.body).split('&');
    for (QByteArray &pair : pairs)
      if (pair.startsWith("savepath=")) pair = "savepath=" + QUrl::toPercentEncoding(saveFolder());
    passOn(c->Post(target.c_str(), pairs.join('&').toStdString(), "application/x-www-form-urlencoded"), res);
  };
  server.Get(R"(/qbt/.*)", qbt);
  server.Post(R"(/qbt/.*)", qbt);
}

}  // namespace demo
