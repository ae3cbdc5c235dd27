#pragma once
// The frame every list page of the settings area shares: its title, a grey
// line under it, and a plain table of row widgets (SettingCells.h) on white.
// A page rebuilds its rows from its view model's records after every change
// with setRows, which replaces the previous row widgets.
//
// A page of the settings area is therefore: a view model that builds its
// SettingListModel records, a SettingPage subclass that maps each record to
// a row widget (rowFor) and forwards the rows' closures to the view model,
// and one maker in SettingsKit (src/app). A page whose rows are views of
// their own places them with setRowViews; a page with buttons under its
// table adds them with setFooter.
//
// Threading: GUI thread.

#include "ui/model/settings/SettingListModel.h"

#include <QList>
#include <QWidget>

class QLabel;
class QLayout;
class QVBoxLayout;
namespace kit {
class FillView;
}

class SettingPage : public QWidget {
  Q_OBJECT
 public:
  SettingPage(const QString &title, QWidget *parent);

  QLabel *titleLabel() const { return m_title; }
  kit::FillView *lineView() const { return m_line; }
  // The table's rows, in order.
  const QList<QWidget *> &rowViews() const { return m_rowViews; }
  // The row at the index, as the row class it is, or null.
  template <class Row>
  Row *rowAt(int index) const {
    return index >= 0 && index < m_rowViews.size() ? qobject_cast<Row *>(m_rowViews[index]) : nullptr;
  }

 protected:
  // Replaces the table's rows with one widget per record, made by rowFor.
  void setRows(const QList<SettingListModel> &records);
  // Replaces the table's rows with the given widgets, in order.
  void setRowViews(const QList<QWidget *> &rows);
  // Puts the layout under the table, behind a grey line.
  void setFooter(QLayout *footer);
  // The row widget of a record (parented by the caller); null leaves the
  // record out.
  virtual QWidget *rowFor(const SettingListModel &record);

 private:
  void clearRows();
  // Puts the row at the end of the table, each as soon as it is made.
  void addRow(QWidget *row);

  QVBoxLayout *m_layout;
  QLabel *m_title;
  kit::FillView *m_line;
  QWidget *m_table;
  QVBoxLayout *m_tableLayout;
  QList<QWidget *> m_rowViews;
};
