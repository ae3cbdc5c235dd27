#pragma once
// The services grid under the home screen's side bar (the home screen's
// ThirdServerList child), over ThirdServerListViewModel (which it owns). Two
// looks: icons only (20 x 20 entries in a row, ThirdCollectionViewItem) and
// a list (180 x 36 rows with icon and name, ThirdTableViewItem). The marked
// entry has a light grey background in both.
//
// Threading: GUI thread.

#include "ui/model/apps/ThirdServerListViewModel.h"
#include "ui/model/home/HomeChildren.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;

// One entry of the icon look: its icon, grey when selected.
class ThirdCollectionViewItem : public QWidget {
  Q_OBJECT
 public:
  explicit ThirdCollectionViewItem(QWidget *parent = nullptr);
  QLabel *iconView() const { return m_icon; }
  void setSelected(bool selected);
  bool isSelected() const { return m_selected; }
  // The background colour drawn now (transparent when not selected).
  QColor background() const;
  std::function<void()> tapBlock;

 protected:
  void mousePressEvent(class QMouseEvent *event) override;
  void paintEvent(class QPaintEvent *event) override;
  QLabel *m_icon;

 private:
  bool m_selected = false;
};

// One entry of the list look: icon and name.
class ThirdTableViewItem : public ThirdCollectionViewItem {
  Q_OBJECT
 public:
  explicit ThirdTableViewItem(QWidget *parent = nullptr);
  QLabel *titleLabel() const { return m_title; }

 private:
  QLabel *m_title;
};

class ThirdServerListScreen : public QWidget, public IHomeServicesList {
  Q_OBJECT
 public:
  static constexpr QSize kIconItem{20, 20};
  // A row of the list form: its height and its narrowest width.
  static constexpr QSize kTableItem{120, 36};

  ThirdServerListScreen(std::unique_ptr<ThirdServerListViewModel> model, QWidget *parent = nullptr);
  ~ThirdServerListScreen() override;

  ThirdServerListViewModel *viewModel() const { return m_model.get(); }
  QList<ThirdCollectionViewItem *> items() const { return m_items; }

  void setServiceHandler(std::function<void(const QString &name)> handler) override;
  void clearSelection() override;
  void setTableForm(bool table) override;

  QSize sizeHint() const override;

 private:
  void render();

  std::unique_ptr<ThirdServerListViewModel> m_model;
  std::function<void(const QString &)> m_handler;
  QList<ThirdCollectionViewItem *> m_items;
  bool m_builtTable = false;
};
