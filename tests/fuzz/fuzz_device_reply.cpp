// Feeds arbitrary bytes, as a device's JSON reply, to every decoder of the
// device managers: file records (list and array form), names, tags, users,
// apps, storage totals, aria2 status lists, camera names, pushed events, the
// JSON readers, the error tables and the outcome of an exchange. Each must
// give a whole record or nothing (never a half-made one), one record per
// entry where it promises that, and the text its rules say; a failure of a
// transport always has a text.

#include "FuzzReply.h"

#include "common/LogHelpers.h"
#include "common/UserInfo.h"
#include "network/Manager/call/DeviceCall.h"
#include "network/Manager/call/DeviceJson.h"
#include "network/Manager/connection/NetworkLogin.h"
#include "network/Manager/events/MessagePushInfo.h"
#include "network/Manager/files/NetworkFileManager.h"
#include "network/Manager/services/Aria2DownloadItem.h"
#include "network/Manager/services/CameraRecords.h"
#include "network/Manager/services/NetworkOthersManager.h"
#include "network/Manager/system/NetworkSystemManager.h"
#include "network/Manager/system/PluginInfo.h"
#include "network/Manager/system/Users.h"

#include <cmath>
#include <limits>

using fuzzreply::check;

namespace {

// The values a decoder may meet: the reply, its members, their members and
// the elements of its lists (two levels deep is where the decoders look).
QList<QJsonValue> valuesOf(const QJsonValue &root) {
  // Works as a queue: children go to the end of the list while the index walks it, so shallow
  // values come before deep ones. The limit of 64 is tested only before a value is expanded, so
  // one wide list can pass it: a root array of 100 elements gives 101 values, and then nothing
  // more is expanded.
  QList<QJsonValue> values{root};
  for (qsizetype i = 0; i < values.size() && values.size() < 64; ++i) {
    // A copy, not a reference, because the appends below can move the list's storage.
    const QJsonValue v = values.at(i);
    if (v.isObject())
      for (const QJsonValue &m : v.toObject()) values.append(m);
    else if (v.isArray())
      for (const QJsonValue &e : v.toArray()) values.append(e);
  }
  return values;
}

void checkReaders(const QList<QJsonValue> &values) {
  for (const QJsonValue &v : values) {
    const std::optional<QString> text = DeviceJson::textValue(v);
    // A value without a text still has a printed form, "(null)", so the two readers must agree on
    // which values have none.
    check(DeviceJson::textForm(v) == text.value_or(QStringLiteral("(null)")));
    check(!v.isString() || text == v.toString());
    const std::optional<qint64> code = DeviceJson::numericCode(v);
    check(!code || v.isDouble());
    const qint64 narrow = DeviceJson::int32Value(v);
    check(narrow >= std::numeric_limits<qint32>::min() && narrow <= std::numeric_limits<qint32>::max());
    // The result is dropped; the call only has to return for every kind of value.
    DeviceJson::integerValue(v);
    const bool truth = DeviceJson::truthValue(v);
    // Holds one way only: null, a missing value, a list or an object must never read as true,
    // while a false answer is accepted for anything.
    check(!truth || v.isBool() || v.isDouble() || v.isString());
    if (v.isObject()) {
      const QJsonObject o = v.toObject();
      const std::optional<qint64> errorCode = DeviceJson::errorCode(o);
      check(!errorCode || o.value(QStringLiteral("error")).isObject());
      DeviceJson::errorMessage(o);
    }
  }
  // Address pairs among the first few texts (each pair parses two addresses).
  QStringList texts;
  // Six texts at most keep the loop below to 36 pairs.
  for (const QJsonValue &v : values)
    if (v.isString() && texts.size() < 6) texts.append(v.toString());
  for (const QString &a : texts) {
    // An empty address matches nothing, not even another empty one, since the input may itself
    // hold an empty text.
    check(!DeviceJson::sameDevice(a, QString()));
    for (const QString &b : texts) check(DeviceJson::sameDevice(a, b) == DeviceJson::sameDevice(b, a));
  }
}

// The same value goes to the list form and to the array form. Qt turns a value of the wrong kind
// into an empty object or array, so an array must give no records in the list form, and an object
// none in the array form.
void checkFileRecords(const QJsonValue &data) {
  const QJsonArray listed = data.toObject().value(QStringLiteral("files")).toArray();
  const FileRecords records = NetworkFileManager::decodeFileListWithResult(data);
  const QStringList names = NetworkFileManager::decodeFileNameListWithResult(data);
  // The loop below reads the names by the index of the records, so it relies on these sizes being
  // equal.
  check(records.size() == listed.size() && names.size() == listed.size());
  for (qsizetype i = 0; i < records.size(); ++i) {
    const FileAttributeInfoPtr &r = records.at(i);
    // A negative size has no size text; everything else is always filled.
    check(r && r->fileSize.has_value() == (r->fileLength >= 0));
    check(r->fileIcon && r->updateTime && r->uid && r->gid);
    check(r->fileEncrypt == (r->fileType == QStringLiteral("enc") ? 1 : 0));
    // A record without a name still holds its place in the name list, as an empty text, which
    // keeps both lists aligned.
    check(names.at(i) == r->fileName.value_or(QString()));
  }
  const QJsonArray entries = data.toArray();
  const FileRecords array = NetworkFileManager::decodeFileListWithFileArray(data);
  check(array.size() == entries.size());
  for (const FileAttributeInfoPtr &r : array) {
    check(r && r->fileSize.has_value() == (r->fileLength >= 0));
    // Unlike the list form above, the array form is not asked for an update time here.
    check(r->fileIcon && r->uid && r->gid);
    check(r->fileEncrypt == (r->fileType == QStringLiteral("enc") ? 1 : 0));
  }
  // Entries that are not objects count too: each one must still give a tag.
  check(NetworkFileManager::decodeTagList(data).size() == entries.size());
}

// A storage record is whole: its texts are filled and its share is a number.
// The totals decoders give none without a total; the quota decoder always one.
void checkSpace(const std::optional<SpaceInfo> &info, bool needsTotal) {
  if (!info) return;
  check(!needsTotal || info->total != 0);
  check(!info->totalSpace.isEmpty() && !info->freeSpace.isEmpty() && !info->usedSpace.isEmpty());
  // A share worked out by dividing by a zero total would be infinite or not a number, and this
  // catches both.
  check(std::isfinite(info->percent));
}

void checkUsersAndApps(const QJsonValue &data) {
  for (const QJsonValue &entry : data.toArray()) {
    // An entry that is not an object becomes an empty one, so these decoders also meet records
    // with no members at all.
    const QJsonObject o = entry.toObject();
    const Users user = Users::initUserWithDictionary(o);
    check(!user.login_at.isUndefined() && !user.alias_name.isNull());
    // Only an explicit JSON null counts here. A missing username is undefined, not null, so it
    // passes without a check on the fallback to uid.
    check(!o.value(QStringLiteral("username")).isNull() || user.username == user.uid);
    const PluginInfo app = PluginInfo::initPluginInfo(o);
    check(app.isOpened() == (app.stat == QStringLiteral("on")));
  }
  const QJsonObject o = data.toObject();
  checkSpace(NetworkSystemManager::getSpaceInfoFromResult(o), true);
  checkSpace(NetworkSystemManager::getP7SpaceInfoFromResult(o), true);
  // The totals may also sit one level down under these keys; a missing key gives an empty object,
  // for which no record is a valid answer.
  for (const char *key : {"dev", "vfs"}) {
    const QJsonObject entry = o.value(QLatin1String(key)).toObject();
    checkSpace(NetworkSystemManager::getSpaceInfoFromResult(entry), true);
    checkSpace(NetworkSystemManager::getP7SpaceInfoFromResult(entry), true);
  }
}

void checkAria2AndCamera(const QJsonValue &list) {
  const QJsonArray statuses = list.toArray();
  // Only objects become items, so a list of an object, a number and another object must give 2.
  qsizetype objects = 0;
  for (const QJsonValue &s : statuses) objects += s.isObject() ? 1 : 0;
  const QList<Aria2DownloadItem> items =
      Aria2DownloadItem::fromAria2StatusList(statuses, Aria2DownloadItem::kStopped);
  check(items.size() == objects);
  for (const Aria2DownloadItem &item : items) {
    check(!item.title.isEmpty() && item.source == QLatin1String(Aria2DownloadItem::kSourceAria2));
    check(item.type == Aria2DownloadItem::kStopped && item.fileNum >= 0);
  }
  for (const QJsonValue &s : statuses) {
    const QJsonObject camera = s.toObject();
    // A missing or unknown model, read as an empty or odd text, must still get a name to show.
    check(!CameraDirectInfo::getChineseNameFromModel(camera.value(QStringLiteral("model")).toString())
               .isEmpty());
    MinsInfo mins;
    // Set beforehand so that the record has a name whether or not the update replaces it; either
    // way it must not end up null.
    mins.name = QStringLiteral("keep");
    mins.st_time = DeviceJson::integerValue(camera.value(QStringLiteral("st_time")));
    mins.updateName();
    check(!mins.name.isNull());
  }
}

// The error tables of the device managers.
QList<const DeviceErrorTable *> tables() {
  // Both checkTables and checkDecide walk this list, so a table added here is covered by the two
  // of them.
  return {&NetworkFileManager::errorTable(), &NetworkOthersManager::errorTable(),
          &NetworkSystemManager::errorTable(), &NetworkSystemManager::shareErrorTable()};
}

void checkTables(const QJsonObject &reply) {
  for (const DeviceErrorTable *table : tables()) {
    // No reply at all is a different case from an empty reply object, and has its own text.
    check(table->message(std::nullopt) == table->noReplyText);
    const std::optional<QString> text = table->message(reply);
    // A matching row wins over the reply's own message, which is looked at only when no row fits.
    if (const DeviceErrorRow *row = table->rowFor(reply)) {
      check(text == row->text);
      continue;
    }
    // Without a row or a message the table's own setting decides between an empty text and none.
    // The comparison tells these apart, because an empty optional does not equal one holding an
    // empty string.
    if (const auto msg = DeviceJson::errorMessage(reply))
      check(text == msg);
    else
      check(text == (table->unknown == UnknownCodeText::MsgOrEmpty
                         ? std::optional<QString>(QStringLiteral(""))
                         : std::nullopt));
  }
}

// Runs every mix of table, form, order, error and reply: 4 x 8 x 2 x 2 x 2 = 256 decisions for one
// input. When the input is neither an object nor an array, both reply passes go without a reply.
void checkDecide(const fuzzreply::FuzzedReply &input) {
  const uint8_t first = input.bytes.isEmpty() ? 0 : static_cast<uint8_t>(input.bytes.at(0));
  TransportError error;
  // The first byte picks the error. 3 gives a timeout without a reason, 4 gives code -4 without
  // one, and 6 gives code -6 with the leading bytes as its reason. 0 gives code 0, so a failure
  // with a zero code is tried as well.
  error.code = first % 2 ? TransportError::kTimedOut : -static_cast<int>(first);
  error.failureReason = first % 3 ? QString() : QString::fromUtf8(input.bytes.left(16));
  std::optional<QJsonValue> reply;
  if (input.doc.isObject())
    reply = input.doc.object();
  else if (input.doc.isArray())
    reply = input.doc.array();
  const FailureForm forms[] = {FailureForm::Short,
                               FailureForm::Full,
                               FailureForm::Timeout,
                               FailureForm::FullAfterColon,
                               FailureForm::FullAfterShortText,
                               FailureForm::Word,
                               FailureForm::WordThenCode,
                               FailureForm::TableNoReply};
  for (const DeviceErrorTable *table : tables()) {
    for (FailureForm form : forms) {
      for (bool errorFirst : {false, true}) {
        DeviceRequest request;
        request.errors = table;
        request.texts = {QStringLiteral("S"), QStringLiteral("F"), form};
        request.transportErrorFirst = errorFirst;
        for (const std::optional<TransportError> &e :
             {std::optional<TransportError>(), std::optional(error)}) {
          for (const std::optional<QJsonValue> &r : {std::optional<QJsonValue>(), reply}) {
            const DeviceCall::Outcome out = DeviceCall::decide(request, r, e);
            // The error decides if the request ranks it first or if there is no reply to judge.
            // With both present and errorFirst false, the reply decides.
            const bool transportFirst = e && (errorFirst || !r);
            if (out.successReply) {
              check(r && !(e && errorFirst) && out.text == QStringLiteral("S"));
              check(DeviceJson::truthValue(out.successReply->value(QStringLiteral("result"))));
            } else if (transportFirst) {
              // Every form but TableNoReply must yield a visible text, even for an error with code
              // 0 and no reason.
              check(form == FailureForm::TableNoReply ? out.text == table->noReplyText
                                                      : out.text && !out.text->isEmpty());
            } else if (!r) {
              check(out.text == table->neitherText);
            } else {
              // An array reply carries no members to look up, so the table is asked with an empty
              // object.
              check(out.text == table->message(r->isObject() ? r->toObject() : QJsonObject()));
            }
          }
        }
      }
    }
  }
}

// The session record of a login reply keeps the device's address and
// survives being stored and loaded again unchanged.
void checkLogin(const QJsonObject &reply) {
  const QString address = QStringLiteral("http://127.0.0.1:8080");
  // Any reply must give a record, even an empty object.
  const std::shared_ptr<UserInfo> record = NetworkLogin::recordFromLoginReply(reply, address);
  check(record && record->baseUrl() == address);
  const QByteArray saved = record->archivedData();
  const std::optional<UserInfo> loaded = UserInfo::fromArchivedData(saved);
  // Comparing the saved bytes covers every field that is archived without naming them; a field
  // left out of the archive would go unnoticed.
  check(loaded && loaded->archivedData() == saved);
  for (bool testMode : {false, true}) NetworkLogin::tokenRefusalText(reply, testMode);
}

}  // namespace

// libFuzzer calls this once before the first input, so the switch is set before any decoder runs.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  LogHelpers::setSwitch([] { return false; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const fuzzreply::FuzzedReply input(data, size);
  // Input that is neither an object nor an array becomes null, and the checks below still run on
  // it.
  const QJsonValue root = input.doc.isObject()  ? QJsonValue(input.doc.object())
                          : input.doc.isArray() ? QJsonValue(input.doc.array())
                                                : QJsonValue();
  const QJsonValue payload = root.toObject().value(QStringLiteral("data"));
  const QJsonValue result = root.toObject().value(QStringLiteral("result"));

  checkReaders(valuesOf(root));
  // The decoders see both the whole reply and its data member, so an input need not have the
  // wrapper to reach them.
  for (const QJsonValue &v : {root, payload}) {
    checkFileRecords(v);
    checkUsersAndApps(v);
  }
  checkAria2AndCamera(root);
  checkAria2AndCamera(result);
  // Here a total of zero is allowed, hence the false.
  checkSpace(NetworkSystemManager::getUserSpaceFromResult(root.toObject()), false);

  const MessagePushInfo event = MessagePushInfo::fromEvent(root.toObject());
  check(!event.content || root.toObject().value(QStringLiteral("content")).isObject());

  checkLogin(root.toObject());
  checkTables(root.toObject());
  // Takes the raw input instead of the root, because the transport error is built from its bytes.
  checkDecide(input);
  return 0;
}
