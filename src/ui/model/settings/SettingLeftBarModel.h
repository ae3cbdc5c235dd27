#pragma once
// The settings section list of the home window's settings mode, without
// widgets: nine sections in a fixed order, shown to every user (each page
// applies its own rules), as a table whose rows alternate between a section
// (36 high, selectable) and the 8-high separator after it.
//
// SettingSectionListModel  the 18 rows as an item model: the title (empty on
//                          separators), the icon name (the title), the row's
//                          height as its size hint; separators have no flags.
// SettingLeftBarModel      the selection: selectIdx picks the section selected
//                          when the list loads; a choice reports the section's
//                          title to the handler (the home screen). Setting
//                          selectIdx on a list that has loaded moves the
//                          selection too (the firmware prompt lands on
//                          "版本升级"). With no selection, section 0 is reported.
//
// Threading: GUI thread.

#include <QAbstractListModel>
#include <QStringList>

#include <functional>

class SettingSectionListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role { IconNameRole = Qt::UserRole + 1, IsSectionRole };
  static constexpr int kSectionHeight = 36;
  static constexpr int kSeparatorHeight = 8;

  // The sections in display order.
  static const QStringList &sections();
  // Row r shows section r / 2; odd rows are separators.
  static bool isSection(int row) { return row >= 0 && row % 2 == 0; }
  static int rowHeight(int row) { return isSection(row) ? kSectionHeight : kSeparatorHeight; }
  // The section reported for a selected row (-1: none selected, section 0).
  static QString titleForRow(int row);

  using QAbstractListModel::QAbstractListModel;
  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex &index) const override;
};

class SettingLeftBarModel : public QObject {
  Q_OBJECT
 public:
  explicit SettingLeftBarModel(QObject *parent = nullptr);

  SettingSectionListModel *rows() { return &m_rows; }

  void setItemHandler(std::function<void(const QString &title)> handler) { m_handler = std::move(handler); }
  int selectIdx() const { return m_selectIdx; }
  // The section selected when the list loads; on a loaded list it also
  // selects that section (without reporting it).
  void setSelectIdx(int index);
  // The list's view loaded: selects row selectIdx * 2 (once).
  void load();
  bool isLoaded() const { return m_loaded; }
  // The selected row, or -1.
  int selectedRow() const { return m_selectedRow; }
  // The user picked a row: a section row becomes the selection and is
  // reported; a separator changes nothing.
  void chooseRow(int row);
  // Tells the handler the selected section's title.
  void reportSelectedItem();

 signals:
  void selectionChanged(int row);

 private:
  void select(int row);

  SettingSectionListModel m_rows;
  std::function<void(const QString &)> m_handler;
  int m_selectIdx = 0;
  int m_selectedRow = -1;
  bool m_loaded = false;
};
