#pragma once
// The rows of the two Baidu task lists as an item model for their list
// views, and the look of a cloud task's cell.
//
// BaiduTaskRowsModel reads the shown rows of its list's view model through
// a getter and is reset whenever that list says its shown rows changed, so
// a view never asks for a row of another tab or segment. Each row's display
// text is the task's name; look(row) is what its cell draws.
//
// BaiduTaskCells::cloudLook: the cloud-side list's cell (the netdisk's task
// query): running segment by status: 4 "已暂停" with the play button (1000);
// 5 "推送到：" / "上传到：" (kind 1) and the folder when the task has one;
// 6 the failure text with the retry button (1002); 7 "已移除"; any other
// status, or none, "正在推送 " / "正在上传 " with the speed and "/s" and the
// pause button (1001); the bar is current_size of size. Finished segment:
// 5 "大小" and the size, 6 the failure text (tag 1002), 7 "已移除", else no
// text; no button, no bar.
//
// Threading: GUI thread.

#include "ui/model/baidu/BaiduDirectoryTaskListViewModel.h"

#include <QAbstractListModel>

#include <functional>

namespace BaiduTaskCells {
BaiduTaskCellLook cloudLook(const BaiduTaskInfo &task, bool running);
}  // namespace BaiduTaskCells

class BaiduTaskRowsModel : public QAbstractListModel {
  Q_OBJECT
 public:
  using Rows = std::function<const QList<BaiduTaskInfo> &()>;
  using Look = std::function<BaiduTaskCellLook(const BaiduTaskInfo &task)>;

  // rows gives the shown rows; changed is the list's signal that they changed.
  template <typename List, typename Signal>
  static BaiduTaskRowsModel *over(List *list, Signal changed, Rows rows, Look look) {
    auto *model = new BaiduTaskRowsModel(std::move(rows), std::move(look), list);
    connect(list, changed, model, &BaiduTaskRowsModel::reload);
    return model;
  }

  BaiduTaskRowsModel(Rows rows, Look look, QObject *parent = nullptr);

  int rowCount(const QModelIndex &parent = QModelIndex()) const override;
  QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
  // The cell of a row; a row outside the list draws nothing.
  BaiduTaskCellLook look(int row) const;
  // The shown rows changed: every view reads them again.
  void reload();

 private:
  Rows m_rows;
  Look m_look;
};
