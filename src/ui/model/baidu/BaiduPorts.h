#pragma once
// The ports of the Baidu netdisk page, its binding window and its two task
// lists.
//
//   IBaiduRequests   one port over the landed Baidu requests: the account
//                    server's binding family, the Baidu OAuth and netdisk
//                    open API, and the device's Baidu app
//   IBaiduBindWindow opens (or brings forward) the binding window
//
// Every request completes exactly once, later, on the GUI thread, with a
// BaiduResult: the reply's data on success; on failure no data, the text the
// request gives (shown as it stands) and, when that text is a number (a
// device, account-server or netdisk error number), that number. A refused
// netdisk listing carries the netdisk's "errno" whatever its text says.
//
// Threading: GUI thread. The services outlive the view models that use them.

#include "network/Manager/files/FileAttributeInfo.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class IDialogs;
class IFolderPicker;
class IScheduler;
class ISessionFacts;
class IToasts;

namespace baidu {

struct BaiduResult {
  std::optional<QJsonValue> data;  // nothing: failed
  QString text;
  std::optional<qint64> code;  // the failure's number, when it has one

  bool ok() const { return data.has_value(); }
  QJsonObject object() const { return data && data->isObject() ? data->toObject() : QJsonObject(); }
  // A failure whose text or number is exactly code.
  bool failedWith(qint64 number) const { return !ok() && code == number; }
  static BaiduResult success(const QJsonValue &value, const QString &text = QString()) {
    return {value, text, std::nullopt};
  }
  // A failure; a text that is a whole number gives code too.
  static BaiduResult failure(const QString &text);
};

// A reply's number or text under key; nothing when the key is missing or
// holds another kind of value.
std::optional<qint64> intValue(const QJsonObject &reply, const char *key);
std::optional<QString> textValue(const QJsonObject &reply, const char *key);

using Done = std::function<void(const BaiduResult &result)>;
// One netdisk page: the records in the reply's order, or nothing on failure.
using ListDone = std::function<void(std::optional<FileRecords> files, const BaiduResult &result)>;

// The most netdisk rows one listing keeps; the rest of a longer reply is dropped.
inline constexpr qsizetype kMaxNetdiskRows = 20000;

class IBaiduRequests {
 public:
  virtual ~IBaiduRequests() = default;

  // ---- Account server ----
  // The device's Baidu binding ("oauth_valid", "access_token", "device_id").
  virtual void bindingAtServer(Done done) = 0;
  virtual void unbindAtServer(Done done) = 0;
  // Hands a new Baidu token to the account server.
  virtual void refreshTokenAtServer(const QString &baiduAccessToken, Done done) = 0;
  // Records a new binding of the device with the device's Baidu device id.
  virtual void bindAtServer(const QString &deviceId, const QString &baiduAccessToken, Done done) = 0;
  // The binding info the binding window reads after binding.
  virtual void bindingInfoAtServer(Done done) = 0;

  // ---- Baidu OAuth and the netdisk open API ----
  virtual void exchangeCode(const QString &code, const QString &clientId, const QString &redirectUri,
                            Done done) = 0;
  virtual void userInfo(const QString &accessToken, const QString &clientId, Done done) = 0;
  // One page of a netdisk folder (page, rows per page; "web" set).
  virtual void listNetdisk(const QString &dir, qint64 page, qint64 rows, ListDone done) = 0;
  // Older firmware: the netdisk open API moves the files.
  virtual void netdiskUpload(const QString &listJson, const QString &savePath, Done done) = 0;
  virtual void netdiskDownload(const QString &deviceId, const QString &fsIdsJson, const QString &savePath,
                               Done done) = 0;
  // The cloud task list: query by kind and status, one task's action
  // (1 pause, 2 resume, 3 delete).
  virtual void cloudTasks(qint64 type, qint64 status, Done done) = 0;
  virtual void operateCloudTask(qint64 taskId, const QString &deviceId, qint64 action, Done done) = 0;

  // ---- The device's Baidu app ----
  // A method of the multi-user app ("auth", "bind", "unbind").
  virtual void multiMethod(const QString &method, const QJsonObject &params, Done done) = 0;
  virtual void registerToken(const QString &accessToken, Done done) = 0;
  virtual void unbindOnDevice(Done done) = 0;
  virtual void addUploadTask(const QJsonArray &paths, const QString &toDir, Done done) = 0;
  virtual void addDownloadTask(const QJsonArray &files, const QString &toDir, Done done) = 0;
  virtual void deviceTasks(qint64 type, qint64 status, Done done) = 0;
  virtual void manageDeviceTask(qint64 type, qint64 id, qint64 action, Done done) = 0;
};

class IBaiduBindWindow {
 public:
  virtual ~IBaiduBindWindow() = default;
  // Shows the binding window (the registered one when it is up); done runs
  // once with true when a binding finished, never when the window is closed.
  virtual void openBinding(std::function<void(bool bound)> done) = 0;
};

// The firmware from which the device runs Baidu tasks itself.
inline constexpr qint64 kDeviceTasksFirmware = 5010601;
// The device's Baidu app serves several users; the device has an "app_baidu" entry.
inline constexpr int kFeatureBaiduMultiUser = 57;
inline constexpr int kFeatureBaiduApp = 50;
// The redirect that carries the OAuth code.
inline const QString kRedirectUri = QStringLiteral("marvektuvelink://baidu_netdisk");

}  // namespace baidu
