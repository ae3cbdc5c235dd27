/*
 * Builds the client settings rows from the stored settings and carries out a row's action when it
 * is pressed. The settings store holds the truth and the rows are a snapshot, so each press ends
 * in rebuild(), which replaces the list and emits rowsChanged().
 */
#include "ui/model/settings/SettingDetailViewModel.h"

#include "ui/model/Toasts.h"
#include "ui/model/session/SessionPorts.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSettingDetail, "drv.ui.settings.client")

SettingDetailViewModel::SettingDetailViewModel(SettingDetailServices services, QObject *parent)
    : QObject(parent), m_services(services) {
  // Needs the settings service already set. No listener can be connected yet, so a view reads
  // rows() once itself.
  rebuild();
}

void SettingDetailViewModel::rebuild() {
  const ISettingsStore &settings = *m_services.settings;
  using Item = SettingSwitchListItem;
  using Cell = SettingCellType;
  m_rows = {
      {kAutoLoginTitle, kAutoLoginDetail, Item::AutoLogin, Cell::Switch,
       settings.get(Settings::kAutoLoginSetting)},
      {kLogTitle, kLogDetail, Item::PrintLog, Cell::Switch, settings.get(Settings::kPrintLog)},
      {kClearTitle, kClearDetail, Item::ClearCache, Cell::Button},
  };
  emit rowsChanged();
}

// The new value is the opposite of the state in the passed row: a row showing on stores false. The
// record may refer into m_rows, so it must not be used after rebuild().
void SettingDetailViewModel::clickSwitch(const SettingListModel &record) {
  ISettingsStore &settings = *m_services.settings;
  switch (record.type()) {
    case SettingSwitchListItem::AutoLogin:
      qCInfo(lcSettingDetail) << (record.isOpen() ? "off" : "on");
      settings.set(Settings::kAutoLoginSetting, !record.isOpen());
      break;
    case SettingSwitchListItem::PrintLog:
      qCInfo(lcSettingDetail) << (record.isOpen() ? "off" : "on");
      settings.set(Settings::kPrintLog, !record.isOpen());
      break;
    case SettingSwitchListItem::ClearCache:
      clearCache();
      break;
    default:
      break;
  }
  rebuild();
}

void SettingDetailViewModel::clearCache() {
  IClientCache &cache = *m_services.cache;
  cache.clearImageCache();
  cache.removeTemporaryFolders();
  // The result only picks the toast; the log file is restarted either way.
  const bool storeReset = cache.resetTransferStore();
  cache.restartLogFile();
  m_services.toasts->makeToast(m_container, storeReset ? kCleared : IClientCache::kStoreNotReset);
}
