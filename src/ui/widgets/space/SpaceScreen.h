#pragma once
// SpaceScreen: the screen of one file space (the base path view and the
// space view controller in one widget). It owns the space's view model,
// is its ISpaceView, and shows it:
//
//   top strip   107 points high, holding either the common strip (back,
//               forward and the path bar; under them the tool bar, refresh
//               and the three display switches: list, grid, large grid) or,
//               for the shared space, the shared strip (three segment
//               buttons tagged 1000-1002 with an underline, and the copy-link
//               and cancel-link buttons). The base shows the common strip;
//               a space changes the height (setTopHeight, 57 without the
//               path row) and hides or shows the parts itself;
//   list        CustomTableView with five columns ("checkboxColumn",
//               "filenameID", "sizeID", "updatetimeID", "optionID");
//   grid        SpaceGridView with a select-all strip;
//   empty view  "还没有文件哦" over the list when a folder is empty.
//
// The list and the grid show one SpaceItemModel; the view model's selection
// is the truth both mirror. The display type is a setting of the process
// (ISettingsStore): a switch in one space holds for every space shown after.
// Each time the screen is shown it applies the display type, clears the
// selection and re-reads its loaded pages. The next page is asked for when
// the row fifth from the end comes into view. Header clicks toggle the
// stored "filesort" order and re-read; the grid, which has no headers, has a
// sort button whose popover (SortOrderMenuController) stores the key it
// ticks and re-reads alike; the check-box header selects all or nothing. Return in a name editor renames
// through InlineRename. Keys where the context menu offers the command: F2 renames the one selected entry in
// place, Delete deletes the selection, Return and Enter open the one
// selected entry.
//
// Making one (the home screen's child-screen factory does this):
//   auto *screen = new SpaceScreen(std::make_unique<PrivateSpaceViewModel>(services),
//                                  screenServices, parent);
// or one of makePrivateSpaceScreen / makeStarScreen / makeOWDownloadScreen /
// makeDocumentScreen (SpaceScreens.h).
//
// The shared strip's controls do nothing here: a space that shows the strip
// derives from the screen and gives doSharedSegmentClicked, tapCopyLinkBtn
// and tapCancelLinkBtn their meaning.
//
// Threading: GUI thread. Ownership: the screen owns its view model and its
// item model; the services outlive the screen.

#include "ui/model/Toasts.h"
#include "ui/model/space/PrivateSpaceViewModel.h"
#include "ui/model/spaceview/InlineRename.h"
#include "ui/model/spaceview/SpaceViewRules.h"
#include "ui/widgets/kit/KitViews.h"
#include "ui/widgets/space/SpaceThumbnails.h"

#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class AppEvents;
class BaseButton;
class BorderButton;
class FinSpinner;
class KitHeaderView;
class PathBtnArrayView;
class QCheckBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class SpaceGridDelegate;
class SpaceItemModel;
class SpaceListDelegate;
class SortOrderMenuController;
class UpToolBarForPathView;

// The grid: an item answers its own right click (it is selected first when
// it was not), empty space asks the kit's hook.
class SpaceGridView : public CustomCollectionView {
  Q_OBJECT
 public:
  using CustomCollectionView::CustomCollectionView;
  std::function<QMenu *(const QModelIndex &)> doItemRightMouseClickedBlock;

 protected:
  void contextMenuEvent(QContextMenuEvent *event) override;
};

struct SpaceScreenServices {
  IToasts *toasts = nullptr;
  IDialogs *dialogs = nullptr;
  ISpaceRename *rename = nullptr;
  // Thumbnails: decoding and the disk cache run on its pool; null is Qt's.
  IExecutor *executor = nullptr;
  SpaceThumbnails::Fetch thumbnailFetch;  // null: the network
  AppEvents *events = nullptr;            // "searchKey"
  // The display type and the sort key (the same store as the view model's);
  // none: the screen keeps its own display type, and the header does not sort.
  ISettingsStore *settings = nullptr;
  ISessionFacts *session = nullptr;  // the thumbnails' device and token; none: no thumbnails
  QObject *homeContainer = nullptr;  // where toasts that outlive the space go
  // Tool-bar tags the view model does not answer (the service actions).
  std::function<bool(int tag)> extraTags;
  int nameReserve = SpaceViewRules::kNameReserve;
};

class SpaceScreen : public QWidget, public ISpaceView {
  Q_OBJECT

 public:
  SpaceScreen(std::unique_ptr<PrivateSpaceViewModel> viewModel, SpaceScreenServices services,
              QWidget *parent = nullptr);
  ~SpaceScreen() override;

  PrivateSpaceViewModel *viewModel() const { return m_viewModel.get(); }
  SpaceItemModel *itemModel() const { return m_model; }
  CustomTableView *tableView() const { return m_table; }
  SpaceGridView *gridView() const { return m_grid; }
  KitHeaderView *header() const { return m_header; }
  UpToolBarForPathView *toolbar() const { return m_toolbar; }
  PathBtnArrayView *pathBar() const { return m_pathBar; }
  QWidget *emptyView() const { return m_emptyView; }
  // The top strip's background and the list and grid's container (a space
  // that shows nothing while locked hides them).
  QWidget *topBgView() const { return m_topBg; }
  QWidget *contentStack() const;
  QPushButton *backButton() const { return m_backBtn; }
  QPushButton *forwardButton() const { return m_forwardBtn; }
  QPushButton *refreshButton() const { return m_refreshBtn; }
  // The display switches: list, grid, large grid.
  QPushButton *switchButton(SpaceViewRules::Display display) const;
  QCheckBox *gridHeaderCheckBox() const { return m_gridCheck; }
  // The grid's sort button and the popover it opened last (none when closed).
  QPushButton *sortButton() const { return m_sortButton; }
  SortOrderMenuController *sortPopover() const;
  SpaceThumbnails *thumbnails() const { return m_thumbnails; }
  bool isListShown() const;
  // The menu the last right click or option button opened (tests).
  QMenu *lastMenu() const { return m_lastMenu; }

  // ---- Top strip -----------------------------------------------------------
  static constexpr int kTopHeight = 107;
  static constexpr int kLowTopHeight = 57;  // without the path row
  static constexpr int kFirstSegmentTag = 1000;
  static constexpr int kSegmentWidth = 120;
  static constexpr int kSegmentUnderlineX = 42;  // under the first segment
  void setTopHeight(int height);
  int topHeight() const;
  QWidget *topCommonView() const { return m_topCommonView; }
  QWidget *topSharedView() const { return m_topSharedView; }
  // The row of back, forward and the path bar.
  QWidget *topPathBtnArrayView() const { return m_topPathBtnArrayView; }
  // The shared strip's segment buttons (theTag 1000, 1001, 1002), its underline
  // and its link buttons.
  QList<BaseButton *> sharedSegmentButtons() const;
  BaseButton *sendSharedSegmentBtn() const { return m_segments[0]; }
  QWidget *sharedSegmentBottomView() const { return m_segmentUnderline; }
  void setShareSegmentBottomOriginX(int x);
  int shareSegmentBottomOriginX() const;
  BorderButton *copyLinkBtn() const { return m_copyLinkBtn; }
  BorderButton *cancelLinkBtn() const { return m_cancelLinkBtn; }

  // ---- Display -------------------------------------------------------------
  void showTable() { chooseDisplay(SpaceViewRules::Display::List); }
  void showCollection() { chooseDisplay(SpaceViewRules::Display::Grid); }
  void showSmallCollection() { chooseDisplay(SpaceViewRules::Display::LargeGrid); }
  // Shows the list (forced) or what the display type says.
  void updateDisplayType(bool forceList);
  void layoutTableColumns();
  int gridItemSize() const;

  // ---- Actions -------------------------------------------------------------
  void refreshAction();
  void doBackAction();
  void doForwardAction();
  // The grid's select-all box: off clears the selection, on selects all.
  void doCollectHeaderCheckBox(bool checked);
  void headerClicked(int section);
  // Stores the sort key and re-reads the loaded pages (a header click and
  // the grid's sort popover both end here).
  void sortBy(const QString &key);
  // Opens the sort popover under the grid's sort button.
  void showSortPopover();
  void openRow(int row, bool clearFirst);
  // The menu for the current selection, or null; shown at globalPos unless
  // the screen is not visible.
  QMenu *popUpContextMenu(const QPoint &globalPos);
  // Asks for the next page when the row fifth from the end is in view.
  void checkNextPage();
  // Whether a double click in the list or the grid enters a folder or opens
  // a file (it does at first; the recycle bin's entries are not opened).
  void setOpensOnDoubleClick(bool opens) { m_opensOnDoubleClick = opens; }
  bool opensOnDoubleClick() const { return m_opensOnDoubleClick; }
  // The option column's header title and whether its cells hold the option
  // button (SpaceItemModel::setOptionColumn).
  void setOptionColumn(const QString &title, bool cellsShown);
  // Runs a tool-bar tag: the view model's, then the space's own.
  void performTag(int tag);

  // ---- ISpaceView ----------------------------------------------------------
  void startIndicator() override;
  void stopIndicator() override;
  void setPathBar(const QStringList &paths, int index) override;
  void setBackForward(bool backEnabled, bool forwardEnabled) override;
  void setEmptyVisible(bool visible) override;
  void reloadList() override;
  void rowsAppended(int first) override;
  void setToolbar(const ToolbarSpec &spec) override;
  void setHeaderChecked(bool checked) override;
  void showSelection(const QList<int> &rows, bool namesEditable) override;
  void setNameEditable(int row, bool editable) override;
  void showToast(const QString &text) override;
  void showHomeToast(const QString &text) override;
  void showSpinner() override;
  void hideSpinner() override;
  QObject *anchor() override { return this; }

 protected:
  // The shared strip's actions: nothing here.
  virtual void doSharedSegmentClicked(BaseButton *sender) { Q_UNUSED(sender); }
  virtual void tapCopyLinkBtn() {}
  virtual void tapCancelLinkBtn() {}

  void showEvent(QShowEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  // The list's and the grid's keys (see handleKey).
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  // Takes a key of the list or the grid while no name is being edited; true
  // when it was one of the screen's.
  bool handleKey(QAbstractItemView *view, int key);
  QWidget *buildTopStrip();
  QWidget *buildCommonStrip(QWidget *strip);
  QWidget *buildSharedStrip(QWidget *strip);
  QWidget *buildList();
  QWidget *buildGrid();
  void buildEmptyView();
  void chooseDisplay(SpaceViewRules::Display display);
  void refreshSwitchButtons();
  void placeIndicator();
  void viewSelectionChanged(const QList<int> &rows);
  void tickRow(int row);
  void untickRow(int row);
  void optionClicked(int row, const QPoint &viewPos);
  void renameCommitted(const QModelIndex &index, const QString &text);
  void closeEditorsExcept(const QList<int> &rows);

  std::unique_ptr<PrivateSpaceViewModel> m_viewModel;
  SpaceScreenServices m_services;
  int m_display = 0;  // the display type last applied
  InlineRename *m_rename = nullptr;
  SpaceThumbnails *m_thumbnails = nullptr;
  SpaceItemModel *m_model = nullptr;
  QWidget *m_topBg = nullptr;
  QWidget *m_topCommonView = nullptr;
  QWidget *m_topPathBtnArrayView = nullptr;
  QWidget *m_topSharedView = nullptr;
  BaseButton *m_segments[3] = {nullptr, nullptr, nullptr};
  QWidget *m_segmentUnderline = nullptr;
  BorderButton *m_copyLinkBtn = nullptr;
  BorderButton *m_cancelLinkBtn = nullptr;
  UpToolBarForPathView *m_toolbar = nullptr;
  PathBtnArrayView *m_pathBar = nullptr;
  QPushButton *m_backBtn = nullptr;
  QPushButton *m_forwardBtn = nullptr;
  QPushButton *m_refreshBtn = nullptr;
  QPushButton *m_switches[3] = {nullptr, nullptr, nullptr};
  QStackedWidget *m_stack = nullptr;
  CustomTableView *m_table = nullptr;
  KitHeaderView *m_header = nullptr;
  SpaceListDelegate *m_listDelegate = nullptr;
  QWidget *m_gridContainer = nullptr;
  SpaceGridView *m_grid = nullptr;
  SpaceGridDelegate *m_gridDelegate = nullptr;
  QCheckBox *m_gridCheck = nullptr;
  QPushButton *m_sortButton = nullptr;
  QPointer<QWidget> m_sortPopover;  // a SortOrderMenuController
  QWidget *m_emptyView = nullptr;
  FinSpinner *m_indicator = nullptr;
  QPointer<QMenu> m_lastMenu;
  bool m_syncing = false;
  bool m_opensOnDoubleClick = true;
};
