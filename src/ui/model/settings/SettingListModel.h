#pragma once
// The records the settings pages build their rows from:
//
// SettingListModel  one row of a settings page: title, detail line, switch
//                   state, what the row controls (SettingSwitchListItem),
//                   which row view shows it (SettingCellType), the text of a
//                   right-hand button and a free value of the page. A plain
//                   value; setValues fills it by key, ignoring keys that name
//                   no field.
// IconText          one entry of an icon-and-text list (the transfer lists'
//                   left column) and the view that shows it.
//
// Threading: plain values; IconText::cell is used on the GUI thread.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <optional>

// What a settings row controls; a page's tap handler branches on it. Held as
// an integer: 2 and 11 are given to no row but are still values.
enum class SettingSwitchListItem : int {
  AutoLogin = 0,         // automatic sign-in switch (client settings)
  DownloadPath = 1,      // download folder (transfer settings)
  PrintLog = 3,          // log output switch (client settings)
  ClearCache = 4,        // clear cache action (client settings)
  SameName = 5,          // same-name file handling (transfer settings)
  UploadCount = 6,       // parallel uploads (transfer settings)
  DownloadCount = 7,     // parallel downloads (transfer settings)
  AutoUpgrade = 8,       // automatic upgrade switch (version page)
  TimedPower = 9,        // timed power off and on (energy schedules)
  TimedSleep = 10,       // timed sleep (energy schedules)
  FirmwareVersion = 12,  // firmware version row and its detail row (version page)
  ClientVersion = 13,    // client version row (version page)
};
inline constexpr int kSettingSwitchListItemMax = 13;

// The kind of row view; a page maps it to a row widget. 4 is a value no page
// gives.
enum class SettingCellType : int {
  Button = 0,     // an action button ("清空"), or a page's own button row
  Switch = 1,     // an on/off switch (the record's default)
  Popup = 2,      // a pop-up of transfer counts
  TwoSelect = 3,  // two exclusive choices
  Unused = 4,
};
inline constexpr int kSettingCellTypeMax = 4;

// The enumeration's value for a raw number, or nothing outside 0 to 13.
std::optional<SettingSwitchListItem> settingSwitchListItemOf(qint64 raw);
// The enumeration's value for a raw number, or nothing outside 0 to 4.
std::optional<SettingCellType> settingCellTypeOf(qint64 raw);

class SettingListModel {
 public:
  SettingListModel() = default;
  SettingListModel(QString title, QString detail, SettingSwitchListItem type, SettingCellType cellType,
                   bool isOpen = false, QString rightString = {})
      : m_title(std::move(title)),
        m_detailString(std::move(detail)),
        m_isOpen(isOpen),
        m_type(type),
        m_cellType(cellType),
        m_rightString(std::move(rightString)) {}

  QString title() const { return m_title; }
  void setTitle(const QString &title) { m_title = title; }
  QString detailString() const { return m_detailString; }
  void setDetailString(const QString &detail) { m_detailString = detail; }
  bool isOpen() const { return m_isOpen; }
  void setIsOpen(bool open) { m_isOpen = open; }
  SettingSwitchListItem type() const { return m_type; }
  void setType(SettingSwitchListItem type) { m_type = type; }
  SettingCellType cellType() const { return m_cellType; }
  void setCellType(SettingCellType type) { m_cellType = type; }
  QString rightString() const { return m_rightString; }
  void setRightString(const QString &text) { m_rightString = text; }
  QString code() const { return m_code; }
  void setCode(const QString &code) { m_code = code; }

  // Fills the fields named by the map's keys ("title", "detailString",
  // "is_open", "type", "cellType", "rightString", "code"); other keys, and
  // enumeration numbers outside their range, change nothing.
  void setValues(const QVariantMap &values);

  bool operator==(const SettingListModel &) const = default;

 private:
  QString m_title;
  QString m_detailString;
  bool m_isOpen = false;
  SettingSwitchListItem m_type = SettingSwitchListItem::AutoLogin;
  SettingCellType m_cellType = SettingCellType::Switch;
  QString m_rightString;
  QString m_code;
};

struct IconText {
  QString iconName;
  QString text;
  // The row view that shows the entry, set by the list that owns it.
  QPointer<QObject> cell;
};
