#include "ui/model/baidu/BaiduTaskRows.h"

#include "utils/FileUtils.h"

namespace BaiduTaskCells {

BaiduTaskCellLook cloudLook(const BaiduTaskInfo &t, bool running) {
  BaiduTaskCellLook l;
  const bool upload = t.type == 1;
  const QString name = t.name.value_or(QString());
  l.icon = FileUtils::getFileIcon(name, name);
  const qint64 status = t.status.value_or(-1);
  const QString failed = upload ? QStringLiteral("上传任务失败") : QStringLiteral("推送任务失败");
  if (!running) {
    l.showButton = false;
    l.showBar = false;
    if (status == 5) l.state = QStringLiteral("大小") + FileUtils::getMemoySpaceFormat(t.size.value_or(0));
    if (status == 6) {
      l.state = failed;
      l.buttonImage = QStringLiteral("icon_retrytask");
      l.tag = kRetryTag;
    }
    if (status == 7) l.state = QStringLiteral("已移除");
    return l;
  }
  const qint64 size = t.size.value_or(0);
  l.progress = size > 0 ? std::clamp(double(t.current_size.value_or(0)) / double(size), 0.0, 1.0) : 0.0;
  switch (status) {
    case 4:
      l.state = QStringLiteral("已暂停");
      l.buttonImage = QStringLiteral("icon_tool_play");
      l.tag = kResumeTag;
      break;
    case 5:
      l.state =
          (upload ? QStringLiteral("上传到：") : QStringLiteral("推送到：")) + t.to_dir.value_or(QString());
      l.tag = kResumeTag;
      break;
    case 6:
      l.state = failed;
      l.buttonImage = QStringLiteral("icon_retrytask");
      l.tag = kRetryTag;
      break;
    case 7:
      l.state = QStringLiteral("已移除");
      l.tag = kResumeTag;
      break;
    default:
      l.state = (upload ? QStringLiteral("正在上传 ") : QStringLiteral("正在推送 ")) +
                FileUtils::getMemoySpaceFormat(t.speed.value_or(0)) + QStringLiteral("/s");
      l.buttonImage = QStringLiteral("icon_pause");
      l.tag = kPauseTag;
      break;
  }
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
  if (row < 0 || row >= rows.size()) {
    BaiduTaskCellLook none;
    none.showButton = false;
    none.showBar = false;
    return none;
  }
  return m_look(rows.at(row));
}

void BaiduTaskRowsModel::reload() {
  beginResetModel();
  endResetModel();
}
