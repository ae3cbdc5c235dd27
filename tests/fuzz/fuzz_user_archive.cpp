// Feeds arbitrary bytes to the loaders of the stored session record and of
// the stored telnet record, as the settings store would hand them over from
// its file. A loader gives a record or nothing; a record it gives must write
// back to an archive that loads to the very same record (nothing the loader
// let in is lost or changed on the next save).

#include "common/DRVUserDefault.h"
#include "common/LogHelpers.h"
#include "common/UserInfo.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  LogHelpers::setSwitch([] { return false; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

  if (const std::optional<UserInfo> record = UserInfo::fromArchivedData(bytes)) {
    const QByteArray saved = record->archivedData();
    const std::optional<UserInfo> again = UserInfo::fromArchivedData(saved);
    check(again && again->archivedData() == saved);
    // The session copy reads every field; its absent texts become "".
    const UserInfo copy = UserInfo::initWithUserInfo(*record);
    check(copy.uid().has_value() && copy.session().has_value());
    check(copy.loginStat() == record->loginStat() &&
          copy.accessTokenExpiredTime() == record->accessTokenExpiredTime());
  }

  if (const std::optional<TelnetInfo> telnet = TelnetInfo::fromArchivedData(bytes)) {
    const QByteArray saved = telnet->archivedData();
    const std::optional<TelnetInfo> again = TelnetInfo::fromArchivedData(saved);
    check(again && again->telnetIp == telnet->telnetIp && again->telnetPort == telnet->telnetPort);
  }
  return 0;
}
