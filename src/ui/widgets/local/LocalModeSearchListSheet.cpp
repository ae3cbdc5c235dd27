/*
 * Shows the devices of a LAN search, switching between a page with a spinner and a page with the
 * list. The sheet keeps no search state of its own: refreshState() reads the page, text and button
 * state from the model, and rebuildRows() makes one cell per model row. A click on a cell's button
 * runs the block set by the sheet, which passes the row number to the model's choose(). Searching
 * again, cancelling and closing also go through the model.
 */
#include "ui/widgets/local/LocalModeSearchListSheet.h"

#include "ui/model/local/LocalModeSearchListViewModel.h"
#include "ui/widgets/FinSpinner.h"
#include "ui/widgets/kit/OutsideText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

const QString kAccentButton = QStringLiteral(
    "QPushButton { background: rgb(219,186,146); color: white; border: 0px; border-radius: 15px;"
    " padding: 0 14px; }"
    "QPushButton:pressed { background: rgb(209,171,126); }"
    "QPushButton:disabled { background: rgb(237,224,207); }");
const QString kPlainButton = QStringLiteral(
    "QPushButton { background: white; color: rgb(51,51,51); border: 1px solid rgb(229,229,229);"
    " border-radius: 15px; padding: 0 14px; }");

}  // namespace

LocalModeSearchListCell::LocalModeSearchListCell(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("LocalModeSearchListCell"));
  setFixedHeight(64);
  auto *row = new QHBoxLayout(this);
  // The left margin of 64 keeps the texts clear of the icon that paintEvent() draws between x = 18
  // and x = 50.
  row->setContentsMargins(64, 8, 16, 8);
  auto *texts = new QVBoxLayout;
  texts->setSpacing(2);
  // The device's name and address as it announced them.
  nameLabel = kit::outsideTextLabel(QString(), this);
  nameLabel->setObjectName(QStringLiteral("nameLabel"));
  nameLabel->setStyleSheet(QStringLiteral("color: rgb(51,51,51); font-size: 14px; font-weight: bold;"));
  detailLabel = kit::outsideTextLabel(QString(), this);
  detailLabel->setObjectName(QStringLiteral("detailLabel"));
  detailLabel->setStyleSheet(QStringLiteral("color: rgb(153,153,153); font-size: 12px;"));
  texts->addWidget(nameLabel);
  texts->addWidget(detailLabel);
  row->addLayout(texts, 1);
  selectBtn = new QPushButton(QStringLiteral("选择"), this);
  selectBtn->setObjectName(QStringLiteral("selectBtn"));
  selectBtn->setFixedSize(64, 30);
  selectBtn->setStyleSheet(kAccentButton);
  row->addWidget(selectBtn);
  // A cell that has been given no block ignores the click.
  connect(selectBtn, &QPushButton::clicked, this, [this] {
    if (m_tapSelect) m_tapSelect();
  });
}

void LocalModeSearchListCell::setContent(const QString &name, const QString &detail,
                                         const QString &iconName) {
  nameLabel->setText(name);
  detailLabel->setText(detail);
  m_iconName = iconName;
  kit::setOutsideToolTip(this, name);
  update();
}

// The coordinates rely on the fixed height of 64: the box runs from y = 14 to y = 50, which leaves
// 14 above and below. The lights start at y = 22 and y = 32, and the separator lies at y = 63.5,
// the middle of the last pixel row.
void LocalModeSearchListCell::paintEvent(QPaintEvent *) {
  // The device icon: a small storage box with two drive lights.
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(18, 14, 32, 36);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(219, 186, 146));
  p.drawRoundedRect(box, 5, 5);
  p.setBrush(Qt::white);
  for (int i = 0; i < 2; ++i) p.drawRoundedRect(QRectF(box.left() + 6, box.top() + 8 + i * 10, 20, 5), 2, 2);
  p.setPen(QColor(231, 231, 231));
  p.drawLine(QPointF(16, height() - 0.5), QPointF(width() - 16, height() - 0.5));
}

LocalModeSearchListSheet::LocalModeSearchListSheet(LocalModeSearchListViewModel *model, QWidget *parent)
    : QDialog(parent), m_model(model) {
  // The sheet takes over the model, so closing the sheet deletes both.
  m_model->setParent(this);
  setObjectName(QStringLiteral("LocalModeSearchListVC"));
  setWindowTitle(QStringLiteral("搜索局域网设备"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::WindowModal);
  setFixedSize(kWidth, kHeight);
  setStyleSheet(QStringLiteral("LocalModeSearchListSheet { background: white; }"));

  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 16, 0, 16);
  auto *title = new QLabel(QStringLiteral("局域网设备"), this);
  title->setAlignment(Qt::AlignCenter);
  title->setStyleSheet(QStringLiteral("color: rgb(51,51,51); font-size: 16px; font-weight: bold;"));
  layout->addWidget(title);

  m_stack = new QStackedWidget(this);
  searchView = new QWidget(m_stack);
  searchView->setObjectName(QStringLiteral("searchView"));
  auto *search = new QVBoxLayout(searchView);
  search->addStretch(1);
  progressView = new FinSpinner(QColor(153, 153, 153), searchView);
  progressView->setObjectName(QStringLiteral("progressView"));
  progressView->setFixedSize(32, 32);
  search->addWidget(progressView, 0, Qt::AlignHCenter);
  detailLabel = new QLabel(searchView);
  detailLabel->setObjectName(QStringLiteral("detailLabel"));
  detailLabel->setAlignment(Qt::AlignCenter);
  detailLabel->setStyleSheet(QStringLiteral("color: rgb(153,153,153); font-size: 13px;"));
  search->addWidget(detailLabel);
  search->addStretch(1);
  m_stack->addWidget(searchView);

  listView = new QScrollArea(m_stack);
  listView->setObjectName(QStringLiteral("listView"));
  listView->setFrameShape(QFrame::NoFrame);
  // The row container follows the width of the view, which is why the horizontal scroll bar can be
  // switched off.
  listView->setWidgetResizable(true);
  listView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto *rows = new QWidget(listView);
  rows->setObjectName(QStringLiteral("tableView"));
  rows->setStyleSheet(QStringLiteral("#tableView { background: white; }"));
  m_rows = new QVBoxLayout(rows);
  m_rows->setContentsMargins(0, 0, 0, 0);
  m_rows->setSpacing(0);
  // This stretch stays the last item and pushes the cells to the top when they do not fill the
  // view.
  m_rows->addStretch(1);
  listView->setWidget(rows);
  m_stack->addWidget(listView);
  // The stretch factor gives the pages all the height that the title and the buttons leave.
  layout->addWidget(m_stack, 1);

  auto *buttons = new QHBoxLayout;
  buttons->setContentsMargins(24, 0, 24, 0);
  cancelBtn = new QPushButton(QStringLiteral("取消"), this);
  cancelBtn->setObjectName(QStringLiteral("cancelBtn"));
  searchBtn = new QPushButton(QStringLiteral("重新搜索"), this);
  searchBtn->setObjectName(QStringLiteral("searchBtn"));
  // The login sheet, which opens this one as its child, has rules for the same object names
  // cancelBtn and searchBtn. A style sheet set on the button itself wins over inherited rules, so
  // these looks have to be set here and not on the dialog.
  cancelBtn->setStyleSheet(kPlainButton);
  searchBtn->setStyleSheet(kAccentButton);
  for (QPushButton *b : {cancelBtn, searchBtn}) {
    b->setFixedHeight(30);
    b->setMinimumWidth(100);
  }
  buttons->addWidget(cancelBtn);
  buttons->addStretch(1);
  buttons->addWidget(searchBtn);
  layout->addLayout(buttons);

  connect(searchBtn, &QPushButton::clicked, m_model, &LocalModeSearchListViewModel::searchDevice);
  connect(cancelBtn, &QPushButton::clicked, m_model, &LocalModeSearchListViewModel::cancel);
  connect(m_model, &LocalModeSearchListViewModel::stateChanged, this,
          &LocalModeSearchListSheet::refreshState);
  // The cells follow only a full reset of the model. A model that announced single insertions or
  // data changes instead would leave the old cells on screen.
  connect(m_model, &QAbstractItemModel::modelReset, this, &LocalModeSearchListSheet::rebuildRows);
  connect(m_model, &LocalModeSearchListViewModel::closeRequested, this, &QDialog::close);
  // Both are called once by hand because the model may already hold a state and rows from before
  // the connections were made.
  refreshState();
  rebuildRows();
}

// The spinner and the text sit on the search page, so they are out of sight while the list page is
// current, whatever the model reports. The button is disabled during a search, so it cannot start
// a second one on top of the first.
void LocalModeSearchListSheet::refreshState() {
  const bool list = m_model->view() == LocalModeSearchListViewModel::View::List;
  m_stack->setCurrentWidget(list ? static_cast<QWidget *>(listView) : searchView);
  kit::setOutsideText(detailLabel, m_model->detailText());
  progressView->setVisible(m_model->isSearching());
  if (m_model->isSearching())
    progressView->start();
  else
    progressView->stop();
  searchBtn->setEnabled(!m_model->isSearching());
}

void LocalModeSearchListSheet::rebuildRows() {
  // Deleting a widget also takes it out of its layout, so afterwards m_rows holds just the stretch
  // again. Clearing m_cells drops the pointers, which would otherwise be deleted a second time on
  // the next rebuild.
  qDeleteAll(m_cells);
  m_cells.clear();
  for (int row = 0; row < m_model->rowCount(); ++row) {
    const QModelIndex index = m_model->index(row);
    auto *cell = new LocalModeSearchListCell(listView->widget());
    cell->setContent(index.data(LocalModeSearchListViewModel::NameRole).toString(),
                     index.data(LocalModeSearchListViewModel::DetailRole).toString(),
                     index.data(LocalModeSearchListViewModel::IconRole).toString());
    // The captured row number stays right for as long as the cell lives, because a reset replaces
    // every cell.
    cell->setTapSelectBlock([this, row] { m_model->choose(row); });
    // Inserting at the row's own index keeps the cells in model order ahead of the stretch: with
    // three devices they take 0, 1 and 2 and the stretch moves to 3. addWidget() would put them
    // below it.
    m_rows->insertWidget(row, cell);
    m_cells.append(cell);
  }
}
