/*
 * Builds the side bar's fixed rows, derives how each one is drawn, and serves them through a list
 * model. Rows come from mySpaceArray and enter the model by setRows; selectRow and setTailIcon
 * then edit the stored records in place and report which roles changed. Selection lives in the
 * records' isSelect flags, so a view has to follow the model rather than keep its own idea of the
 * current row.
 */
#include "ui/model/kit/HomeList.h"

#include "common/UserInfo.h"

std::optional<HomeListItem> homeListItemFromRaw(int raw) {
  // The upper bound relies on line being the last enumerator; a kind added after it would be
  // rejected here until this test changes.
  if (raw < 0 || raw > static_cast<int>(HomeListItem::line)) return std::nullopt;
  return static_cast<HomeListItem>(raw);
}

namespace HomeListViewModel {

QList<HomeListModel> mySpaceArray(const QString &deviceName) {
  using I = HomeListItem;
  // isLine is derived from the kind, so the two cannot disagree in the rows built here.
  const auto row = [](const QString &title, const QString &icon, bool isMain, I item) {
    HomeListModel m;
    m.title = title;
    m.icon = icon;
    m.isMain = isMain;
    m.item = item;
    m.isLine = item == I::line;
    return m;
  };
  const HomeListModel divider = row({}, {}, true, I::line);
  QList<HomeListModel> rows{
      row(deviceName, {}, false, I::myDevice),
      row(QStringLiteral("我的空间"), QStringLiteral("全部文件"), true, I::mySpace),
      row(QStringLiteral("图片"), {}, false, I::myPic),
      row(QStringLiteral("视频"), {}, false, I::myVid),
      row(QStringLiteral("音频"), {}, false, I::myMus),
      row(QStringLiteral("文档"), {}, false, I::myDoc),
      row(QStringLiteral("公共空间"), QStringLiteral("公共空间"), true, I::publicSpace),
      row(QStringLiteral("群组空间"), QStringLiteral("群组空间"), true, I::groupSpace),
      divider,
      row(QStringLiteral("外部存储"), QStringLiteral("外部存储"), true, I::usbSpace),
      row(QStringLiteral("保险箱"), QStringLiteral("保险箱"), true, I::safeboxSpace),
      row(QStringLiteral("回收站"), QStringLiteral("回收站-0"), true, I::recycleSpace),
      divider,
      // The space's name as its path bar and every text of the feature give it.
      row(QStringLiteral("快捷文件夹"), QStringLiteral("快捷文件"), true, I::fastFolderSpace),
      row(QStringLiteral("我的分享"), QStringLiteral("我的分享"), true, I::myShare),
      row(QStringLiteral("收藏"), QStringLiteral("收藏"), true, I::starSpace),
      divider,
  };
  // Index 1 is the mySpace row, directly after the device row; inserting a row above it would move
  // the initial selection.
  rows[1].isSelect = true;
  return rows;
}

}  // namespace HomeListViewModel

HomeListCellLook homeListCellLook(const HomeListModel &row) {
  HomeListCellLook look;
  look.heavy = row.isMain;
  look.titleColor = row.isMain ? kit::kDarkText : kit::kSecondaryText;
  look.lineVisible = row.isLine;
  look.contentHidden = row.isLine;
  // Every row gets a background, even a divider, whose back view is then hidden by contentHidden.
  look.background = row.isSelect ? kit::kSelectedRow : kit::kSideBarBackground;
  if (row.item == HomeListItem::myDevice) {
    look.iconWidth = 0;
    look.toolTip = row.title;
  }
  // A tail icon set on a divider never shows.
  look.tailVisible = !row.isLine && !row.tailIcon.isEmpty();
  return look;
}

HomeListRows::HomeListRows(QObject *parent) : QAbstractListModel(parent) {}

void HomeListRows::setRows(const QList<HomeListModel> &rows) {
  // A full reset, so views drop their indexes and re-read everything; the selection becomes
  // whatever the new records carry.
  beginResetModel();
  m_rows = rows;
  endResetModel();
}

// Kinds may repeat: the rows of mySpaceArray hold three dividers, and asking for line finds only
// the first, at row 8.
int HomeListRows::rowOf(HomeListItem item) const {
  for (int i = 0; i < m_rows.size(); ++i)
    if (m_rows[i].item == item) return i;
  return -1;
}

bool HomeListRows::selectRow(int row) {
  if (row < 0 || row >= m_rows.size() || m_rows[row].isLine) return false;
  for (int i = 0; i < m_rows.size(); ++i) {
    const bool want = i == row;
    // Skips rows already in the wanted state, so moving the selection from row 1 to row 6 emits
    // two signals, and selecting the same row again emits none but still returns true.
    if (m_rows[i].isSelect == want) continue;
    m_rows[i].isSelect = want;
    emit dataChanged(index(i), index(i), {SelectedRole, RowRole});
  }
  return true;
}

int HomeListRows::selectedRow() const {
  for (int i = 0; i < m_rows.size(); ++i)
    if (m_rows[i].isSelect) return i;
  return -1;
}

void HomeListRows::setTailIcon(HomeListItem item, const QString &icon) {
  const int i = rowOf(item);
  // An absent kind or an unchanged icon ends here without a signal, so views are not repainted for
  // nothing.
  if (i < 0 || m_rows[i].tailIcon == icon) return;
  m_rows[i].tailIcon = icon;
  emit dataChanged(index(i), index(i), {TailIconRole, RowRole});
}

int HomeListRows::rowCount(const QModelIndex &parent) const {
  // A flat list: a valid parent is itself a row and has no children.
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant HomeListRows::data(const QModelIndex &index, int role) const {
  // Rejects invalid, foreign or out-of-range indexes before the unguarded at() below.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const HomeListModel &row = m_rows.at(index.row());
  switch (role) {
    case Qt::DisplayRole:
      return row.title;
    case Qt::ToolTipRole:
      return row.item == HomeListItem::myDevice ? QVariant(row.title) : QVariant();
    case RowRole:
      return QVariant::fromValue(row);
    case ItemRole:
      return static_cast<int>(row.item);
    case SelectedRole:
      return row.isSelect;
    case TailIconRole:
      return row.tailIcon;
    default:
      return {};
  }
}

Qt::ItemFlags HomeListRows::flags(const QModelIndex &index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // Dividers get no flags, so a view can neither select nor focus them, matching the refusal in
  // selectRow.
  return m_rows.at(index.row()).isLine ? Qt::NoItemFlags : (Qt::ItemIsEnabled | Qt::ItemIsSelectable);
}

QHash<int, QByteArray> HomeListRows::roleNames() const {
  QHash<int, QByteArray> names = QAbstractListModel::roleNames();
  names.insert(RowRole, "row");
  names.insert(ItemRole, "item");
  names.insert(SelectedRole, "isSelect");
  names.insert(TailIconRole, "tailIcon");
  return names;
}
