/*
 * Turns a fixed list of titles into a table of alternating title and separator rows and keeps one
 * selected row in it. A section index is doubled to become a row, and titleForRow halves the row
 * to get back to the title. Selection changes pass through select, which emits the signal, while
 * the handler is called from reportSelectedItem, so selecting by index does not call it. An index
 * set before load is just remembered until load runs.
 */
#include "ui/model/settings/SettingLeftBarModel.h"

#include "ui/model/home/HomeViewModel.h"

#include <QSize>

const QStringList &SettingSectionListModel::sections() {
  // The home screen maps the same titles to its screens.
  return HomeViewModel::kSettingTitles;
}

QString SettingSectionListModel::titleForRow(int row) {
  // Rows 4 and 5 both give section 2. Row -1, the value for no selection, gives section 0.
  const int section = row < 0 ? 0 : row / 2;
  return section < sections().size() ? sections().at(section) : QString();
}

int SettingSectionListModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : static_cast<int>(sections().size() * 2);
}

QVariant SettingSectionListModel::data(const QModelIndex &index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const int row = index.row();
  const bool section = isSection(row);
  switch (role) {
    case Qt::DisplayRole:
    case IconNameRole:
      return section ? titleForRow(row) : QString();
    case IsSectionRole:
      return section;
    case Qt::SizeHintRole:
      return QSize(0, rowHeight(row));
    default:
      return {};
  }
}

Qt::ItemFlags SettingSectionListModel::flags(const QModelIndex &index) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
    return Qt::NoItemFlags;
  return isSection(index.row()) ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

SettingLeftBarModel::SettingLeftBarModel(QObject *parent) : QObject(parent) {}

void SettingLeftBarModel::setSelectIdx(int index) {
  m_selectIdx = index;
  if (m_loaded) select(index * 2);
}

void SettingLeftBarModel::load() {
  if (m_loaded) return;
  m_loaded = true;
  select(m_selectIdx * 2);
}

void SettingLeftBarModel::chooseRow(int row) {
  // Without this test a separator row would reach select, which would turn it into -1 and clear
  // the current selection.
  if (!SettingSectionListModel::isSection(row) || row >= m_rows.rowCount()) return;
  select(row);
  reportSelectedItem();
}

void SettingLeftBarModel::reportSelectedItem() {
  if (m_handler) m_handler(SettingSectionListModel::titleForRow(m_selectedRow));
}

void SettingLeftBarModel::select(int row) {
  // A row outside the table (a section index out of range) selects nothing.
  const int selected = SettingSectionListModel::isSection(row) && row < m_rows.rowCount() ? row : -1;
  // Choosing the selected row again emits no signal, but chooseRow still reports it, so the
  // handler runs a second time.
  if (selected == m_selectedRow) return;
  m_selectedRow = selected;
  emit selectionChanged(selected);
}
