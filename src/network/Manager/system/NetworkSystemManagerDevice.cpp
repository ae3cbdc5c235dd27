// Network, clock and sleep; disks and RAID; group spaces; share links, the LAN
// session, device tasks and the document address.
#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "common/LogHelpers.h"
#include "network/Manager/call/DeviceJson.h"
#include "network/Manager/call/DevicePaths.h"
#include "network/Manager/call/DeviceSession.h"
#include "network/Manager/call/DeviceText.h"
#include "network/Manager/system/NetworkSystemManager.h"
#include "network/Manager/system/SystemManagerRequest.h"

#include <QUrl>

using namespace systemmanager;

namespace {

// Shared by the disk reads and, as the default, by the group-space helpers below, so changing this
// text changes the failure message of both areas.
constexpr const char *kSpaceFailed = "获取Marvek家庭存储空间失败";

// For calls whose result is the reply's payload: DeviceCall::replyData picks it out, and done gets
// it or the failure text. Where a bare acknowledgement already counts as success, use succeeded()
// instead. Both helpers take the request by value and move it on, so a caller sets its special
// fields before handing it over.
void data(DeviceRequest r, NetworkSystemManager::DataCompletion done) {
  DeviceCall::start(std::move(r), DeviceCall::replyData, std::move(done));
}

// The clock, standby and automatic-sleep answers: a reply whose "result" is
// true succeeded whether or not it carried "data"; without data the result
// is JSON null, so a result always means success.
void succeeded(DeviceRequest r, NetworkSystemManager::DataCompletion done) {
  // Built like data(), but with its own extractor, which always returns a value, so a successful
  // reply cannot turn into a missing result here.
  DeviceCall::start(
      std::move(r),
      [](const QJsonObject &reply) -> std::optional<QJsonValue> {
        // QJsonObject::value gives Undefined for an absent key, which is distinct from JSON null.
        // A reply of {"result":true} therefore yields null, and {"result":true,"data":5} yields 5.
        // An explicit null also arrives as null, so the caller cannot tell it from an absent key.
        const QJsonValue value = reply.value(QStringLiteral("data"));
        return value.isUndefined() ? QJsonValue(QJsonValue::Null) : value;
      },
      std::move(done));
}

}  // namespace

// ---- Network, clock and sleep ----------------------------------------------------

void NetworkSystemManager::doGetNetiniWithCompletion(ReplyCompletion done) {
  // The interface to ask about depends on the device's processor: the bonded interface on x86, the
  // first Ethernet port otherwise. It is looked up on each call, so the answer follows the device
  // in use at that moment.
  const QString iface = DRVGlobalInfo::isDevX86() ? QStringLiteral("bond0") : QStringLiteral("eth0");
  // The completion takes the whole reply object, not just its "data", so the caller has to unwrap
  // the answer itself.
  DeviceCall::start(request(DevicePath::kNetV1, QStringLiteral("ifconfig"),
                            DeviceParams().set("cmd", "get").set("iface", iface), shortTexts()),
                    DeviceCall::wholeReply, std::move(done));
}

// Unlike doGetNetiniWithCompletion, the caller names the interface and gets the payload alone.
void NetworkSystemManager::getNetworkIface(const QString &iface, DataCompletion done) {
  data(request(DevicePath::kNetV1, QStringLiteral("getwire"), DeviceParams().set("iface", iface),
               noReplyTexts()),
       std::move(done));
}

// The parameters go through as they came, including std::nullopt, which is not turned into an
// empty object as doOptNativeModelWithParams does. Success is judged with succeeded(), since a
// changed setting need not be answered with data.
void NetworkSystemManager::setNetworkParams(const std::optional<QJsonObject> &params, DataCompletion done) {
  succeeded(request(DevicePath::kNetV1, QStringLiteral("setwire"), params, noReplyTexts()), std::move(done));
}

// Times and week are sent exactly as given. Their format and range are not checked here, so a
// caller has to pass what the device understands.
void NetworkSystemManager::setClockSettingTimeon(const QString &timeOn, const QString &timeOff, qint32 week,
                                                 DataCompletion done) {
  const DeviceParams params =
      DeviceParams().set("time_on", timeOn).set("time_off", timeOff).set("week", week);
  succeeded(request(DevicePath::kClockV1, QStringLiteral("setSetting"), params, shortTexts()),
            std::move(done));
}

void NetworkSystemManager::getClockSettingWithCompletion(DataCompletion done) {
  data(request(DevicePath::kClockV1, QStringLiteral("getSetting"), QJsonObject(), shortTexts()),
       std::move(done));
}

// The caller chooses the method, and the request goes to kAppV1, not to the kClockV1 path that the
// two clock-setting calls above use.
void NetworkSystemManager::doClockSettingMethod(const QString &method, const QString &pack,
                                                DataCompletion done) {
  succeeded(request(DevicePath::kAppV1, method, DeviceParams().set("pack", pack), shortTexts()),
            std::move(done));
}

// Runs a standby method on the device at baseUrl, which may be another device than the one signed
// in to.
void NetworkSystemManager::doSleepOpt(const QString &method, const QString &baseUrl, DataCompletion done) {
  // The device list asks devices it has not signed in to; the account token
  // is only for the device of the session.
  DeviceParams params;
  if (DeviceSession::isSessionDevice(baseUrl)) {
    // Without a stored user record the token is simply left out and the request still goes ahead,
    // so a missing sign-in shows up as the device's answer, not as an early return.
    if (const auto record = DRVGlobalInfo::getGlobalUserInfo()) params.set("token", record->access_token());
  }
  DeviceRequest r = request(DevicePath::kStandby, method, params, noReplyTexts());
  // This must be the same address that was tested for the token above. Setting a different one
  // here would separate the token from the device it belongs to.
  r.baseUrl = baseUrl;
  succeeded(std::move(r), std::move(done));
}

void NetworkSystemManager::doSetSleepTimeWithStartTime(const QString &start, const QString &end,
                                                       const QList<int> &repeat, DataCompletion done) {
  // Days keep their order and any duplicates: {1, 3, 5} is sent as [1,3,5]. An empty list is sent
  // as an empty array, so the "repeat" key is present either way.
  QJsonArray days;
  for (int day : repeat) days.append(day);
  const DeviceParams params = DeviceParams().set("start", start).set("end", end).set("repeat", days);
  succeeded(request(DevicePath::kStandby, QStringLiteral("set"), params, noReplyTexts()), std::move(done));
}

void NetworkSystemManager::getBaiduStatusMethod(const QString &method, DataCompletion done) {
  data(request(DevicePath::kBaiduV1, method, QJsonObject(), shortTexts()), std::move(done));
}

void NetworkSystemManager::pushAppAutoSleepMethod(const QString &method, const QString &cmd, qint32 interval,
                                                  DataCompletion done) {
  DeviceParams params = DeviceParams().set("cmd", cmd);
  // The interval matters only when switching on. The comparison is exact and case-sensitive:
  // ("on", 30) sends both cmd and interval, while ("off", 30) sends cmd alone and drops the 30.
  if (cmd == QStringLiteral("on")) params.set("interval", interval);
  succeeded(request(DevicePath::kHdV1, method, params, shortTexts()), std::move(done));
}

// ---- Disks and RAID ----------------------------------------------------------------

void NetworkSystemManager::doGetHdSmartInfoWithCompletion(DataCompletion done) {
  // doGetTotalSpace sends the same "hdsmart" request but reduces the answer to one SpaceInfo; this
  // call hands over the payload unparsed.
  data(request(DevicePath::kSys, QStringLiteral("hdsmart"), std::nullopt, shortTexts(kSpaceFailed)),
       std::move(done));
}

// The option travels under the key "cmd", so one method serves whatever disk-test commands the
// device knows. Its text is not checked here.
void NetworkSystemManager::doHDCheckWithOpt(const QString &opt, DataCompletion done) {
  data(request(DevicePath::kSysV1, QStringLiteral("disktest"), DeviceParams().set("cmd", opt), shortTexts()),
       std::move(done));
}

void NetworkSystemManager::doCheckHdRaidProgressWithCompletion(DataCompletion done) {
  data(request(DevicePath::kSysV1, QStringLiteral("raidsync"), std::nullopt, shortTexts()), std::move(done));
}

void NetworkSystemManager::doHdGroupInfoWithCompletion(ReplyCompletion done) {
  // Delivers the whole reply, whereas the neighbouring disk calls deliver just the payload.
  // Swapping in data() would change what the caller has to unwrap.
  DeviceCall::start(
      request(DevicePath::kSysV1, QStringLiteral("hdgroup"), QJsonObject(), shortTexts("磁盘组信息获取失败")),
      DeviceCall::wholeReply, std::move(done));
}

void NetworkSystemManager::doHdInfoWithCompletion(DataCompletion done) {
  data(request(DevicePath::kSysV1, QStringLiteral("hdinfo"), std::nullopt, shortTexts()), std::move(done));
}

void NetworkSystemManager::getUSBListMethod(const QString &method, DataCompletion done) {
  // The list can grow with what is plugged in, so the request is marked with largeReply before it
  // starts. The other disk reads here go without it.
  data(DeviceCall::largeReply(request(DevicePath::kSysV1, method, QJsonObject(), shortTexts(kSpaceFailed))),
       std::move(done));
}

// ---- Group spaces ----------------------------------------------------------------------

namespace {

// Common path for group-space changes. The caller supplies the method, and "cmd" inside the
// parameters selects the operation, so the functions below differ mainly in that word and its
// arguments. A failure word needs to be passed only where the storage text does not fit.
void groupSpace(const QString &method, const DeviceParams &params, NetworkSystemManager::DataCompletion done,
                const char *failureWord = kSpaceFailed) {
  data(request(DevicePath::kUserV1, method, params, shortTexts(failureWord)), std::move(done));
}

// The group spaces and a space's members come as lists.
void groupSpaceList(const QString &method, const DeviceParams &params,
                    NetworkSystemManager::DataCompletion done) {
  data(DeviceCall::largeReply(request(DevicePath::kUserV1, method, params, shortTexts(kSpaceFailed))),
       std::move(done));
}

}  // namespace

void NetworkSystemManager::getGroupSpaceMethod(const QString &method, DataCompletion done) {
  // The newest-first order is requested from the device; nothing is sorted here, so a screen that
  // needs another order has to sort the result itself.
  groupSpaceList(method, DeviceParams().set("cmd", "list").set("order", "time_desc"), std::move(done));
}

void NetworkSystemManager::groupSpaceAddNewMethod(const QString &method, const QString &name,
                                                  DataCompletion done) {
  // The description is sent empty, as this call offers no way to give one.
  groupSpace(method, DeviceParams().set("cmd", "add").set("name", name).set("desc", QStringLiteral("")),
             std::move(done));
}

void NetworkSystemManager::groupSpacrRefreshMethod(const QString &method, const QJsonValue &gid,
                                                   const QString &name, DataCompletion done) {
  // Only the name is sent for the space that gid identifies. The gid is a QJsonValue here and in
  // the calls below, so a number stays a number and a text stays a text, as the device first gave
  // it.
  groupSpace(method, DeviceParams().set("cmd", "update").set("gid", gid).set("name", name), std::move(done));
}

void NetworkSystemManager::groupSpaceDeleteMethod(const QString &method, const QJsonValue &gid,
                                                  DataCompletion done) {
  // Sent at once with no question asked, so any confirmation has to happen before this call.
  groupSpace(method, DeviceParams().set("cmd", "del").set("gid", gid), std::move(done));
}

void NetworkSystemManager::getGroupSpacePeopleMethod(const QString &method, const QJsonValue &gid,
                                                     DataCompletion done) {
  groupSpaceList(method, DeviceParams().set("cmd", "list_member").set("gid", gid), std::move(done));
}

void NetworkSystemManager::groupSpaceAddPeppleMethod(const QString &method, const QJsonValue &gid,
                                                     const QStringList &userNames, DataCompletion done) {
  // The "username" key carries the whole list here, so several people join in one request.
  // Removing a member or changing a permission uses the same key for a single name.
  groupSpace(method, DeviceParams().set("cmd", "add_member").set("gid", gid).set("username", userNames),
             std::move(done));
}

void NetworkSystemManager::groupSpaceDeletePeoleMethod(const QString &method, const QJsonValue &gid,
                                                       const QString &userName, DataCompletion done) {
  groupSpace(method, DeviceParams().set("cmd", "del_member").set("gid", gid).set("username", userName),
             std::move(done));
}

void NetworkSystemManager::groupSpacRefreshMemberMethod(const QString &method, const QJsonValue &gid,
                                                        const QString &userName, const QString &perm,
                                                        DataCompletion done) {
  // Changes the permission of someone named by gid and userName together. The perm text is passed
  // on unchecked.
  groupSpace(
      method,
      DeviceParams().set("cmd", "up_member").set("gid", gid).set("username", userName).set("perm", perm),
      std::move(done));
}

void NetworkSystemManager::doModifyGroupSpaceAdminPermissionWithGid(const QJsonValue &gid,
                                                                    const QString &toUser,
                                                                    DataCompletion done) {
  // The method is fixed here, not chosen by the caller, and the general request failure text
  // replaces the storage one, since handing over a space is not a storage query.
  groupSpace(QStringLiteral("group_space"),
             DeviceParams().set("cmd", "ch_admin").set("gid", gid).set("to_user", toUser), std::move(done),
             DeviceText::kRequestFailed);
}

// ---- Share links, LAN session, device tasks, documents ------------------------------

QString NetworkSystemManager::shareLinkServer() {
  // A stored setting takes precedence over the built-in address, which lets the server be changed
  // without a new build.
  return DRVUserDefault::textSetting(QStringLiteral("SHARE_LINK_SERVER"),
                                     QStringLiteral("https://share.marvek.example"));
}

void NetworkSystemManager::getNewShareLinkMethod(const QString &method,
                                                 const std::optional<QJsonObject> &params,
                                                 DataCompletion done) {
  // Goes to the device through request(), unlike getNewFromShareLinkURL below, which addresses the
  // share-link server directly.
  data(DeviceCall::largeReply(request(DevicePath::kShareV1, method, params, shortTexts())), std::move(done));
}

void NetworkSystemManager::getNewFromShareLinkURL(const QString &path, const QJsonObject &params,
                                                  DataCompletion done) {
  // Every key and value is encoded: a share code or title holding "&", "#"
  // or a line break must not change the request. Unreserved characters stay,
  // so the log's redaction still recognises the keys of secrets.
  QStringList pairs;
  // For path "/s" and {"code":"a&b"} this loop and the join below give "/s?code=a%26b". A null
  // value is sent as "%28null%29", so its key still appears in the query.
  for (auto it = params.begin(); it != params.end(); ++it) {
    // Numbers, truth values and lists go as their text ("2.5", "1"); only a
    // null value has none.
    const QString value = DeviceJson::anyTextForm(it.value()).value_or(QStringLiteral("(null)"));
    // Percent-encoding works on the UTF-8 bytes and yields plain ASCII, so fromLatin1 loses
    // nothing even for Chinese titles. A space becomes "%20", not "+".
    pairs.append(QString::fromLatin1(QUrl::toPercentEncoding(it.key())) + QLatin1Char('=') +
                 QString::fromLatin1(QUrl::toPercentEncoding(value)));
  }
  // A GET of the share-link server: no envelope, and never the session.
  DeviceRequest r;
  // The request is filled in by hand because request() builds device calls, which this is not.
  // Each field that matters to the server call therefore has to be set here.
  r.verb = DeviceVerb::Get;
  r.baseUrl = shareLinkServer();
  // The "?" is added unconditionally, so path must not already hold a query. With no parameters
  // the address simply ends in "?".
  r.path = path + QLatin1Char('?') + pairs.join(QLatin1Char('&'));
  r.texts = shortTexts();
  // Share-link error codes are looked up in their own table. The request stores just a pointer to
  // it, so the table has to outlive the asynchronous call.
  r.errors = &NetworkSystemManager::shareErrorTable();
  data(DeviceCall::largeReply(std::move(r)), std::move(done));
}

void NetworkSystemManager::doRefreshNativeLoginSessionWithToken(const QString &token, DataCompletion done) {
  DeviceRequest r = request(DevicePath::kAuthV1, QStringLiteral("refresh_session"),
                            DeviceParams().set("token", token), shortTexts());
  // The request that renews the session carries the token as its proof and leaves the session
  // field out, so it does not depend on the session it is meant to replace.
  r.session = DeviceSessionField::None;
  data(std::move(r), std::move(done));
}

void NetworkSystemManager::doFetcherDeviceTransferTaskWithBaseURL(const QString &baseUrl,
                                                                  DataCompletion done) {
  DeviceRequest r = DeviceCall::largeReply(
      request(DevicePath::kFileTaskV1, QStringLiteral("todo"), QJsonObject(), shortTexts()));
  // Set after the request is built, so that the task list comes from the given device. As
  // succeeded() is used, a device that answers without "data" gives null, not a failure.
  r.baseUrl = baseUrl;
  succeeded(std::move(r), std::move(done));
}

void NetworkSystemManager::doOptNativeModelWithParams(const std::optional<QJsonObject> &params,
                                                      DataCompletion done) {
  // Absent parameters become an empty object, so the request carries an object in either case.
  data(request(DevicePath::kUserV1, QStringLiteral("native"), params.value_or(QJsonObject()), shortTexts()),
       std::move(done));
}

void NetworkSystemManager::getDocumentAdressFid(const QJsonValue &fid, DataCompletion done) {
  DeviceRequest r =
      request(DevicePath::kWpsV1, QStringLiteral("edit"), DeviceParams().set("id", fid), shortTexts());
  // Opening a document for editing gets two minutes, set on this request alone; the other calls
  // here keep the limit they are built with.
  r.timeoutSeconds = 120;
  data(std::move(r), std::move(done));
}
