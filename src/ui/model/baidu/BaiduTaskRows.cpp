/*
 * Draws the cells of cloud tasks and feeds the shown rows to list views. The model stores no rows:
 * rowCount, data and look call the getter afresh, and reload tells the views to ask again.
 */
#include "ui/model/baidu/BaiduTaskRows.h"

#include "utils/FileUtils.h"

namespace BaiduTaskCells {

BaiduTaskCellLook cloudLook(const BaiduTaskInfo &t, bool running) {
  const QString name = t.name.value_or(QString());
  BaiduTaskCellLook l;
  if (running) {
    const qint64 size = t.size.value_or(0);
    // A missing or zero size gives an empty bar instead of a division by zero; 512 of 2048 bytes
    // gives 0.25.
    const double progress = size > 0 ? double(t.current_size.value_or(0)) / double(size) : 0.0;
    l = runningLook(t, progress, t.to_dir.value_or(QString()), QString());
  } else {
    l = finishedLook(t);
    // A failed task keeps the retry button's tag and image (the button is hidden).
    if (t.status == 6) {
      l.buttonImage = QStringLiteral("icon_retrytask");
      l.tag = kRetryTag;
    }
  }
  l.icon = FileUtils::getFileIcon(name, name);
  return l;
}

}  // namespace BaiduTaskCells

BaiduTaskRowsModel::BaiduTaskRowsModel(Rows rows, Look look, QObject *parent)
    : QAbstractListModel(parent), m_rows(std::move(rows)), m_look(std::move(look)) {}

int BaiduTaskRowsModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_rows().size());
}

QVariant BaiduTaskRowsModel::data(const QModelIndex &index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  return m_rows().at(index.row()).name.value_or(QString());
}

BaiduTaskCellLook BaiduTaskRowsModel::look(int row) const {
  const QList<BaiduTaskInfo> &rows = m_rows();
  // A cell may still ask for a row that a shorter list no longer has.
  if (row < 0 || row >= rows.size()) {
    BaiduTaskCellLook none;
    none.showButton = false;
    none.showBar = false;
    return none;
  }
  return m_look(rows.at(row));
}

void BaiduTaskRowsModel::reload() {
  // The getter already returns the new rows, so nothing happens between the two calls.
  beginResetModel();
  endResetModel();
}
