/*
 * Keeps the pane in two parallel tables matched by index: the categories in m_leftArray and their
 * option rows in m_rows. loadLeftArray has to run first, because until then both are empty and the
 * row methods return an empty row or do nothing. A choice goes through selectItem, which updates
 * the row, posts the code through AppEvents and then signals the changed row.
 */
#include "ui/model/media/APlayerMacSettingViewModel.h"

#include "ui/model/AppEvents.h"

APlayerMacSettingViewModel::APlayerMacSettingViewModel(AppEvents *events, QObject *parent)
    : QObject(parent), m_events(events) {}

QList<APlayerMacSettingRightPictureModel> APlayerMacSettingViewModel::scaleDefaults() {
  // The codes are width divided by height, cut to six decimals: 16:9 gives 1.777777. The first
  // option has an empty code, for which the player's view model looks up the stream's own aspect.
  return {{QStringLiteral("原始比例"), true, QString()},
          {QStringLiteral("4:3"), false, QStringLiteral("1.333333")},
          {QStringLiteral("16:9"), false, QStringLiteral("1.777777")},
          {QStringLiteral("21:9"), false, QStringLiteral("2.333333")}};
}

QList<APlayerMacSettingRightPictureModel> APlayerMacSettingViewModel::rotatDefaults() {
  return {{QStringLiteral("向左旋转"), true, QStringLiteral("1")},
          {QStringLiteral("向右旋转"), false, QStringLiteral("2")},
          {QStringLiteral("水平翻转"), false, QStringLiteral("3")},
          {QStringLiteral("垂直翻转"), false, QStringLiteral("4")}};
}

void APlayerMacSettingViewModel::loadLeftArray() {
  m_leftArray = {{QStringLiteral("字幕"), true},
                 {QStringLiteral("声音"), false},
                 {QStringLiteral("画面"), false},
                 {QStringLiteral("色彩"), false}};
  // The table gets its size before the rows are made, since makeRightRow refuses an index beyond
  // m_rows. The signals follow in a loop of their own, when the whole table is filled.
  m_rows.assign(m_leftArray.size(), RightRow{});
  for (int row = 0; row < rowCount(); ++row) makeRightRow(row);
  emit leftChanged();
  for (int row = 0; row < rowCount(); ++row) emit rightRowChanged(row);
}

void APlayerMacSettingViewModel::selectLeftRow(int row) {
  for (int i = 0; i < m_leftArray.size(); ++i) m_leftArray[i].isSelect = i == row;
  emit leftChanged();
}

const APlayerMacSettingViewModel::RightRow &APlayerMacSettingViewModel::makeRightRow(int row) {
  // A shared empty row, so that a reference can be returned for an index outside the table too.
  static const RightRow none;
  if (row < 0 || row >= static_cast<int>(m_rows.size())) return none;
  RightRow &r = m_rows[static_cast<size_t>(row)];
  r.isScale = row == 0;
  r.listArray = scaleDefaults();
  r.rotatArray = rotatDefaults();
  return r;
}

const APlayerMacSettingViewModel::RightRow &APlayerMacSettingViewModel::rightRow(int row) const {
  static const RightRow none;
  if (row < 0 || row >= static_cast<int>(m_rows.size())) return none;
  return m_rows[static_cast<size_t>(row)];
}

void APlayerMacSettingViewModel::selectItem(int row, int index) {
  if (row < 0 || row >= static_cast<int>(m_rows.size())) return;
  RightRow &r = m_rows[static_cast<size_t>(row)];
  QList<APlayerMacSettingRightPictureModel> &list = r.isScale ? r.listArray : r.rotatArray;
  if (index < 0 || index >= list.size()) return;
  // Clears the other options in the same pass, leaving exactly one selected. This comes before the
  // event, so a listener that reads the row already sees the new choice.
  for (int i = 0; i < list.size(); ++i) list[i].isSelect = i == index;
  const QString code = list.at(index).code;
  if (m_events) {
    if (r.isScale)
      emit m_events->videoScaleSetting({{QStringLiteral("scale"), code}});
    else
      emit m_events->videoRotatSetting({{QStringLiteral("rotat"), code}});
  }
  emit rightRowChanged(row);
}
