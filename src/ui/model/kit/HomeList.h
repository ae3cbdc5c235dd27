#pragma once
// The home window's space side bar as data: the kind of each row, the row
// record, the fixed list of rows, the look of one row (HomeListCell draws it)
// and an item model over the rows that the home screen keeps, selects and
// gives the safe box's tail icon.
//
// Threading: GUI thread.

#include "ui/model/kit/KitColors.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>

#include <optional>

// The kind of a row; the raw values are fixed.
enum class HomeListItem {
  myDevice = 0,
  mySpace = 1,
  myPic = 2,
  myVid = 3,
  myMus = 4,
  myDoc = 5,
  publicSpace = 6,
  groupSpace = 7,
  usbSpace = 8,
  safeboxSpace = 9,
  recycleSpace = 10,
  fastFolderSpace = 11,
  myShare = 12,
  starSpace = 13,
  line = 14,
};

// The kind of a raw value; nothing outside 0 to 14.
std::optional<HomeListItem> homeListItemFromRaw(int raw);

// One row of the side bar.
struct HomeListModel {
  QString title;
  QString icon;  // asset image name; empty: none
  bool isMain = true;
  bool isLine = false;
  HomeListItem item = HomeListItem::mySpace;
  bool isSelect = false;
  QString tailIcon;  // non-empty: the row shows its tail button
  bool operator==(const HomeListModel &) const = default;
};

namespace HomeListViewModel {
// The 17 rows in their fixed order, the device row titled with deviceName and
// only the private space selected.
QList<HomeListModel> mySpaceArray(const QString &deviceName);
}  // namespace HomeListViewModel

// How HomeListCell draws a row.
struct HomeListCellLook {
  int fontPixelSize = 14;
  bool heavy = true;  // heavy weight for a top-level row, else regular
  kit::Rgb titleColor;
  kit::Rgb lineColor{226, 226, 226};
  kit::Rgb background;  // the rounded back view (radius 5)
  int cornerRadius = 5;
  bool lineVisible = false;    // divider rows show only the line
  bool contentHidden = false;  // title, icon, back view and tail hidden (divider)
  int iconWidth = 20;          // 0 for the device row
  QString toolTip;             // the device row's full name
  bool tailVisible = false;
  bool operator==(const HomeListCellLook &) const = default;
};

HomeListCellLook homeListCellLook(const HomeListModel &row);

// The rows as an item model for the home screen's list: DisplayRole is the
// title, the roles below give the rest of the record.
class HomeListRows : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role { RowRole = Qt::UserRole + 1, ItemRole, SelectedRole, TailIconRole };

  explicit HomeListRows(QObject *parent = nullptr);

  void setRows(const QList<HomeListModel> &rows);
  const QList<HomeListModel> &rows() const { return m_rows; }
  const HomeListModel &rowAt(int row) const { return m_rows.at(row); }
  // The first row of the kind, or -1.
  int rowOf(HomeListItem item) const;
  // Marks the row selected and every other one not; a divider or a row out
  // of range changes nothing and answers false.
  bool selectRow(int row);
  int selectedRow() const;
  // Sets the tail icon of the first row of the kind.
  void setTailIcon(HomeListItem item, const QString &icon);

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex &index) const override;
  QHash<int, QByteArray> roleNames() const override;

 private:
  QList<HomeListModel> m_rows;
};

Q_DECLARE_METATYPE(HomeListModel)
