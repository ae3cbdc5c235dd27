/*
 * Computes what the control at the right of a settings row shows, and carries out what the pop-up
 * and two-choice rows write to the settings store. The look functions derive a value from the
 * record alone, while choosePopup and chooseOverwrite change the store. popupItems and popupCount
 * share one index order, so a change to either must be matched in the other.
 */
#include "ui/model/settings/SettingRows.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSettingRows, "drv.ui.settings.rows")

namespace SettingRows {

namespace {

QString switchImage(const SettingListModel &record) {
  return record.isOpen() ? kSwitchOn : kSwitchOff;
}

}  // namespace

ControlLook baseLook(const SettingListModel &record) {
  ControlLook look;
  if (record.cellType() != SettingCellType::Button) {
    look.image = switchImage(record);
    return look;
  }
  look.title = kClearTitle;
  look.fill = kAccent;
  look.cornerRadius = kCornerRadius;
  return look;
}

ControlLook baseRightTextLook(const SettingListModel &record) {
  ControlLook look;
  look.cornerRadius = kCornerRadius;
  const QString text = record.rightString();
  // With no text there is no button to draw: a Button row hides its control, and the other kinds
  // fall back to the switch image.
  if (text.isEmpty()) {
    if (record.cellType() == SettingCellType::Button)
      look.visible = false;
    else
      look.image = switchImage(record);
    return look;
  }
  look.title = text;
  look.fill = kRightText;
  look.width = rightTextWidth(text);
  return look;
}

ControlLook setLook(const SettingListModel &) {
  ControlLook look;
  look.fill = kAccent;
  look.cornerRadius = kCornerRadius;
  look.keepTitle = true;
  return look;
}

std::optional<ControlLook> setRightTextLook(const SettingListModel &record) {
  if (record.rightString().isEmpty()) return std::nullopt;
  return baseRightTextLook(record);
}

int rightTextWidth(const QString &text) {
  // toUcs4 counts code points, so a character stored as a surrogate pair counts once, not twice.
  // Two characters give 2 * 15 + 28 = 58.
  return static_cast<int>(text.toUcs4().size()) * 15 + 28;
}

QStringList popupItems(const SettingListModel &record) {
  // For a current count of 3 the items are " 3", "1", "2", "3", "4", "5"; the blank keeps the
  // first one distinct from the later "3".
  QStringList items{QLatin1Char(' ') + record.rightString()};
  for (int n = kMinCount; n <= kMaxCount; ++n) items << QString::number(n);
  return items;
}

std::optional<qint64> popupCount(const SettingListModel &record, int index) {
  if (index == 0) {
    bool ok = false;
    // The current count is read from the record, not from the item's text. An empty or non-numeric
    // text gives nothing instead of a count of 0.
    const qint64 current = record.rightString().trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(current) : std::nullopt;
  }
  // The index doubles as the count because item 0 fills the place before "1". This holds only
  // while kMinCount is 1.
  if (index >= kMinCount && index <= kMaxCount) return index;
  return std::nullopt;
}

std::optional<qint64> choosePopup(ISettingsStore &settings, const SettingListModel &record, int index) {
  qCInfo(lcSettingRows) << "pop-up item" << index;
  const std::optional<qint64> count = popupCount(record, index);
  if (!count) return std::nullopt;
  switch (record.type()) {
    case SettingSwitchListItem::UploadCount:
      settings.set(Settings::kUploadConcurrency, *count);
      return count;
    case SettingSwitchListItem::DownloadCount:
      settings.set(Settings::kDownloadConcurrency, *count);
      return count;
    default:
      return std::nullopt;
  }
}

std::pair<QString, QString> twoSelectImages(bool overwrite) {
  return overwrite ? std::pair(kChosen, kNotChosen) : std::pair(kNotChosen, kChosen);
}

bool overwriteChosen(const ISettingsStore &settings) {
  return settings.get(Settings::kUploadOverride);
}

void chooseOverwrite(ISettingsStore &settings, bool overwrite) {
  settings.set(Settings::kUploadOverride, overwrite);
}

}  // namespace SettingRows
