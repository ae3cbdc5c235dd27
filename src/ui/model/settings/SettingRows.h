#pragma once
// How a settings row shows its record, and what its own controls write: the
// rules of the row widgets (ui/widgets/settings/SettingCells.h) without
// widgets, so they are tested as tables.
//
// A row has a title, a detail line, a separator and one control at the right:
// - SettingBaseCell: an on/off switch image, or for cellType 0 the button
//   "清空"; in the right-text style (safeModel) a button titled rightString,
//   15 points wide per character plus 28;
// - SettingSetCell: an action button in the accent colour (the page's);
// - SettingPopupCell: a pop-up of counts, " n" (the current one) then 1 to 5;
//   the chosen count is stored for rows of type 6 (uploads) and 7 (downloads);
// - SettingTwoSelectCell: overwrite or rename, read from and written to
//   "isUploadOverride_setting".
//
// Threading: GUI thread (the store is the settings port).

#include "ui/model/kit/KitColors.h"
#include "ui/model/session/SessionPorts.h"
#include "ui/model/settings/SettingListModel.h"

#include <QStringList>

#include <optional>

namespace SettingRows {

inline const QString kSwitchOn = QStringLiteral("icon_switch_on");
inline const QString kSwitchOff = QStringLiteral("icon_switch_off");
inline const QString kChosen = QStringLiteral("select_btn");
inline const QString kNotChosen = QStringLiteral("select_no_btn");
inline const QString kClearTitle = QStringLiteral("清空");

inline constexpr kit::Rgb kSeparator{229, 229, 229};
inline constexpr kit::Rgb kAccent{219, 186, 146};
inline constexpr kit::Rgb kRightText{209, 171, 127};
inline constexpr int kCornerRadius = 4;

// The counts a pop-up row offers after the current one.
inline constexpr int kMinCount = 1;
inline constexpr int kMaxCount = 5;
inline constexpr int kDefaultCount = 3;

// A stored transfer count as the queues use it: outside 1 to 5, 3.
constexpr qint64 transferCount(qint64 stored) {
  return stored >= kMinCount && stored <= kMaxCount ? stored : kDefaultCount;
}

// What the control at the right of a row shows.
struct ControlLook {
  bool visible = true;
  QString title;                 // empty: no title (or the row's own, see keepTitle)
  QString image;                 // empty: no image
  std::optional<kit::Rgb> fill;  // the button's background, none: transparent
  int cornerRadius = 0;
  std::optional<int> width;  // none: the row's default width
  bool keepTitle = false;    // the row keeps its own fixed title
  bool operator==(const ControlLook &) const = default;
};

// SettingBaseCell filled through model: a switch by is_open, or the "清空" button.
ControlLook baseLook(const SettingListModel &record);
// SettingBaseCell filled through safeModel (the right-text style).
ControlLook baseRightTextLook(const SettingListModel &record);
// SettingSetCell filled through model: its own button in the accent colour.
ControlLook setLook(const SettingListModel &record);
// SettingSetCell filled through safeModel; nothing when the button stays as it was.
std::optional<ControlLook> setRightTextLook(const SettingListModel &record);

// The right-hand button's width for a text: 15 per character plus 28.
int rightTextWidth(const QString &text);

// A pop-up row's items: the current count after a blank, then "1" to "5".
QStringList popupItems(const SettingListModel &record);
// The count an item shows (item 0: the current one), or nothing.
std::optional<qint64> popupCount(const SettingListModel &record, int index);
// A pop-up item was chosen: stores its count for rows of type 6 and 7 and
// answers what was stored.
std::optional<qint64> choosePopup(ISettingsStore &settings, const SettingListModel &record, int index);

// The two-choice row's images (overwrite, rename) for the stored choice.
std::pair<QString, QString> twoSelectImages(bool overwrite);
bool overwriteChosen(const ISettingsStore &settings);
void chooseOverwrite(ISettingsStore &settings, bool overwrite);

}  // namespace SettingRows
