/*
 * Lays out, paints and drives the two Baidu task lists with one shared window class and one
 * delegate. Each window makes its view model first, wraps that model's rows together with a look
 * function, and hands the result to build() with the hooks for appear, stop and segment choice.
 * The delegate asks the rows model for a row's look both when it paints and when a click arrives,
 * and takes positions from the same geometry function, so what is drawn and what reacts agree. Its
 * signals lead back to the view model.
 */
#include "ui/widgets/baidu/BaiduTaskListWindows.h"

#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/kit/KitViews.h"
#include "ui/widgets/kit/OutsideText.h"
#include "ui/widgets/kit/SegmentChooseView.h"
#include "ui/widgets/space/SpaceDelegates.h"
#include "ui/widgets/transfers/TransferIcons.h"

#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QSize kButton(24, 24);
const QString kTitle = QStringLiteral("百度任务列表");

QRect centred(int x, const QRect &row, const QSize &size) {
  // For a 40-point row and a 24-point picture, (40 - 24) / 2 leaves 8 points above and below; x is
  // taken as it stands.
  return QRect(QPoint(x, row.top() + (row.height() - size.height()) / 2), size);
}

}  // namespace

BaiduTaskRowGeometry BaiduTaskRowGeometry::of(const QRect &row) {
  // QRect::right() and bottom() name the last point inside, one less than left + width or top +
  // height, hence each + 1 below. In a 760 x 40 row at the origin the title covers x 44..250 and
  // the bar starts at x 271, y 6.
  BaiduTaskRowGeometry g;
  g.icon = centred(row.left() + 10, row, QSize(24, 24));
  g.title = QRect(row.left() + 44, row.top(), 207, row.height());
  // The bar's lower edge lies 28 points above the row's foot; the state 8 below it.
  g.bar = QRect(g.title.right() + 1 + 20, row.bottom() + 1 - 28 - 6, 120, 6);
  g.state = QRect(g.bar.left(), g.bar.bottom() + 1 + 4, 180, 16);
  g.centredState = QRect(g.bar.left(), row.top(), 180, row.height());
  g.remove = centred(row.right() + 1 - 20 - kButton.width(), row, kButton);
  // Both buttons are measured from the right edge: in a 760-point row at x 0 this one covers x
  // 692..715 and the delete button 716..739, so they touch without sharing a point.
  g.operation = centred(row.right() + 1 - 44 - kButton.width(), row, kButton);
  return g;
}

// ---- BaiduDirctoryTaskListCellView ------------------------------------------------------

BaiduDirctoryTaskListCellView::BaiduDirctoryTaskListCellView(BaiduTaskRowsModel *rows, QObject *parent)
    : QStyledItemDelegate(parent), m_rows(rows) {}

QSize BaiduDirctoryTaskListCellView::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const {
  return QSize(option.rect.width(), BaiduTaskRowGeometry::kRowHeight);
}

void BaiduDirctoryTaskListCellView::paint(QPainter *p, const QStyleOptionViewItem &option,
                                          const QModelIndex &index) const {
  const BaiduTaskCellLook look = m_rows->look(index.row());
  const QString name = index.data().toString();
  const BaiduTaskRowGeometry g = BaiduTaskRowGeometry::of(option.rect);
  // The view paints its rows with a shared painter, so font, pen, brush and antialiasing are put
  // back by restore() at the end.
  p->save();
  p->fillRect(option.rect, Qt::white);
  p->setPen(QColor(242, 242, 242));
  p->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
  p->drawPixmap(g.icon, SpacePaint::fileIcon(look.icon, g.icon.size()));

  p->setFont(kit::pixelFont(12));
  p->setPen(QColor(39, 28, 12));
  p->drawText(g.title, Qt::AlignVCenter | Qt::AlignLeft,
              p->fontMetrics().elidedText(name, Qt::ElideRight, g.title.width()));

  if (look.showBar) {
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(QColor(242, 242, 242));
    p->setBrush(QColor(250, 250, 250));
    // A one-point outline is centred on its path; moving the path in by half a point keeps the
    // outline inside the bar.
    p->drawRoundedRect(QRectF(g.bar).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    // progress is a fraction of the bar's width: 0.25 fills 30 of 120 points, and a share below
    // one point is cut to 0 and draws nothing.
    const int filled = static_cast<int>(g.bar.width() * look.progress);
    if (filled > 0) {
      p->setPen(Qt::NoPen);
      p->setBrush(QColor(219, 186, 146));
      p->drawRoundedRect(QRectF(g.bar.left(), g.bar.top(), filled, g.bar.height()), 3, 3);
    }
  }
  if (look.state) {
    p->setPen(QColor(178, 178, 178));
    const QRect state = look.showBar ? g.state : g.centredState;
    p->drawText(state, Qt::AlignVCenter | Qt::AlignLeft,
                p->fontMetrics().elidedText(*look.state, Qt::ElideRight, state.width()));
  }
  // A button whose image the look leaves unchanged keeps the pause image it is made with.
  if (look.showButton)
    p->drawPixmap(g.operation,
                  TransferIcons::image(look.buttonImage.value_or(QStringLiteral("icon_pause")), kButton));
  p->drawPixmap(g.remove, TransferIcons::image(QStringLiteral("icon_circle_close"), kButton));
  p->restore();
}

bool BaiduDirctoryTaskListCellView::editorEvent(QEvent *event, QAbstractItemModel *,
                                                const QStyleOptionViewItem &option,
                                                const QModelIndex &index) {
  // Buttons react on release; returning false leaves other events to the view, and true marks the
  // event as used.
  if (event->type() != QEvent::MouseButtonRelease) return false;
  const auto *mouse = static_cast<QMouseEvent *>(event);
  if (mouse->button() != Qt::LeftButton) return false;
  const int row = index.row();
  const BaiduTaskCellLook look = m_rows->look(row);
  const BaiduTaskRowGeometry g = BaiduTaskRowGeometry::of(option.rect);
  const QPoint at = mouse->position().toPoint();
  // A hidden operation button takes no click, although its place in the row stays reserved.
  if (look.showButton && g.operation.contains(at)) {
    emit operateRecord(row, look.tag);
    return true;
  }
  if (g.remove.contains(at)) {
    emit deleteRecord(row);
    return true;
  }
  return false;
}

// ---- BaiduTaskWindow ---------------------------------------------------------------------

BaiduTaskWindow::BaiduTaskWindow(const QString &autosaveName, WindowSlot slot, WindowRegistryCore *registry)
    : ShellWindow({autosaveName, kTitle, slot, false, kSize}, registry) {}

// Called from a subclass constructor once its view model and rows exist, as the base constructor
// runs before them; cells() and list() are null until then.
void BaiduTaskWindow::build(const SegmentRow &segments, BaiduTaskRowsModel *rows, Hooks hooks) {
  m_hooks = std::move(hooks);
  m_rows = rows;
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto *header = new kit::TitledStrip(kTitle, kit::TitledStrip::Close::Button, this);
  m_close = header->closeButton();
  layout->addWidget(header);

  const QStringList &titles = segments.titles;
  m_segments = addSegmentRow(layout, this, segments.width, segments.leftMargin);
  m_segments->setup(titles.value(0), titles.value(1),
                    titles.size() > 2 ? std::optional(titles.at(2)) : std::nullopt, std::nullopt,
                    segments.selected);

  m_list = makeTaskListView(rows, this);
  kit::showItemToolTipsAsText(m_list);
  // setItemDelegate does not take ownership, so the list is made the delegate's parent.
  m_cells = new BaiduDirctoryTaskListCellView(rows, m_list);
  m_list->setItemDelegate(m_cells);
  layout->addWidget(m_list, 1);

  connect(m_segments, &SegmentChooseView::segmentChooseViewSelectIndex, this,
          &BaiduTaskWindow::chooseSegment);
  connect(m_close, &QPushButton::clicked, this, &BaiduTaskWindow::closeBtnClicked);
  registerLoaded();
}

void BaiduTaskWindow::chooseSegment(int index) {
  // Brings the segment view in line when the call comes from code and not from a click.
  m_segments->selectIndex = index;
  if (m_hooks.choose) m_hooks.choose(index);
}

void BaiduTaskWindow::closeBtnClicked() {
  // hideEvent runs the same hook, so one closing can call stop twice; the hook must bear that.
  if (m_hooks.stop) m_hooks.stop();
  closeWindow();
}

void BaiduTaskWindow::showEvent(QShowEvent *event) {
  ShellWindow::showEvent(event);
  if (m_hooks.appear) m_hooks.appear();
}

void BaiduTaskWindow::hideEvent(QHideEvent *event) {
  ShellWindow::hideEvent(event);
  if (m_hooks.stop) m_hooks.stop();
}

// ---- The two lists ------------------------------------------------------------------------

BaiduDirectoryTaskListWindow::BaiduDirectoryTaskListWindow(BaiduTaskListServices services,
                                                           WindowRegistryCore *registry)
    : BaiduTaskWindow(QStringLiteral("BaiduDirectoryTaskList"), WindowSlot::BaiduDirectoryTaskList, registry),
      m_vm(new BaiduDirectoryTaskListViewModel(services, this)) {
  BaiduDirectoryTaskListViewModel *vm = m_vm;
  // The explicit return type keeps the row lambda handing out a reference; without it each call
  // would copy the list.
  auto *rows = BaiduTaskRowsModel::over(
      vm, &BaiduDirectoryTaskListViewModel::rowsChanged,
      [vm]() -> const QList<BaiduTaskInfo> & { return vm->rows(); },
      [vm](const BaiduTaskInfo &task) { return BaiduTaskCells::look(task, vm->isRunningType()); });
  constexpr int kTabsWidth = 310;
  // The left margin is (760 - 310) / 3 = 150, which leaves 300 points on the right.
  build({BaiduDirectoryTaskListViewModel::kTabTitles, static_cast<int>(vm->tab()), kTabsWidth,
         (kSize.width() - kTabsWidth) / 3},
        rows, {[vm] { vm->appear(); }, [vm] { vm->stop(); }, [vm](int index) { vm->chooseTab(index); }});
  connect(cells(), &BaiduDirctoryTaskListCellView::operateRecord, vm,
          &BaiduDirectoryTaskListViewModel::operateRow);
  connect(cells(), &BaiduDirctoryTaskListCellView::deleteRecord, this,
          [this](int row) { m_vm->deleteRow(row, this); });
}

BaiduDirectoryTaskListWindow::~BaiduDirectoryTaskListWindow() = default;

RegisteredWindow *BaiduDirectoryTaskListWindow::showRegistered(
    WindowRegistryCore &registry, const std::function<BaiduDirectoryTaskListWindow *()> &make) {
  return registry.bringForward(WindowSlot::BaiduDirectoryTaskList, [&make]() -> QObject * { return make(); });
}

BaiduTaskListWindow::BaiduTaskListWindow(BaiduTaskListServices services, ISessionFacts *facts,
                                         WindowRegistryCore *registry)
    : BaiduTaskWindow(QStringLiteral("BaiduTaskList"), WindowSlot::BaiduTaskList, registry),
      m_vm(new BaiduTaskListViewModel(services, facts, this)) {
  BaiduTaskListViewModel *vm = m_vm;
  auto *rows = BaiduTaskRowsModel::over(
      vm, &BaiduTaskListViewModel::rowsChanged, [vm]() -> const QList<BaiduTaskInfo> & { return vm->rows(); },
      [vm](const BaiduTaskInfo &task) { return BaiduTaskCells::cloudLook(task, vm->isRunningType()); });
  // Width and margin keep their defaults, 250 and none; the running list is segment 0 and the
  // finished one segment 1.
  build({BaiduTaskListViewModel::kSegmentTitles, vm->isRunningType() ? 0 : 1}, rows,
        {[vm] { vm->appear(); }, [vm] { vm->stop(); }, [vm](int index) { vm->chooseSegment(index); }});
  // This model takes a yes or no for pause, so the resume and retry tags both arrive as false.
  connect(cells(), &BaiduDirctoryTaskListCellView::operateRecord, vm,
          [vm](int row, int tag) { vm->operateRow(row, tag == BaiduTaskCells::kPauseTag); });
  connect(cells(), &BaiduDirctoryTaskListCellView::deleteRecord, this,
          [this](int row) { m_vm->deleteRow(row, this); });
}

BaiduTaskListWindow::~BaiduTaskListWindow() = default;

RegisteredWindow *BaiduTaskListWindow::showRegistered(WindowRegistryCore &registry,
                                                      const std::function<BaiduTaskListWindow *()> &make) {
  return registry.bringForward(WindowSlot::BaiduTaskList, [&make]() -> QObject * { return make(); });
}
