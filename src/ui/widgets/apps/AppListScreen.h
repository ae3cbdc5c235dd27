#pragma once
// The tools list: the sections of AppListViewModel (which it owns) as titled
// groups of 232 x 80 tiles on white. A tile colours its texts while the
// mouse is over it and hands a click to the model.
//
// Threading: GUI thread.

#include "ui/model/apps/AppListViewModel.h"

#include <QList>
#include <QWidget>

#include <memory>

class QLabel;
class QScrollArea;

// One tool's tile.
class AppListViewItem : public QWidget {
  Q_OBJECT
 public:
  static constexpr QSize kSize{232, 80};
  static inline const QColor kHover{219, 186, 146};

  explicit AppListViewItem(QWidget *parent = nullptr);
  void setModel(const AppListRecord &record);
  AppListRecord model() const { return m_model; }
  std::function<void(const AppListRecord &)> tapBtnBlock;

  QLabel *titleLabel() const { return m_title; }
  QLabel *contentLabel() const { return m_content; }
  bool isHovered() const { return m_hovered; }

 protected:
  void enterEvent(QEnterEvent *event) override;
  void leaveEvent(QEvent *event) override;
  void mousePressEvent(class QMouseEvent *event) override;
  void paintEvent(class QPaintEvent *event) override;

 private:
  void colour();

  AppListRecord m_model;
  QLabel *m_icon, *m_title, *m_content;
  bool m_hovered = false;
};

class AppListScreen : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeaderHeight = 60;
  static constexpr int kSpacing = 10;
  static constexpr int kSideInset = 20;
  static constexpr int kTopInset = 5;

  AppListScreen(std::unique_ptr<AppListViewModel> model, QWidget *parent = nullptr);
  ~AppListScreen() override;

  AppListViewModel *viewModel() const { return m_model.get(); }
  QList<AppListViewItem *> tiles() const { return m_tiles; }
  QList<QLabel *> headers() const { return m_headers; }

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void rebuild();
  void place();

  std::unique_ptr<AppListViewModel> m_model;
  QScrollArea *m_scroll;
  QWidget *m_content;
  QList<QLabel *> m_headers;
  QList<AppListViewItem *> m_tiles;
};
