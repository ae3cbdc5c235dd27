/*
 * Draws the offline task list and turns clicks on its rows into calls on the view model.
 * OfflineTaskRowGeometry fixes where the parts of a row lie, and painting, hit testing and tool
 * tips take their rectangles from it, while the model's RowLook tells which parts a row has. The
 * delegate emits a signal for a button that was hit; the window sends operation and delete
 * straight to the view model and opens the detail dialog itself. openDetail() and detailClosed()
 * on the view model bracket the life of that dialog.
 */
#include "ui/widgets/offline/OfflineTaskListWindow.h"

#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/kit/KitViews.h"
#include "ui/widgets/kit/OutsideText.h"
#include "ui/widgets/kit/SegmentChooseView.h"
#include "ui/widgets/offline/OffineTaskDetailDialog.h"
#include "ui/widgets/space/SpaceDelegates.h"
#include "ui/widgets/transfers/TransferIcons.h"
#include "utils/FileUtils.h"

#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolTip>
#include <QVBoxLayout>

using OfflineTaskRules::Operation;

namespace {

const QSize kButton(24, 24);

// Puts a part at the given x, vertically centred in the row: 24 high in a row of 40 starts 8 below
// the top.
QRect centred(int x, const QRect &row, const QSize &size) {
  return QRect(QPoint(x, row.top() + (row.height() - size.height()) / 2), size);
}

}  // namespace

// The buttons are measured from the right edge and the other parts from the left, so a wider
// window only widens the gap between them. In a 760 by 40 row at (0, 0) the title covers x 44 to
// 223, the bar starts at 223 + 21 = 244 and covers y 10 to 15, and the description starts at y 18.
OfflineTaskRowGeometry OfflineTaskRowGeometry::of(const QRect &row) {
  OfflineTaskRowGeometry g;
  g.icon = centred(row.left() + 10, row, QSize(24, 24));
  g.title = QRect(row.left() + 44, row.top(), 180, row.height());
  g.bar = QRect(g.title.right() + 21, row.top() + 10, 120, 6);
  g.description = QRect(g.bar.left(), g.bar.bottom() + 3, 160, 16);
  // QRect::right() is the last pixel inside, hence the + 1. In a row 760 wide the buttons start at
  // 668, 692 and 716, so they touch without overlapping and a point hits one at most.
  g.detail = centred(row.right() + 1 - 92, row, kButton);
  g.operation = centred(row.right() + 1 - 68, row, kButton);
  g.remove = centred(row.right() + 1 - 44, row, kButton);
  return g;
}

// ---- OfflineTaskListCellDelegate ------------------------------------------------

OfflineTaskListCellDelegate::OfflineTaskListCellDelegate(OfflineTaskListModel *model, QObject *parent)
    : QStyledItemDelegate(parent), m_model(model) {}

QSize OfflineTaskListCellDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const {
  return QSize(option.rect.width(), OfflineTaskRowGeometry::kRowHeight);
}

void OfflineTaskListCellDelegate::paint(QPainter *p, const QStyleOptionViewItem &option,
                                        const QModelIndex &index) const {
  const int row = index.row();
  const OfflineTaskRules::RowLook look = m_model->look(row);
  const OfflineTaskRowGeometry g = OfflineTaskRowGeometry::of(option.rect);
  // The painter is shared with the cells drawn after this one, so the font, pen, brush and
  // antialiasing set here have to be undone by restore() at the end.
  p->save();
  p->fillRect(option.rect, row % 2 ? QColor(249, 249, 249) : Qt::white);
  p->drawPixmap(g.icon, SpacePaint::fileIcon(FileUtils::getFileIcon(look.title, look.title), g.icon.size()));

  p->setFont(kit::pixelFont(13));
  p->setPen(QColor(51, 51, 51));
  p->drawText(g.title, Qt::AlignVCenter | Qt::AlignLeft,
              p->fontMetrics().elidedText(look.title, Qt::ElideMiddle, g.title.width()));

  if (look.progressShown) {
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(QColor(210, 210, 210));
    p->setBrush(Qt::white);
    p->drawRoundedRect(QRectF(g.bar).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    // The cast cuts off the fraction: a progress of 0.5 fills 60 of the 120 pixels, and one below
    // 1/120 gives 0, for which no fill is drawn.
    const int filled = static_cast<int>(g.bar.width() * look.progress);
    if (filled > 0) {
      p->setPen(Qt::NoPen);
      p->setBrush(QColor(255, 180, 0));
      p->drawRoundedRect(QRectF(g.bar.left(), g.bar.top(), filled, g.bar.height()), 3, 3);
    }
  }
  p->setFont(kit::pixelFont(12));
  p->setPen(QColor(136, 136, 136));
  // Without a bar the description takes the full row height, which centres it in the row, and 200
  // pixels of width instead of 160.
  const QRect description =
      look.progressShown ? g.description : QRect(g.bar.left(), option.rect.top(), 200, option.rect.height());
  p->drawText(description, Qt::AlignVCenter | Qt::AlignLeft,
              p->fontMetrics().elidedText(look.description, Qt::ElideRight, description.width()));

  if (look.detailShown) p->drawPixmap(g.detail, TransferIcons::image(QStringLiteral("icon_detail"), kButton));
  if (look.operation != Operation::None)
    p->drawPixmap(g.operation,
                  TransferIcons::image(OfflineTaskRules::operationIcon(look.operation), kButton));
  if (look.deleteShown)
    p->drawPixmap(g.remove, TransferIcons::image(QStringLiteral("icon_circle_close"), kButton));
  p->restore();
}

// Finds the button under a left-button release. It tests the same RowLook flags as paint(), so a
// button that is not drawn cannot be hit, and it returns true only for a hit.
bool OfflineTaskListCellDelegate::editorEvent(QEvent *event, QAbstractItemModel *,
                                              const QStyleOptionViewItem &option, const QModelIndex &index) {
  if (event->type() != QEvent::MouseButtonRelease) return false;
  const auto *mouse = static_cast<QMouseEvent *>(event);
  if (mouse->button() != Qt::LeftButton) return false;
  const int row = index.row();
  const OfflineTaskRules::RowLook look = m_model->look(row);
  const OfflineTaskRowGeometry g = OfflineTaskRowGeometry::of(option.rect);
  const QPoint at = mouse->position().toPoint();
  if (look.detailShown && g.detail.contains(at)) {
    emit detailClicked(row);
    return true;
  }
  if (look.operation != Operation::None && g.operation.contains(at)) {
    // The signal carries true for Pause and false for any other operation the row shows.
    emit operationClicked(row, look.operation == Operation::Pause);
    return true;
  }
  if (look.deleteShown && g.remove.contains(at)) {
    emit deleteClicked(row);
    return true;
  }
  return false;
}

bool OfflineTaskListCellDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                                            const QStyleOptionViewItem &option, const QModelIndex &index) {
  const OfflineTaskRules::RowLook look = m_model->look(index.row());
  const OfflineTaskRowGeometry g = OfflineTaskRowGeometry::of(option.rect);
  // The tip gives the whole text of what may be elided: the title over the title, the description
  // anywhere else in the row.
  const QString tip = g.title.contains(event->pos()) ? look.title : look.description;
  QToolTip::showText(event->globalPos(), kit::outsideToolTip(tip), view);
  return true;
}

// ---- OfflineTaskListWindow ----------------------------------------------------------

OfflineTaskListWindow::OfflineTaskListWindow(const offline::OfflineServices &services,
                                             WindowRegistryCore *registry)
    : ShellWindow({QStringLiteral("OfflineTaskList"), QStringLiteral("离线下载任务"),
                   WindowSlot::OfflineTaskList, false, QSize(760, 520)},
                  registry),
      m_services(services),
      m_vm(new OfflineTaskListViewModel(services, this)) {
  m_vm->setAnchor(this);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto *header = new kit::TitledStrip(QStringLiteral("离线下载任务"), kit::TitledStrip::Close::Button, this);
  m_close = header->closeButton();
  layout->addWidget(header);

  m_segments = addSegmentRow(layout, this, 250);
  m_segments->setup(OfflineTaskListViewModel::kSegmentTitles[0], OfflineTaskListViewModel::kSegmentTitles[1]);

  m_list = makeTaskListView(m_vm->rows(), this);
  // A view does not take ownership of the delegate set on it, so the list is made its parent.
  m_cells = new OfflineTaskListCellDelegate(m_vm->rows(), m_list);
  m_list->setItemDelegate(m_cells);
  m_list->setMouseTracking(true);
  layout->addWidget(m_list, 1);

  connect(m_segments, &SegmentChooseView::segmentChooseViewSelectIndex, this,
          &OfflineTaskListWindow::chooseSegment);
  connect(m_close, &QPushButton::clicked, this, &OfflineTaskListWindow::closeBtnClicked);
  connect(m_cells, &OfflineTaskListCellDelegate::detailClicked, this, &OfflineTaskListWindow::openDetail);
  connect(m_cells, &OfflineTaskListCellDelegate::operationClicked, m_vm,
          &OfflineTaskListViewModel::operateOfflineTask);
  connect(m_cells, &OfflineTaskListCellDelegate::deleteClicked, m_vm,
          &OfflineTaskListViewModel::deleteOfflineTask);
  registerLoaded();
}

OfflineTaskListWindow::~OfflineTaskListWindow() = default;

RegisteredWindow *OfflineTaskListWindow::showRegistered(
    WindowRegistryCore &registry, const std::function<OfflineTaskListWindow *()> &make) {
  return registry.bringForward(WindowSlot::OfflineTaskList, [&make]() -> QObject * { return make(); });
}

void OfflineTaskListWindow::chooseSegment(int index) {
  m_segments->selectIndex = index;
  m_vm->chooseSegment(index);
}

void OfflineTaskListWindow::closeBtnClicked() {
  m_vm->close();
  closeWindow();
}

void OfflineTaskListWindow::openDetail(int row) {
  const std::optional<Aria2DownloadItem> element = m_vm->openDetail(row);
  if (!element) return;
  auto *dialog = new OffineTaskDetailDialog(m_services, *element, this);
  m_detail = dialog;
  // The dialog deletes itself once closed; m_detail is a QPointer and turns null with it, so
  // detail() cannot return a dangling pointer.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // This pointer turns null if the view model is destroyed first, and detailClosed() is then left
  // out.
  QPointer<OfflineTaskListViewModel> vm(m_vm);
  connect(dialog, &QDialog::finished, this, [vm] {
    if (vm) vm->detailClosed();
  });
  // open() returns at once, unlike exec(), so the end of the dialog is learnt through finished,
  // which comes after accept as well as reject.
  dialog->open();
}

// Runs at each show, also when the system restores a minimised window, so appear() has to bear
// repeated calls.
void OfflineTaskListWindow::showEvent(QShowEvent *event) {
  ShellWindow::showEvent(event);
  m_vm->appear();
}
