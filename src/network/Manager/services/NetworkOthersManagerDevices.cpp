// Services run by the device on the user's behalf: Baidu netdisk transfers and
// cameras.
#include "common/DRVUserDefault.h"
#include "network/Manager/call/DeviceText.h"
#include "network/Manager/services/NetworkOthersManager.h"
#include "network/Manager/services/OthersManagerRequest.h"

using othersmanager::request;

namespace {

// Default success text of both helpers below; calls with a more specific message pass their own.
const QString kDevicesOk = DeviceText::requestOk();

// Each netdisk operation is a device method of its own, so the name varies here and params holds
// only its arguments. Compare camera(), where the method is fixed.
DeviceRequest baidu(const char *method, const DeviceParams &params, const QString &success = kDevicesOk) {
  return request(NetworkOthersManager::kBaiduPath, QString::fromUtf8(method), params,
                 othersmanager::texts(success));
}

// All camera operations share the method "mi" and are told apart by "cmd", which the caller must
// therefore put in params.
DeviceRequest camera(DeviceParams params, const QString &success = kDevicesOk) {
  return request(NetworkOthersManager::kCameraPath, QStringLiteral("mi"), params,
                 othersmanager::texts(success));
}

// The getter and the setter below must share this key. If it is renamed, a PIN stored under the
// old name is no longer found.
const QString kPinKey = QStringLiteral("cameraDefaultPinCode");

}  // namespace

namespace CameraSettings {

// The result may be null or empty when there is no default. doAddCameraWithInfo treats both the
// same way, so new callers should test with isEmpty() rather than isNull().
QString getDefaultPinCode() {
  return DRVUserDefault::textSetting(kPinKey, QString());
}

// Storing an empty pin amounts to having no default, because doAddCameraWithInfo turns an empty
// setting into no PIN at all.
void setDefaultPinCode(const QString &pin) {
  DRVUserDefault::setValue(kPinKey, pin);
}

}  // namespace CameraSettings

// ---- Baidu netdisk ----------------------------------------------------------------

void NetworkOthersManager::getBaiduMultiMethod(const QString &method,
                                               const std::optional<QJsonObject> &params,
                                               DataCompletion done) {
  // Built directly rather than through baidu(), because the method is a QString chosen by the
  // caller and params may be absent altogether.
  DeviceRequest r = request(kBaiduPath, method, params, othersmanager::texts(kDevicesOk));
  // This call alone stays silent when the exchange brought nothing at all.
  static const DeviceErrorTable kQuiet = [] {
    // Works on a copy, so the shared table keeps its text for the other calls. The copy is made
    // once, on the first use.
    DeviceErrorTable table = errorTable();
    // neitherText is the message for an exchange with neither reply nor error; without a value
    // there is nothing to show.
    table.neitherText = std::nullopt;
    return table;
  }();
  // The request holds only a pointer to the table, and the reply arrives after this method has
  // returned. The table is static for that reason; a plain local would be gone by then.
  r.errors = &kQuiet;
  DeviceCall::start(std::move(r), DeviceCall::replyData, std::move(done));
}

void NetworkOthersManager::doRegisterBaiduAccessToken(const QString &accessToken, DataCompletion done) {
  // Overrides the default success text, so the user reads that the account was bound rather than a
  // general "request succeeded".
  DeviceCall::start(baidu("register", DeviceParams().set("access_token", accessToken),
                          QStringLiteral("设备绑定百度账号成功")),
                    DeviceCall::replyData, std::move(done));
}

void NetworkOthersManager::doAddBaiduUploadTaskWithFileArray(const QJsonValue &paths, const QString &toDir,
                                                             DataCompletion done) {
  // The source list travels under "path" here but under "files" in the download call; the two keys
  // are not interchangeable.
  DeviceCall::start(baidu("upload", DeviceParams().set("path", paths).set("to_dir", toDir)),
                    DeviceCall::replyData, std::move(done));
}

void NetworkOthersManager::doAddBaiduDownloadTaskWithFileArray(const QJsonValue &files, const QString &toDir,
                                                               DataCompletion done) {
  // The reply only answers the request to create the tasks. Their progress has to be read with
  // doGetBaiduTaskListWithType.
  DeviceCall::start(baidu("download", DeviceParams().set("files", files).set("to_dir", toDir)),
                    DeviceCall::replyData, std::move(done));
}

void NetworkOthersManager::doGetBaiduTaskListWithType(qint64 type, qint64 status, DataCompletion done) {
  // The task list can grow long, so it is read as a large reply, unlike the short answers of the
  // other netdisk actions.
  DeviceCall::start(
      DeviceCall::largeReply(baidu("list", DeviceParams().set("type", type).set("status", status))),
      DeviceCall::replyData, std::move(done));
}

void NetworkOthersManager::doManagerBaiduTaskWithType(qint64 type, qint64 id, qint64 action,
                                                      DataCompletion done) {
  // One method serves several operations on a single task: type and id select the task, and action
  // is sent as the bare number the caller gives.
  DeviceCall::start(baidu("manage", DeviceParams().set("type", type).set("id", id).set("action", action)),
                    DeviceCall::replyData, std::move(done));
}

void NetworkOthersManager::doCleanBaiduTasksWithType(qint64 type, qint64 status, DataCompletion done) {
  // Takes the same type and status pair as the list call, so it addresses a whole group of tasks,
  // not one id.
  DeviceCall::start(baidu("clean", DeviceParams().set("type", type).set("status", status)),
                    DeviceCall::replyData, std::move(done));
}

void NetworkOthersManager::doUnbindBaiduWithCompletion(DataCompletion done) {
  // The parameter set is empty: the request names no account, so the device decides from its own
  // state what to unbind.
  DeviceCall::start(baidu("unbind", DeviceParams()), DeviceCall::replyData, std::move(done));
}

// ---- Cameras ----------------------------------------------------------------------

void NetworkOthersManager::doFetcherCameraListWithCompletion(DataCompletion done, const QString &did) {
  // The completion comes first here and did second, the reverse of the other camera calls.
  DeviceCall::start(DeviceCall::largeReply(camera(DeviceParams().set("cmd", "list").set("did", did))),
                    DeviceCall::replyData, std::move(done));
}

// The PIN is settled in order: the caller's, then the stored default, then none. The two texts are
// specific to adding, and a failure also carries the device's reason when there is one.
void NetworkOthersManager::doAddCameraWithInfo(const CameraUnSettedDirectInfo &info, const QString &pinCode,
                                               DataCompletion done) {
  // No PIN is built in: without one from the caller or the settings the key
  // is left out and the device answers for itself.
  QString pin = pinCode;
  // Only a null pin falls back to the settings. An empty but non-null one counts as the caller's
  // choice and is passed on as it is.
  if (pin.isNull()) {
    pin = CameraSettings::getDefaultPinCode();
    // Normalises an empty setting to null, since a null value is what leaves "pin_code" out of the
    // request.
    if (pin.isEmpty()) pin = QString();
  }
  // The numbers 500, 1 and 7 are the same for each new camera. "time_switch" and "cycle" can be
  // changed afterwards through doModifyCameraTimerWithDid and doModifyStorageTimeCycleWithDid;
  // "online" is sent as 1 or 0, not as a JSON boolean.
  DeviceRequest r = camera(DeviceParams()
                               .set("cmd", "add")
                               .set("space", 500)
                               .set("did", info.did)
                               .set("pin_code", pin)
                               .set("online", info.isOnline ? 1 : 0)
                               .set("time_switch", 1)
                               .set("name", info.name)
                               .set("desc", info.desc)
                               .set("model", info.model)
                               .set("cycle", 7),
                           QStringLiteral("添加摄像头成功"));
  // Builds the text from a fixed word and the table's message. If the table yields "X", the user
  // sees "添加摄像头失败,X"; if it yields nothing, the word stands alone without a comma.
  r.replyFailureText = [](const QJsonObject &reply, const DeviceErrorTable &table) -> std::optional<QString> {
    const QString word = QStringLiteral("添加摄像头失败");
    const std::optional<QString> text = table.message(reply);
    return text ? word + QStringLiteral(",") + *text : word;
  };
  DeviceCall::start(std::move(r), DeviceCall::replyData, std::move(done));
}

void NetworkOthersManager::doFetcherHourListWithDid(const QString &did, const QJsonValue &day,
                                                    DataCompletion done) {
  // The day goes out under "date", the same key the video list uses, so one value can serve both
  // calls.
  DeviceCall::start(
      DeviceCall::largeReply(camera(DeviceParams().set("cmd", "hour").set("did", did).set("date", day))),
      DeviceCall::replyData, std::move(done));
}

void NetworkOthersManager::doFetcherDateListWithDid(const QString &did, DataCompletion done) {
  // First step of browsing recordings: dates for a camera, then hours for a date, then videos for
  // a date and hour.
  DeviceCall::start(DeviceCall::largeReply(camera(DeviceParams().set("cmd", "date").set("did", did))),
                    DeviceCall::replyData, std::move(done));
}

void NetworkOthersManager::doFetcherVideoListWithDid(const QString &did, const QJsonValue &date,
                                                     const QJsonValue &hour, DataCompletion done) {
  // Needs both date and hour, which narrows the reply to a single hour of one camera.
  DeviceCall::start(
      DeviceCall::largeReply(
          camera(DeviceParams().set("cmd", "videos").set("did", did).set("date", date).set("hour", hour))),
      DeviceCall::replyData, std::move(done));
}

void NetworkOthersManager::doModifyCameraInfoWithDid(const QString &did, const QString &name,
                                                     const QString &desc, DataCompletion done) {
  // Covers only the name and description. Timer, storage cycle and recording switch each have a
  // command of their own.
  DeviceCall::start(
      camera(DeviceParams().set("cmd", "update").set("did", did).set("name", name).set("desc", desc)),
      DeviceCall::replyData, std::move(done));
}

void NetworkOthersManager::doModifyCameraTimerWithDid(const QString &did, const QJsonValue &timeSwitch,
                                                      const QJsonValue &type, const QJsonValue &typeParam,
                                                      const QJsonValue &stTime, const QJsonValue &endTime,
                                                      DataCompletion done) {
  // The five timer values are JSON values forwarded unchecked by this method, so their types and
  // formats must already be what the device expects.
  DeviceCall::start(camera(DeviceParams()
                               .set("cmd", "update_timer")
                               .set("did", did)
                               .set("time_switch", timeSwitch)
                               .set("type", type)
                               .set("type_param", typeParam)
                               .set("st_time", stTime)
                               .set("end_time", endTime)),
                    DeviceCall::replyData, std::move(done));
}

void NetworkOthersManager::doModifyStorageTimeCycleWithDid(const QString &did, const QJsonValue &cycle,
                                                           DataCompletion done) {
  // "cycle" is the value that doAddCameraWithInfo starts at 7.
  DeviceCall::start(camera(DeviceParams().set("cmd", "update_cycle").set("did", did).set("cycle", cycle),
                           QStringLiteral("修改循环自动删除成功！")),
                    DeviceCall::replyData, std::move(done));
}

void NetworkOthersManager::doSwitchWithDid(const QString &did, qint64 recordSwitch, DataCompletion done) {
  // The switch is sent as an integer, not a boolean, under "record_switch"; it is separate from
  // the timer's "time_switch".
  DeviceCall::start(
      camera(DeviceParams().set("cmd", "switch").set("did", did).set("record_switch", recordSwitch)),
      DeviceCall::replyData, std::move(done));
}

void NetworkOthersManager::doClearVideoWithDid(const QString &did, const QJsonValue &times,
                                               const QJsonValue &videoIds, DataCompletion done) {
  // Note the singular keys: times goes out as "time" and videoIds as "id", though both may hold
  // lists.
  DeviceCall::start(
      camera(DeviceParams().set("cmd", "clear").set("did", did).set("time", times).set("id", videoIds),
             QStringLiteral("删除成功")),
      DeviceCall::replyData, std::move(done));
}

void NetworkOthersManager::doRemoveCameraWithDid(const QString &did, DataCompletion done) {
  // Sends only the camera's did. Recordings are not mentioned in the request; doClearVideoWithDid
  // is the call that deletes them.
  DeviceCall::start(
      camera(DeviceParams().set("cmd", "remove").set("did", did), QStringLiteral("解绑摄像机成功")),
      DeviceCall::replyData, std::move(done));
}
