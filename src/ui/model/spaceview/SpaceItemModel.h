#pragma once
// SpaceItemModel: the rows of a space view model as one item model that the
// list and the grid both show. Five columns (check box, name, size, time,
// option); the check-box column's check state and the editable name follow
// the view model's selection and the screen's name-editing state.
//
// The model copies nothing: every answer reads the view model's rows, so a
// folder of any size costs only the rows the views draw. The screen calls
// reload() when the view model says the rows changed, and appendRows() when
// a next page extended them: the new rows are announced as inserted, so the
// views keep their rows, selection and scroll position.
//
// Threading: GUI thread. The view model outlives the item model.

#include <QAbstractTableModel>
#include <QPointer>
#include <QSet>

class PrivateSpaceViewModel;

class SpaceItemModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { CheckColumn = 0, NameColumn, SizeColumn, TimeColumn, OptionColumn, ColumnCount };
  enum Role {
    IconNameRole = Qt::UserRole + 1,  // the type icon's image name
    ThumbnailPathRole,                // the device path of a picture or video, else empty
    StarRole,                         // the favourite mark
    FolderRole,                       // a folder or group space
    FileNameRole,                     // the name as the device sent it
    OptionShownRole,                  // the option cell has its button
  };

  explicit SpaceItemModel(PrivateSpaceViewModel *viewModel, QObject *parent = nullptr);

  int rowCount(const QModelIndex &parent = {}) const override;
  int columnCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex &index) const override;

  // The view model's rows were replaced.
  void reload();
  // The view model's rows grew from first on, the earlier ones unchanged.
  // Rows that did not grow from where the model stands are a reload.
  void appendRows(int first);
  // The selection changed: the check boxes redraw.
  void selectionChanged();
  // Whether a row's name may be edited in place now.
  void setNameEditable(int row, bool editable);
  void setEditableRows(const QList<int> &rows);
  // The option column's header title (empty at first) and whether its cells
  // hold the option button (they do at first).
  void setOptionColumn(const QString &title, bool cellsShown);
  bool isNameEditable(int row) const { return m_editable.contains(row); }

 private:
  QPointer<PrivateSpaceViewModel> m_viewModel;
  int m_rowCount = 0;
  QSet<int> m_editable;
  QString m_optionTitle;
  bool m_optionCells = true;
};
