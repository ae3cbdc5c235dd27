/*
 * Builds the four rows of the transfer settings page from the stored values and handles the choice
 * of a download folder. chooseDownloadFolder goes from the chooser through the write test to the
 * store, then rebuilds the rows. A cancelled, empty or unwritable choice returns earlier and
 * leaves both settings and rows alone.
 */
#include "ui/model/settings/SettingTransViewModel.h"

#include "ui/model/Dialogs.h"
#include "ui/model/session/SessionPorts.h"
#include "ui/model/settings/DownloadFolderText.h"
#include "ui/model/settings/SettingRows.h"

SettingTransViewModel::SettingTransViewModel(SettingTransServices services, QObject *parent)
    : QObject(parent), m_services(services) {
  // The signal emitted by this first rebuild comes before anyone can connect to the object, so an
  // owner has to read rows() once after construction.
  rebuild();
}

void SettingTransViewModel::rebuild() {
  ISettingsStore &settings = *m_services.settings;
  // A stored count of 9 shows as 3, both in the sentence and in the pop-up's current item; the
  // store itself is not changed.
  const QString uploads =
      QString::number(SettingRows::transferCount(settings.get(Settings::kUploadConcurrency)));
  const QString downloads =
      QString::number(SettingRows::transferCount(settings.get(Settings::kDownloadConcurrency)));
  using Item = SettingSwitchListItem;
  using Cell = SettingCellType;
  m_rows = {
      {kFolderTitle, DownloadFolderText::shown(settings.get(Settings::kDownloadFolder)), Item::DownloadPath,
       Cell::Button},
      {kUploadTitle, QStringLiteral("当前允许同时") + uploads + QStringLiteral("个上传任务并行进行"),
       Item::UploadCount, Cell::Popup, false, uploads},
      {kDownloadTitle, QStringLiteral("当前允许同时") + downloads + QStringLiteral("个下载任务并行进行"),
       Item::DownloadCount, Cell::Popup, false, downloads},
      {kSameNameTitle, kSameNameDetail, Item::SameName, Cell::TwoSelect},
  };
  emit rowsChanged();
}

void SettingTransViewModel::chooseDownloadFolder(QObject *anchor) {
  const std::optional<QString> folder = m_services.folders->chooseFolder(anchor);
  if (!folder || folder->isEmpty()) return;
  if (!m_services.folders->isWritable(*folder)) {
    m_services.dialogs->confirm(anchor, {kNoticeTitle, kNotWritable, false}, [](int) {});
    return;
  }
  m_services.settings->set(Settings::kDownloadFolder, DownloadFolderText::encode(*folder));
  rebuild();
}
