#pragma once
// The home window's side bar: HomeListCell draws one row (HomeListModel,
// looked up through homeListCellLook), HomeSideBar stacks one cell per row of
// a HomeListRows model and reports clicks. The home screen owns the model:
// it selects rows, sets the safe box's tail icon and reacts to the signals.
//
// Threading: GUI thread.

#include "ui/model/kit/HomeList.h"

#include <QPointer>
#include <QWidget>

class QLabel;
namespace kit {
class FillView;
}
class QToolButton;
class QVBoxLayout;

class HomeListCell : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kRowHeight = 36;
  static constexpr int kLineHeight = 17;

  explicit HomeListCell(QWidget *parent = nullptr);

  // Stores the row and applies it.
  void setModel(const HomeListModel &model);
  const HomeListModel &model() const { return m_model; }
  const HomeListCellLook &look() const { return m_look; }

  QLabel *listIcon() const { return m_listIcon; }
  QLabel *titleLabel() const { return m_titleLabel; }
  QToolButton *tailIcon() const { return m_tailIcon; }
  kit::FillView *lineView() const { return m_lineView; }
  kit::FillView *backView() const { return m_backView; }

 signals:
  // The tail button was clicked (the safe box's lock).
  void tapSafe();
  // The row was clicked (not on its tail button).
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  void layoutParts();

  HomeListModel m_model;
  HomeListCellLook m_look;
  kit::FillView *m_backView;
  QLabel *m_listIcon;
  QLabel *m_titleLabel;
  QToolButton *m_tailIcon;
  kit::FillView *m_lineView;
};

class HomeSideBar : public QWidget {
  Q_OBJECT
 public:
  explicit HomeSideBar(QWidget *parent = nullptr);

  // The rows to show (not owned); the bar follows its changes.
  void setRows(HomeListRows *rows);
  HomeListCell *cellAt(int row) const;

 signals:
  void rowClicked(int row);
  void tailClicked(int row);

 private:
  void rebuild();
  void refresh(const QModelIndex &from, const QModelIndex &to);

  QPointer<HomeListRows> m_rows;
  QList<HomeListCell *> m_cells;
  QVBoxLayout *m_layout;
};
