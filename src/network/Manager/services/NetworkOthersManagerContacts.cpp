// Contacts backup: records of contacts kept on the device per client. Unlike
// the other services these replies reach the caller whole and without a text,
// and a transport failure shows its code.
#include "common/MainKeychain/MainKeychain.h"
#include "network/Manager/call/DeviceJson.h"
#include "network/Manager/services/NetworkOthersManager.h"
#include "network/Manager/services/OthersManagerRequest.h"

#include <QCoreApplication>

using othersmanager::startWholeReply;

namespace {

// The device method is fixed to "contacts", so the "cmd" entry in params picks the operation; a
// request built without it names none.
DeviceRequest contacts(DeviceParams params) {
  return othersmanager::requestShowingCode(NetworkOthersManager::kBackupPath, QStringLiteral("contacts"),
                                           params);
}

}  // namespace

void NetworkOthersManager::doContactsListRecordsWithCompletion(ReplyCompletion done) {
  // Asks for page 0 without a "num", so how many records come back is left to the device. The list
  // has no bound here, hence the large-reply wrapping.
  startWholeReply(DeviceCall::largeReply(contacts(DeviceParams().set("cmd", "records").set("page", 0))),
                  std::move(done));
}

// recordId goes out exactly as received, while page and num are narrowed, so callers must keep
// both within the 32-bit range.
void NetworkOthersManager::doContactsListContactsWithRecordID(const QJsonValue &recordId, qint64 page,
                                                              qint64 num, ReplyCompletion done) {
  // The device reads both as 32-bit numbers.
  startWholeReply(DeviceCall::largeReply(contacts(DeviceParams()
                                                      .set("cmd", "list")
                                                      .set("id", recordId)
                                                      .set("page", static_cast<qint32>(page))
                                                      .set("num", static_cast<qint32>(num)))),
                  std::move(done));
}

void NetworkOthersManager::doContactsBeginUploadWithCompletion(ReplyCompletion done) {
  // "cli_sn" is the field doContactsFilterWithKey filters on. Both must use the same identifier,
  // or a client can't look up its own records.
  startWholeReply(contacts(DeviceParams()
                               .set("cmd", "request")
                               .set("cli_sn", MainKeychain::getDeviceIDInKeychain())
                               .set("client", "mac")
                               .set("app_ver", QCoreApplication::applicationVersion())),
                  std::move(done));
}

void NetworkOthersManager::doContactsUploadWithRecordID(const QJsonValue &recordId,
                                                        const QJsonValue &contactList, ReplyCompletion done) {
  // Here the id passes through DeviceJson::integerValue first, whereas the list and delete calls
  // send it as given.
  startWholeReply(contacts(DeviceParams()
                               .set("cmd", "push")
                               .set("id", DeviceJson::integerValue(recordId))
                               .set("contacts", contactList)),
                  std::move(done));
}

void NetworkOthersManager::doContactsDeleteWithRecordID(const QJsonValue &recordId, ReplyCompletion done) {
  startWholeReply(contacts(DeviceParams().set("cmd", "delete").set("id", recordId)), std::move(done));
}

void NetworkOthersManager::doContactsFilterWithKey(const QString &key, ReplyCompletion done) {
  // Reuses the "records" command, narrowed to one entry: page 0, num 1 and a nested object, as in
  // "filter":{"cli_sn":key}. The object() call turns the inner parameters into that JSON object.
  DeviceRequest r = contacts(DeviceParams()
                                 .set("cmd", "records")
                                 .set("page", 0)
                                 .set("num", 1)
                                 .set("filter", DeviceParams().set("cli_sn", key).object()));
  // Replaces the usual failure text with none, whatever error the reply holds, so the caller has
  // to judge the reply itself. It must be set before the request is moved into startWholeReply.
  r.replyFailureText = [](const QJsonObject &, const DeviceErrorTable &) { return std::optional<QString>(); };
  startWholeReply(std::move(r), std::move(done));
}
