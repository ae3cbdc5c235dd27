#pragma once
// The tools page of the apps mode (the home screen's AppList child): a strip
// of 150 x 40 tabs over a white child area. When the tabs do not fit, they
// narrow (down to kMinWidth, their titles elided) and then the strip scrolls
// sideways a whole tab at a time (the wheel scrolls it; the selected tab is
// kept in view): the tabs in view share the area's width (the pixels left
// over go one each to some tabs, so any run of them fills it exactly), so no
// tab is ever cut at either end, and the page's minimum width never grows
// with the number of tabs. The first tab shows the tools
// list; the other tools' screens are made once, when the page is made,
// through a maker table (AppToolMakers), and are shown and hidden, never
// rebuilt. A tool without a maker shows a placeholder. When a tab is
// selected the tool's screen is shown and its selected action runs (a screen
// that reads the device on each selection reads again).
//
// A tool's screen comes in through one row of the maker table:
//
//   makers.set(AppToolKind::Notebook, [](QWidget *parent) {
//     return AppToolScreen{new NoteBookScreen(..., parent)};
//   });
//
// Threading: GUI thread.

#include "ui/model/apps/AppListTipsViewModel.h"
#include "ui/model/apps/AppListViewModel.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>

class AppListScreen;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;

// One tool's screen on the page.
struct AppToolScreen {
  QPointer<QWidget> widget;
  // Runs each time the tool's tab is selected (none: nothing).
  std::function<void()> selected;
};

// The screens of the tools, by kind.
class AppToolMakers {
 public:
  using Maker = std::function<AppToolScreen(QWidget *parent)>;
  // The kinds whose screens the page makes, in the order it makes them.
  static const QList<AppToolKind> kKinds;

  void set(AppToolKind kind, Maker maker) { m_makers[kind] = std::move(maker); }
  bool has(AppToolKind kind) const { return m_makers.count(kind) > 0; }
  // The kind's screen, or nothing without a maker.
  AppToolScreen make(AppToolKind kind, QWidget *parent) const;

 private:
  std::map<AppToolKind, Maker> m_makers;
};

// One tab of the strip.
class AppListTipHeadView : public QWidget {
  Q_OBJECT
 public:
  static constexpr QSize kSize{150, 40};
  // The narrowest a tab gets while the strip makes room (its title whole).
  static constexpr int kMinWidth = 128;

  explicit AppListTipHeadView(QWidget *parent = nullptr);
  QSize sizeHint() const override { return kSize; }
  void setModel(const AppListRecord &record);
  AppListRecord model() const { return m_model; }
  std::function<void(const AppListRecord &)> tapCloseBlock;
  std::function<void()> tapBlock;

  QLabel *titleLabel() const { return m_title; }
  QPushButton *closeBtn() const { return m_close; }

 protected:
  void mousePressEvent(class QMouseEvent *event) override;
  void paintEvent(class QPaintEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  // The title as wide as its label allows, elided, the whole of it as tip.
  void fitTitle();

  AppListRecord m_model;
  QLabel *m_icon, *m_title;
  QPushButton *m_close;
};

class AppListTipsScreen : public QWidget {
  Q_OBJECT
 public:
  struct Services {
    AppListTipsViewModel::Services page;
    AppListViewModel::Services list;
  };

  AppListTipsScreen(Services services, const AppToolMakers &makers, QWidget *parent = nullptr);
  ~AppListTipsScreen() override;

  AppListTipsViewModel *viewModel() const { return m_model.get(); }
  AppListScreen *toolsList() const { return m_list; }
  QList<AppListTipHeadView *> tabViews() const { return m_tabViews; }
  QWidget *childView() const { return m_childView; }
  // The scroll area holding the tab strip.
  QScrollArea *tabArea() const { return m_tabArea; }
  // The tool's screen (the tools list for Tools), or null.
  QWidget *screenOf(AppToolKind kind) const;

 private:
  void renderTabs();
  void showTool(std::optional<AppToolKind> kind);
  void keepSelectedTabInView();
  // Sizes the tabs and the strip for the area's width.
  void layTabs();

  std::unique_ptr<AppListTipsViewModel> m_model;
  AppListScreen *m_list;
  QScrollArea *m_tabArea;
  QWidget *m_strip;
  QHBoxLayout *m_stripLayout;
  QWidget *m_childView;
  std::map<AppToolKind, AppToolScreen> m_screens;
  QList<AppListTipHeadView *> m_tabViews;
};
