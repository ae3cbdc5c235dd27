/*
 * Finds out what a device can do and answers later questions about it from memory.
 * getSystemInfoWithURL asks for the feature list first and, when that brings no firmware value,
 * for the version number; the list becomes the table that systemFeatureConfig reads through
 * kFeatureCodes. Until a table has been stored each code answers nothing, so the probe has to
 * complete before screens ask. g_protocolMutex guards the shared instance, m_mutex the fields of
 * one instance, and the two are never held together here.
 */
#include "network/Manager/connection/DRVProtocolManager.h"

#include "common/LogHelpers.h"
#include "network/Manager/call/DeviceCall.h"
#include "network/Manager/call/DeviceJson.h"
#include "network/Manager/call/DevicePaths.h"
#include "network/Manager/call/DeviceText.h"

#include <QJsonArray>

namespace {

// Rows are found by comparing the code, not by position, because the numbers have gaps: 45 is
// followed by 50, then 57. Codes may share a key: 6 asks for "transc" itself, 7 also wants its
// "can_set" member to be true. Keep codes unique, since the lookup settles on the first match.
constexpr DRVProtocolManager::FeatureCode kFeatureCodes[] = {
    {0, "auto_clean_recycle_files", nullptr},
    {1, "search_sort_star_files", nullptr},
    {2, "offline_download", nullptr},
    {3, "user_group_space", nullptr},
    {4, "auto_standby", nullptr},
    {5, "user_shortcut_dir", nullptr},
    {6, "transc", nullptr},
    {7, "transc", "can_set"},
    {8, "app_list", nullptr},
    {9, "app_list", "standbyRely"},
    {10, "usbInfo", nullptr},
    {11, "remote_assist", nullptr},
    {12, "media_filter", nullptr},
    {13, "tianyi", nullptr},
    {14, "mysql_bakup", nullptr},
    {15, "app_verysync", nullptr},
    {16, "app_owjdxb", nullptr},
    {17, "app_etm", nullptr},
    {18, "vino", nullptr},
    {19, "app_note", nullptr},
    {20, "hls", nullptr},
    {21, "media_sheet", nullptr},
    {22, "app_wxedge", nullptr},
    {23, "app_xiaoyu", nullptr},
    {24, "media_sheet", "add_path"},
    {25, "app_note", "multi_mv_del"},
    {26, "app_album", "sk_addr_list_v1"},
    {27, "app_note", "search"},
    {28, "func_perm", "info"},
    {29, "apis", nullptr},
    {30, "apis", "hd_resize"},
    {31, "apis", "zip"},
    {32, "apis", "share_topath"},
    {33, "app_album", "os_album_map"},
    {34, "apis", "modify_admin"},
    {35, "apis", "compression"},
    {36, "apis", "ups"},
    {37, "apis", "message_center"},
    {38, "func_perm", "private_rw"},
    {39, "apis", "led_control"},
    {40, "apis", "compressionPs"},
    {41, "apis", "safebox_forget_type"},
    {42, "ui3", nullptr},
    {43, "apis", "wps_online_edit"},
    {44, "app_drvshare", nullptr},
    {45, "app_drvshare", "save_to_device"},
    {50, "app_baidu", nullptr},
    {57, "app_baidu", "multi_users"},
};

std::mutex g_protocolMutex;
DRVProtocolManager::Ptr g_protocol;

// A probe of the device at address; its replies are read by the rules below.
DeviceRequest probe(const QString &address, const QString &path, const char *method,
                    std::optional<QJsonObject> params) {
  return DeviceCall::requestTo(address, path, QString::fromLatin1(method), std::move(params),
                               DeviceText::plain(FailureForm::Word), DeviceCall::noErrorTable());
}

// The version request: no "params" at all.
DeviceRequest versionRequest(const QString &address) {
  return probe(address, DevicePath::kSys, "getversion", std::nullopt);
}

// The reply object when the exchange brought one whose "result" is true.
std::optional<QJsonObject> succeeded(const std::optional<QJsonValue> &reply) {
  if (!reply || !reply->isObject()) return std::nullopt;
  const QJsonObject object = reply->toObject();
  if (!DeviceJson::truthValue(object.value(QStringLiteral("result")))) return std::nullopt;
  return object;
}

// Joins base URL and query by plain concatenation. For the path "%2Fa" and the action "open" the
// query reads "?path=%2Fa&action=open&client=ios&". A record without a base URL yields a URL that
// starts at the download path.
QString fileUrl(const QString &encodedPath, const UserInfo &record, const char *action) {
  return record.baseUrl().value_or(QString()) + DevicePath::kFileDownload + QStringLiteral("?path=") +
         encodedPath + QStringLiteral("&action=") + QLatin1String(action) + QStringLiteral("&client=ios&");
}

}  // namespace

const QString DRVProtocolManager::kRecognised = QStringLiteral("识别协议类型成功");
const QString DRVProtocolManager::kRequestOk = DeviceText::requestOk();
const QString DRVProtocolManager::kRequestFailed = DeviceText::requestFailed();
const QString DRVProtocolManager::kVersionTooLow = QStringLiteral("当前版本太低-1");
const QString DRVProtocolManager::kDeviceFailed = QStringLiteral("访问设备失败");
const QString DRVProtocolManager::kDeviceTimeout502 = QStringLiteral("访问设备超时(502)");
const QString DRVProtocolManager::kDeviceTimeout = QStringLiteral("访问设备超时，请重试");

std::span<const DRVProtocolManager::FeatureCode> DRVProtocolManager::featureCodes() {
  return kFeatureCodes;
}

DRVProtocolManager::Ptr DRVProtocolManager::createProtocolManager() {
  auto manager = std::make_shared<DRVProtocolManager>();
  std::lock_guard g(g_protocolMutex);
  g_protocol = manager;
  return manager;
}

DRVProtocolManager::Ptr DRVProtocolManager::getProtocolManagerHandler() {
  {
    // This scope must close before createProtocolManager is called: that function locks the same
    // non-recursive mutex, so calling it from inside would deadlock.
    std::lock_guard g(g_protocolMutex);
    if (g_protocol) return g_protocol;
  }
  return createProtocolManager();
}

// shared_from_this needs a manager already owned by a shared_ptr and throws std::bad_weak_ptr
// otherwise. The same holds for getSystemInfoWithURL and startAsyncTestProtocolWithURL.
void DRVProtocolManager::initProtocolContextWithCompletion(const ManagerCompletion &completion) {
  if (completion) completion(shared_from_this(), kRecognised);
}

// Sends an empty "params" object, where the version request leaves that member out. The transport
// error is dropped: a failed exchange and a refusal look the same to the completion, and
// getSystemInfoWithURL answers both by asking for the version.
void DRVProtocolManager::doGetSysFeatureWithUrl(const QString &address, ReplyCompletion completion) {
  DeviceCall::exchange(
      probe(address, DevicePath::kSysV1, "feature", QJsonObject()),
      [completion = std::move(completion)](std::optional<QJsonValue> reply, std::optional<TransportError>) {
        if (!completion) return;
        if (const auto ok = succeeded(reply))
          completion(*ok, kRequestOk);
        else
          completion(std::nullopt, kRequestFailed);
      });
}

void DRVProtocolManager::getSystemInfoWithURL(const QString &address, ValueCompletion completion) {
  // Captured by the callback, so the manager outlives the exchange even if the shared instance is
  // replaced meanwhile.
  auto self = shared_from_this();
  doGetSysFeatureWithUrl(address, [self, address, completion = std::move(completion)](
                                      std::optional<QJsonObject> reply, QString) mutable {
    const QJsonObject data = reply ? reply->value(QStringLiteral("data")).toObject() : QJsonObject();
    // A successful reply without "firmware" is treated like a failed one, and its feature list is
    // not stored.
    if (reply && data.contains(QStringLiteral("firmware"))) {
      // Stored before the completion runs, so the caller can already use systemFeatureConfig
      // inside it.
      self->setSystemFeatureDic(featureTableFromList(data.value(QStringLiteral("feature"))));
      if (completion) completion(data.value(QStringLiteral("firmware")), kRecognised);
      return;
    }
    self->fallBackToVersion(address, std::move(completion));
  });
}

// Judges the firmware by "verno" alone: 5020599 gives the too-low text, 5020600 succeeds with the
// text "5020600". This path does not touch the feature table, so whatever it held before the probe
// stays.
void DRVProtocolManager::fallBackToVersion(const QString &address, ValueCompletion completion) {
  DeviceCall::exchange(
      versionRequest(address), [completion = std::move(completion)](std::optional<QJsonValue> reply,
                                                                    std::optional<TransportError> error) {
        if (!completion) return;
        // An object without a true "result" still came as an answer, so it gets the general
        // failure text; versionFailureText is kept for exchanges that brought no object.
        if (reply && reply->isObject()) {
          const auto ok = succeeded(reply);
          if (!ok) {
            completion(std::nullopt, kDeviceFailed);
            return;
          }
          const QJsonValue data = ok->value(QStringLiteral("data"));
          const qint64 verno = DeviceJson::integerValue(data.toObject().value(QStringLiteral("verno")));
          if (verno > kLastRefusedVersion)
            completion(data, QString::number(verno));
          else
            completion(std::nullopt, kVersionTooLow);
          return;
        }
        completion(std::nullopt, versionFailureText(error));
      });
}

QString DRVProtocolManager::versionFailureText(const std::optional<TransportError> &error) {
  if (!error) return kDeviceFailed;
  // Tested before the time-out code, so an error with both signs reads as 502. The search is a
  // plain substring match on the body.
  if (QString::fromUtf8(error->body).contains(QLatin1String("502"))) return kDeviceTimeout502;
  if (error->code == TransportError::kTimedOut) return kDeviceTimeout;
  return kDeviceFailed;
}

void DRVProtocolManager::startAsyncTestProtocolWithURL(const QString &address, int timeoutSeconds,
                                                       ManagerCompletion completion) {
  DeviceRequest r = versionRequest(address);
  r.timeoutSeconds = timeoutSeconds;
  DeviceCall::exchange(r, [self = shared_from_this(), completion = std::move(completion)](
                              std::optional<QJsonValue> reply, std::optional<TransportError>) {
    if (!completion) return;
    if (succeeded(reply))
      completion(self, kRecognised);
    else
      completion(nullptr, kDeviceFailed);
  });
}

// Keeps an entry when "enable" is true, "name" is a string and "conf" is present; a "conf" of null
// counts as present. Of two entries with one name the later replaces the earlier, and a value that
// is not an array gives an empty table.
QHash<QString, QJsonValue> DRVProtocolManager::featureTableFromList(const QJsonValue &features) {
  QHash<QString, QJsonValue> table;
  for (const QJsonValue &entry : features.toArray()) {
    const QJsonObject item = entry.toObject();
    const QJsonValue name = item.value(QStringLiteral("name"));
    const QJsonValue conf = item.value(QStringLiteral("conf"));
    if (!DeviceJson::truthValue(item.value(QStringLiteral("enable"))) || !name.isString() ||
        conf.isUndefined())
      continue;
    table.insert(name.toString(), conf);
  }
  return table;
}

// Returns the feature's whole "conf", even for codes with a subKey. With "transc" stored as
// {"can_set": true}, codes 6 and 7 both return that object; with "can_set" false, 6 still returns
// it and 7 returns nothing.
std::optional<QJsonValue> DRVProtocolManager::systemFeatureConfig(int code) const {
  for (const FeatureCode &row : kFeatureCodes) {
    if (row.code != code) continue;
    // Held until the value has been copied out, because the iterator points into the table that
    // setSystemFeatureDic may replace.
    std::lock_guard g(m_mutex);
    const auto it = m_features.constFind(QLatin1String(row.key));
    if (it == m_features.constEnd()) return std::nullopt;
    if (!row.subKey) return *it;
    if (!DeviceJson::truthValue(it->toObject().value(QLatin1String(row.subKey)))) return std::nullopt;
    return *it;
  }
  return std::nullopt;
}

QString DRVProtocolManager::switchRequestMethodGetPath(const QString &encodedPath,
                                                       const UserInfo &record) const {
  return fileUrl(encodedPath, record, "open");
}

QString DRVProtocolManager::switchRequestMethodGetPathForDownload(const QString &encodedPath,
                                                                  const UserInfo &record) {
  return fileUrl(encodedPath, record, "download");
}

QStringList DRVProtocolManager::getSortArray() const {
  return {QStringLiteral("按名称升序"), QStringLiteral("按名称降序"), QStringLiteral("按时间升序"),
          QStringLiteral("按时间降序"), QStringLiteral("按大小升序"), QStringLiteral("按大小降序")};
}

QStringList DRVProtocolManager::getSortParmArray() const {
  return {QStringLiteral("name_asc"),  QStringLiteral("name_desc"), QStringLiteral("size_asc"),
          QStringLiteral("size_desc"), QStringLiteral("time_asc"),  QStringLiteral("time_desc")};
}

// Returns a copy, so the caller can walk it without the lock while a new probe replaces the table.
QHash<QString, QJsonValue> DRVProtocolManager::systemFeatureDic() const {
  std::lock_guard g(m_mutex);
  return m_features;
}

// Replaces the table as a whole; features of the earlier one are not merged in.
void DRVProtocolManager::setSystemFeatureDic(QHash<QString, QJsonValue> table) {
  std::lock_guard g(m_mutex);
  m_features = std::move(table);
}

std::shared_ptr<DRVProtocolManager> DRVProtocolManager::networkProtocol() const {
  std::lock_guard g(m_mutex);
  return m_networkProtocol;
}

void DRVProtocolManager::setNetworkProtocol(std::shared_ptr<DRVProtocolManager> protocol) {
  std::lock_guard g(m_mutex);
  m_networkProtocol = std::move(protocol);
}

QString DRVProtocolManager::versionURL() const {
  std::lock_guard g(m_mutex);
  return m_versionURL;
}

void DRVProtocolManager::setVersionURL(const QString &url) {
  std::lock_guard g(m_mutex);
  m_versionURL = url;
}
