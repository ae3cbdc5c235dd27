/*
 * Maps each Setting to its own getter and setter in the session core. The typed get() and set() of
 * ISettingsStore call read() and write() here with a QVariant, so the two switches must agree with
 * each other and with the value type declared for the key in Settings. Nothing is cached: each
 * read asks the store again, and the change notice comes from set(), after write() has returned.
 */
#include "ui/model/session/StoredSettings.h"

#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"

QString StoredSettings::deploymentText(const QString &key, const QString &fallback) const {
  return DRVUserDefault::textSetting(key, fallback);
}

// The getter's result travels as a QVariant and get() turns it into the key's type, so a getter
// has to return something convertible to that type. The switch has no default label, which lets a
// compiler with enum warnings on point out a setting that was added without a case.
QVariant StoredSettings::read(Setting setting) const {
  using S = DRVUserDefault;
  switch (setting) {
    case Setting::SortOrder:
      return S::getLastSortParam();
    // Display type and its counterpart in write() go to DRVGlobalInfo, unlike the other settings;
    // both sides must stay on the same class or a written value would not be read back.
    case Setting::DisplayType:
      return DRVGlobalInfo::getDisplayType();
    case Setting::AutoLogin:
      return S::getIsAutoLogin();
    case Setting::AutoLoginSetting:
      return S::getIsAutoLoginForSetting();
    case Setting::RememberPassword:
      return S::getIsRememberPassword();
    case Setting::ShowHiddenFiles:
      return S::getIsShowHiddenFile();
    case Setting::DownloadFolder:
      return S::getDownloadPathSetting();
    case Setting::UploadOverride:
      return S::getIsUploadOverrideForSetting();
    case Setting::PrintLog:
      return S::getIsPrintLogForSetting();
    case Setting::DownloadConcurrency:
      return S::getDownloadCurrencyCountForSetting();
    case Setting::UploadConcurrency:
      return S::getUploadCurrencyCountForSetting();
    case Setting::TransferOnMobile:
      return S::getIsUploadDownloadOnMobileNetworkEnable();
    case Setting::AllowCollectingData:
      return S::getIsAllowCollectingUserData();
    case Setting::FirstTimeOpen:
      return S::getIsFirstTimeOpenApp();
    case Setting::GestureLock:
      return S::getIsGestureLock();
    case Setting::GestureLockCode:
      return S::getGestureLockCode();
    case Setting::FingerPrintLock:
      return S::getIsFingerPrintLock();
    case Setting::BackUpOnlyOnWifi:
      return S::getIsBackUpOnlyWifi();
    case Setting::PhotoBackUp:
      return S::getIsPhotoBackUp();
    case Setting::VideoBackUp:
      return S::getIsVideoBackUp();
    case Setting::LastUpgradeTime:
      return S::getLastUpgradeSysTime();
    case Setting::WpsTip:
      return S::getWpsTipSetting();
  }
  // Reached only by a value outside the enum's cases. The invalid QVariant makes get() yield a
  // default-constructed value: false, 0 or an empty string.
  return {};
}

// Unpacks the value with the conversion that fits the key's type: a qint64 of 3 set for
// kUploadConcurrency arrives wrapped and leaves through toLongLong() as 3. These conversions do
// not fail loudly; text that is no number would be stored as 0. Each case returns the setter's
// void result, which ends the switch without a break.
void StoredSettings::write(Setting setting, const QVariant &value) {
  using S = DRVUserDefault;
  switch (setting) {
    case Setting::SortOrder:
      return S::setLastSortParam(value.toString());
    case Setting::DisplayType:
      return DRVGlobalInfo::setDisplayType(value.toInt());
    case Setting::AutoLogin:
      return S::setIsAutoLogin(value.toBool());
    case Setting::AutoLoginSetting:
      return S::setIsAutoLoginForSetting(value.toBool());
    case Setting::RememberPassword:
      return S::setIsRememberPassword(value.toBool());
    case Setting::ShowHiddenFiles:
      return S::setIsShowHiddenFile(value.toBool());
    case Setting::DownloadFolder:
      return S::setDownloadPathSetting(value.toString());
    case Setting::UploadOverride:
      return S::setIsUploadOverrideForSetting(value.toBool());
    case Setting::PrintLog:
      return S::setIsPrintLogForSetting(value.toBool());
    case Setting::DownloadConcurrency:
      return S::setDownloadCurrencyCountForSetting(value.toLongLong());
    case Setting::UploadConcurrency:
      return S::setUploadCurrencyCountForSetting(value.toLongLong());
    case Setting::TransferOnMobile:
      return S::setIsUploadDownloadOnMobileNetwork(value.toBool());
    case Setting::AllowCollectingData:
      return S::setIsAllowCollectingUserData(value.toBool());
    case Setting::FirstTimeOpen:
      return S::setIsFirstTimeOpenApp(value.toBool());
    case Setting::GestureLock:
      return S::setIsGestureLock(value.toBool());
    case Setting::GestureLockCode:
      return S::setGestureLockCode(value.toString());
    case Setting::FingerPrintLock:
      return S::setIsFingerPrintLock(value.toBool());
    case Setting::BackUpOnlyOnWifi:
      return S::setIsBackUpOnWifi(value.toBool());
    case Setting::PhotoBackUp:
      return S::setIsPhotoBackUp(value.toBool());
    case Setting::VideoBackUp:
      return S::setIsVideoBackUp(value.toBool());
    case Setting::LastUpgradeTime:
      return S::setLastUpgradeSysTime(value.toLongLong());
    case Setting::WpsTip:
      return S::setWpsTipSetting(value.toBool());
  }
}
