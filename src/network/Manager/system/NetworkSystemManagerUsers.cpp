// Users, permissions and spaces of the system manager.
#include "common/DRVGlobalInfo.h"
#include "network/Manager/call/DeviceJson.h"
#include "network/Manager/call/DevicePaths.h"
#include "network/Manager/system/NetworkSystemManager.h"
#include "network/Manager/system/SystemManagerRequest.h"
#include "utils/JsonNumber.h"

#include <cmath>

using namespace systemmanager;

namespace {

// Builds the success text, failure word and failure form in one go. The literals hold Chinese
// text, so they must be read as UTF-8; Latin-1 would garble them.
DeviceTexts texts(const char *success, const char *failureWord, FailureForm form) {
  return {QString::fromUtf8(success), QString::fromUtf8(failureWord), form};
}

// 1024³, as a double so that multiplying a quota by it cannot wrap an integer.
constexpr double kBytesPerGiB = 1073741824.0;
// The largest byte count a double converts to a qint64 without overflow.
constexpr double kMaxBytes = 9.2e18;

// True when a listed key holds an explicit JSON null. An absent key reads as Undefined, which
// isNull() does not count, so {"capacity":null} is caught and {} is not.
bool anyNull(const QJsonObject &entry, std::initializer_list<const char *> keys) {
  for (const char *key : keys) {
    if (entry.value(QLatin1String(key)).isNull()) return true;
  }
  return false;
}

}  // namespace

void NetworkSystemManager::doGetUsersListWithCompletion(DeviceCompletion<QList<Users>> done) {
  DeviceCall::start(
      DeviceCall::largeReply(request(DevicePath::kUserV1, QStringLiteral("list"), QJsonObject(),
                                     texts("获取应用列表成功", "无法获取用户列表", FailureForm::Short))),
      [](const QJsonObject &reply) -> std::optional<QList<Users>> {
        // Users keep the order of the reply. If "data" is missing or not an array, toArray() gives
        // an empty one and the call succeeds with no users. An entry that is not an object is
        // still passed on, as an empty object, so the list keeps its length.
        QList<Users> users;
        for (const QJsonValue &entry : reply.value(QStringLiteral("data")).toArray())
          users.append(Users::initUserWithDictionary(entry.toObject()));
        return users;
      },
      std::move(done));
}

void NetworkSystemManager::doGetUserSpace(const QString &userName, DeviceCompletion<SpaceInfo> done) {
  DeviceRequest r =
      request(DevicePath::kUser, QStringLiteral("space"), DeviceParams().set("username", userName),
              texts("获取当前用户空间成功", "获取当前用户空间失败", FailureForm::Full));
  r.blocking = true;
  // The parser receives the whole reply and always returns a value, so once the device has
  // accepted the request the caller gets a SpaceInfo, even if the quota was unusable.
  DeviceCall::start(std::move(r), getUserSpaceFromResult, std::move(done));
}

void NetworkSystemManager::doGetTotalSpace(DeviceCompletion<QList<SpaceInfo>> done) {
  // The general outcome form is used, not an extractor, because this call needs failure texts of
  // its own for replies that succeeded but lack usable figures. The lambda owns done until the
  // answer arrives.
  DeviceCall::start(
      request(DevicePath::kSys, QStringLiteral("hdsmart"), std::nullopt,
              texts("获取Marvek家庭存储空间成功", "获取Marvek家庭存储空间失败", FailureForm::Short)),
      [done = std::move(done)](DeviceCall::Outcome outcome) {
        // Each path below calls done, so an empty completion has to be sorted out first; calling
        // an empty std::function would throw.
        if (!done) return;
        if (!outcome.successReply) {
          done(std::nullopt, std::move(outcome.text));
          return;
        }
        // The model decides which figures describe the storage, asked when the
        // reply arrives.
        const bool p7 = DRVGlobalInfo::getP7();
        // toObject() turns missing or malformed "data" into an empty object, so the lookup then
        // yields Undefined and lands in the branch below. A reply holding only "vfs" on a model
        // that is not a P7 ends there too.
        const QJsonValue entry = outcome.successReply->value(QStringLiteral("data"))
                                     .toObject()
                                     .value(p7 ? QStringLiteral("vfs") : QStringLiteral("dev"));
        if (entry.isUndefined() || entry.isNull()) {
          done(std::nullopt, QStringLiteral("请升级固件版本"));
          return;
        }
        // The two entries use different keys and units: "vfs" counts blocks, "dev" gives amounts
        // directly. Parser and key must therefore follow the same p7 value.
        const std::optional<SpaceInfo> info =
            p7 ? NetworkSystemManager::getP7SpaceInfoFromResult(entry.toObject())
               : NetworkSystemManager::getSpaceInfoFromResult(entry.toObject());
        // The entry was there but its figures describe no storage, so the caller gets no list.
        // This is kept apart from the missing entry above, which asks for a firmware upgrade.
        if (!info) {
          done(std::nullopt, QStringLiteral(""));
          return;
        }
        done(QList<SpaceInfo>{*info}, std::move(outcome.text));
      });
}

// Quota and usage come in different units: "space" in GiB, "used" in bytes. A quota of 5 becomes
// 5368709120 bytes before the two are compared.
std::optional<SpaceInfo> NetworkSystemManager::getUserSpaceFromResult(const QJsonObject &reply) {
  const QJsonObject data = DeviceJson::objectMember(reply, QStringLiteral("data"));
  const double quotaBytes =
      static_cast<double>(DeviceJson::integerValue(data.value(QStringLiteral("space")))) * kBytesPerGiB;
  SpaceInfo info;
  info.used = DeviceJson::integerValue(data.value(QStringLiteral("used")));
  // A quota or a usage no byte count can hold is no figure at all: it reads
  // as absent rather than as a wrapped number.
  if (std::fabs(quotaBytes) < kMaxBytes) info.total = JsonNumber::fromDouble<qint64>(quotaBytes).value_or(0);
  // Without a positive quota there is nothing to divide by, so free and percent keep their initial
  // values and only the usage is reported.
  if (info.total > 0) {
    // The builtin returns true when the difference does not fit, which with a positive total takes
    // a hugely negative usage. Such a figure is dropped and the whole quota counts as free.
    // Otherwise 1 GiB used of 4 GiB leaves 3 GiB free and a percent of 0.25: a fraction, not a
    // number out of 100.
    if (__builtin_sub_overflow(info.total, info.used, &info.free)) {
      info.used = 0;
      info.free = info.total;
    }
    info.percent = static_cast<double>(info.used) / static_cast<double>(info.total);
  }
  // Comes last in each of the three parsers, once the figures it accompanies are final.
  info.fillTexts();
  return info;
}

// Here the device gives total and free, and the usage is derived: capacity 1000 and available 400
// give 600 used and a percent of 0.6. A null figure or a zero capacity yields no result, which
// doGetTotalSpace reports as a failure.
std::optional<SpaceInfo> NetworkSystemManager::getSpaceInfoFromResult(const QJsonObject &entry) {
  if (anyNull(entry, {"capacity", "available"})) return std::nullopt;
  SpaceInfo info;
  info.total = DeviceJson::integerValue(entry.value(QStringLiteral("capacity")));
  info.free = DeviceJson::integerValue(entry.value(QStringLiteral("available")));
  // Figures whose difference no byte count holds describe no storage.
  if (info.total == 0 || __builtin_sub_overflow(info.total, info.free, &info.used)) return std::nullopt;
  info.percent = static_cast<double>(info.used) / static_cast<double>(info.total);
  info.fillTexts();
  return info;
}

// Converts block counts to bytes. With blocks 1000, bsize 4096, bfree 400 and bavail 350, total is
// 4096000, free 1433600 and used 2457600, so percent is 0.6. Used comes from bfree but free from
// bavail, so the two need not add up to the total: here 50 blocks belong to neither.
std::optional<SpaceInfo> NetworkSystemManager::getP7SpaceInfoFromResult(const QJsonObject &entry) {
  if (anyNull(entry, {"blocks", "bsize", "bavail", "bfree", "frsize"})) return std::nullopt;
  const qint64 blocks = DeviceJson::integerValue(entry.value(QStringLiteral("blocks")));
  const qint64 bsize = DeviceJson::integerValue(entry.value(QStringLiteral("bsize")));
  const qint64 bavail = DeviceJson::integerValue(entry.value(QStringLiteral("bavail")));
  const qint64 bfree = DeviceJson::integerValue(entry.value(QStringLiteral("bfree")));
  SpaceInfo info;
  // Block counts whose byte counts overflow describe no storage.
  qint64 usedBlocks = 0;
  // The order matters: usedBlocks has to be computed before it is multiplied. The chain stops at
  // the first overflow, leaving info half filled, which is harmless because it is then discarded.
  if (__builtin_mul_overflow(blocks, bsize, &info.total) ||
      __builtin_mul_overflow(bavail, bsize, &info.free) ||
      __builtin_sub_overflow(blocks, bfree, &usedBlocks) ||
      __builtin_mul_overflow(usedBlocks, bsize, &info.used))
    return std::nullopt;
  // Guards the division below: a zero block count or block size would otherwise give a percent
  // that is not a number or is infinite.
  if (info.total == 0) return std::nullopt;
  info.percent = static_cast<double>(info.used) / static_cast<double>(info.total);
  info.fillTexts();
  return info;
}

// Uses the same "space" method as doGetUserSpace; the added "space" value is what makes it a
// change. Being a double, it can carry a fraction.
void NetworkSystemManager::doChangeUserSpace(const QString &userName, double space, ReplyCompletion done) {
  DeviceCall::start(request(DevicePath::kUser, QStringLiteral("space"),
                            DeviceParams().set("username", userName).set("space", space),
                            texts("修改配额成功", "无法修改配额", FailureForm::Full)),
                    DeviceCall::wholeReply, std::move(done));
}

void NetworkSystemManager::doChangeUserPassword(const QString &name, const QString &password,
                                                ReplyCompletion done) {
  // The key "alisname" is part of the request the device receives, so its spelling cannot be
  // tidied here alone.
  DeviceCall::start(request(DevicePath::kUser, QStringLiteral("samba"),
                            DeviceParams().set("alisname", name).set("password", password),
                            texts("修改密码成功", "修改密码失败", FailureForm::Full)),
                    DeviceCall::wholeReply, std::move(done));
}

void NetworkSystemManager::doAddUser(const QString &userName, const QString &password, ReplyCompletion done) {
  // Reported like every other operation, so a screen can tell a refused user.
  DeviceCall::start(request(DevicePath::kUser, QStringLiteral("add"),
                            DeviceParams().set("username", userName).set("password", password),
                            texts("添加用户成功", "添加用户失败", FailureForm::Full)),
                    DeviceCall::wholeReply, std::move(done));
}

void NetworkSystemManager::doDeleteUser(const QString &userName, ReplyCompletion done) {
  DeviceRequest r =
      request(DevicePath::kUser, QStringLiteral("delete"), DeviceParams().set("username", userName),
              texts("删除用户成功", "删除用户失败", FailureForm::Word));
  // Set for this deletion but not for doClearUserWithCompletion, which shares its texts, so the
  // two need not report a failed connection alike.
  r.transportErrorFirst = true;
  DeviceCall::start(std::move(r), DeviceCall::wholeReply, std::move(done));
}

void NetworkSystemManager::doClearUserWithCompletion(ReplyCompletion done) {
  // No user name goes along, so unlike doDeleteUser this request is not limited to one account.
  DeviceCall::start(request(DevicePath::kUser, QStringLiteral("clear"), QJsonObject(),
                            texts("删除用户成功", "删除用户失败", FailureForm::Word)),
                    DeviceCall::wholeReply, std::move(done));
}

void NetworkSystemManager::doModifyAdmin(const QString &userName, ReplyCompletion done) {
  DeviceCall::start(
      request(DevicePath::kUser, QStringLiteral("admin"), DeviceParams().set("username", userName),
              texts("修改管理员成功", "修改管理员失败", FailureForm::Full)),
      DeviceCall::wholeReply, std::move(done));
}

void NetworkSystemManager::doFetcherUserPermWithUser(const QString &userName, const QJsonValue &permName,
                                                     ReplyCompletion done) {
  // Asks about a right without changing it. permName is a QJsonValue, so its JSON type reaches the
  // device as the caller chose it.
  const DeviceParams params =
      DeviceParams().set("cmd", "auth").set("username", userName).set("perm_name", permName);
  // The texts are built by hand, not with texts(), because this failure form goes with an empty
  // failure word.
  DeviceCall::start(request(DevicePath::kUserV1, QStringLiteral("fperm"), params,
                            {QStringLiteral("查权限成功"), QString(), FailureForm::TableNoReply}),
                    DeviceCall::wholeReply, std::move(done));
}

// The overload below has one argument fewer, and its second argument is the user name, not the
// permission. Dropping perm from a call therefore shifts the meaning of the rest and may still
// compile.
void NetworkSystemManager::doSetUserPermWithCmd(const QString &cmd, const QString &perm,
                                                const QString &userName, const QString &permName,
                                                ReplyCompletion done) {
  DeviceParams params = DeviceParams().set("cmd", cmd);
  // A ban takes the right away whatever permission came with it.
  if (cmd == QStringLiteral("grant")) params.set("perm", perm);
  params.set("username", userName).set("perm_name", permName);
  DeviceCall::start(request(DevicePath::kUserV1, QStringLiteral("fperm"), params,
                            texts("查权限成功", "查用户权限", FailureForm::Short)),
                    DeviceCall::wholeReply, std::move(done));
}

// Never sends "perm", even for "grant", so it suits commands that need no permission value. Its
// failures also take the table form, while the overload above supplies a failure word.
void NetworkSystemManager::doSetUserPermWithCmd(const QString &cmd, const QString &userName,
                                                const QString &permName, ReplyCompletion done) {
  const DeviceParams params =
      DeviceParams().set("cmd", cmd).set("username", userName).set("perm_name", permName);
  DeviceCall::start(request(DevicePath::kUserV1, QStringLiteral("fperm"), params,
                            {QStringLiteral("查权限成功"), QString(), FailureForm::TableNoReply}),
                    DeviceCall::wholeReply, std::move(done));
}
