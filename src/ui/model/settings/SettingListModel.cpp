/*
 * Converts raw numbers to the row enumerations and fills a settings record from a map. Fields
 * whose keys are absent keep their values, so repeated setValues calls merge into one record.
 */
#include "ui/model/settings/SettingListModel.h"

std::optional<SettingSwitchListItem> settingSwitchListItemOf(qint64 raw) {
  // The test runs on the 64-bit value because the cast narrows to int: 4294967296 would otherwise
  // become 0, which is AutoLogin.
  if (raw < 0 || raw > kSettingSwitchListItemMax) return std::nullopt;
  return static_cast<SettingSwitchListItem>(raw);
}

std::optional<SettingCellType> settingCellTypeOf(qint64 raw) {
  if (raw < 0 || raw > kSettingCellTypeMax) return std::nullopt;
  return static_cast<SettingCellType>(raw);
}

void SettingListModel::setValues(const QVariantMap &values) {
  for (auto it = values.cbegin(); it != values.cend(); ++it) {
    const QString &key = it.key();
    const QVariant &value = it.value();
    if (key == QLatin1String("title")) {
      m_title = value.toString();
    } else if (key == QLatin1String("detailString")) {
      m_detailString = value.toString();
    } else if (key == QLatin1String("is_open")) {
      m_isOpen = value.toBool();
    } else if (key == QLatin1String("type")) {
      bool ok = false;
      const qint64 raw = value.toLongLong(&ok);
      // toLongLong gives 0 for text such as "abc", so without ok a failed conversion would set
      // AutoLogin. 13 is stored, 14 leaves m_type as it was.
      if (const auto type = ok ? settingSwitchListItemOf(raw) : std::nullopt) m_type = *type;
    } else if (key == QLatin1String("cellType")) {
      bool ok = false;
      const qint64 raw = value.toLongLong(&ok);
      if (const auto type = ok ? settingCellTypeOf(raw) : std::nullopt) m_cellType = *type;
    } else if (key == QLatin1String("rightString")) {
      m_rightString = value.toString();
    } else if (key == QLatin1String("code")) {
      m_code = value.toString();
    }
  }
}
