/*
 * Lays out the bound-device screen once, in the constructor, and after that only redraws what the
 * two models announce. The base content and the panels share one grid cell, so what the user sees
 * depends on visibility and stacking alone. Clicks go to the models or, for a change of account,
 * out through a signal. Answers come back as a card plan, a panel choice, new unbound rows or
 * changed check marks. Cells are placed at index times row height, so the cell lists have to stay
 * in step with the models' lists.
 */
#include "ui/widgets/devices/DeviceListScreen.h"

#include "ui/widgets/devices/BindedDeviceCell.h"
#include "ui/widgets/devices/UnboundDeviceCell.h"
#include "ui/widgets/kit/OutsideText.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The rounded gold-bordered buttons of the screen.
QPushButton *makeButton(const QString &name, const QString &title, QWidget *parent) {
  // The object name doubles as the key that button() searches for, so each name has to stay unique
  // on the screen. The radius of 19 is half the fixed height of 38, which gives fully round ends.
  auto *b = new QPushButton(title, parent);
  b->setObjectName(name);
  b->setFixedSize(110, 38);
  b->setCursor(Qt::PointingHandCursor);
  b->setStyleSheet(
      QStringLiteral("QPushButton { color: rgb(210,172,128); background: white;"
                     " border: 1px solid rgb(219,186,146); border-radius: 19px; }"));
  return b;
}

// The grey level fills %1 in its three places and the size fills %2, so 51 and 20 give "color:
// rgb(51,51,51); font-size: 20px;". Each arg() replaces the lowest-numbered marker left, so the
// order of the two calls matters.
QLabel *makeText(const QString &text, int pixelSize, int gray, QWidget *parent) {
  QLabel *label = kit::outsideTextLabel(text, parent);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setStyleSheet(QStringLiteral("color: rgb(%1,%1,%1); font-size: %2px;").arg(gray).arg(pixelSize));
  return label;
}

// A white panel laid over the screen's body.
QWidget *makePanel(const QString &name, QWidget *parent) {
  auto *panel = new QWidget(parent);
  panel->setObjectName(name);
  panel->setAutoFillBackground(true);
  QPalette pal = panel->palette();
  pal.setColor(QPalette::Window, Qt::white);
  panel->setPalette(pal);
  panel->hide();
  return panel;
}

// A centred row of buttons.
QHBoxLayout *buttonRow(std::initializer_list<QPushButton *> buttons) {
  auto *row = new QHBoxLayout;
  row->setSpacing(16);
  row->addStretch();
  for (QPushButton *b : buttons) row->addWidget(b);
  row->addStretch();
  return row;
}

}  // namespace

DeviceListScreen::DeviceListScreen(DeviceListViewModel *model, UnboundDeviceListViewModel *lan,
                                   QWidget *parent)
    : QWidget(parent), m_model(model), m_lan(lan) {
  setObjectName(QStringLiteral("DeviceListScreen"));
  resize(kWidth, kHeight);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);

  auto *header = new QWidget(this);
  header->setObjectName(QStringLiteral("headerView"));
  header->setStyleSheet(QStringLiteral("#headerView { background: rgb(231,231,231); }"));
  header->setAttribute(Qt::WA_StyledBackground);
  header->setFixedHeight(64);
  auto *headerRow = new QHBoxLayout(header);
  // The title lines up with the cards' content, 20 px in.
  headerRow->setContentsMargins(20, 0, 20, 0);
  headerRow->setSpacing(6);
  auto *title = new QLabel(QStringLiteral("我的设备"), header);
  title->setStyleSheet(QStringLiteral("color: rgb(51,51,51); font-size: 18px;"));
  headerRow->addWidget(title);
  headerRow->addStretch();
  if (m_lan) {
    QPushButton *scan = makeButton(QStringLiteral("scanDeviceBtn"), QStringLiteral("添加设备"), header);
    headerRow->addWidget(scan);
    connect(scan, &QPushButton::clicked, m_lan, &UnboundDeviceListViewModel::refresh);
  }
  m_changeAccount = makeButton(QStringLiteral("changeAccountBindBtn"), QStringLiteral("切换账号"), header);
  m_refresh = makeButton(QStringLiteral("refreshBindBtn"), QStringLiteral("刷新"), header);
  headerRow->addWidget(m_changeAccount);
  headerRow->addWidget(m_refresh);

  // The panels lie over the base content in one grid cell; at most one shows.
  auto *body = new QWidget(this);
  auto *stack = new QGridLayout(body);
  stack->setContentsMargins(0, 0, 0, 0);
  // buildBase() reads m_lan to pick its hint text, so that member has to be set by now. The widget
  // comes back without a parent and is handed to the body right after.
  m_base = buildBase();
  m_base->setParent(body);
  stack->addWidget(m_base, 0, 0);

  m_boundPanel = makePanel(QStringLiteral("bindedDeviceView"), body);
  auto *panelLayout = new QVBoxLayout(m_boundPanel);
  panelLayout->setContentsMargins(0, 0, 0, 0);
  m_table = new QScrollArea(m_boundPanel);
  m_table->setObjectName(QStringLiteral("bindedDeviceTable"));
  m_table->setFrameShape(QFrame::NoFrame);
  m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_table->setWidgetResizable(false);
  panelLayout->addWidget(m_table);
  m_content = new QWidget;
  m_content->setObjectName(QStringLiteral("contentView"));
  m_table->setWidget(m_content);
  stack->addWidget(m_boundPanel, 0, 0);
  if (m_lan) buildLanPanels(body);

  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(header);
  column->addWidget(body, 1);

  m_model->setTable(m_table);
  // Shown again on appearing, the bound panel lies over whatever scan panel
  // the window had when it last closed.
  connect(m_model, &DeviceListViewModel::boundPanelShown, m_boundPanel, [this] {
    m_boundPanel->show();
    // show() alone would leave the bound panel beneath a LAN panel that is still visible, because
    // those are created after it and so stack above it.
    m_boundPanel->raise();
  });
  connect(m_model, &DeviceListViewModel::cardsChanged, this, &DeviceListScreen::applyPlan);
  connect(m_refresh, &QPushButton::clicked, m_model, &DeviceListViewModel::reloadList);
  connect(m_changeAccount, &QPushButton::clicked, this, &DeviceListScreen::changeAccountRequested);
}

// What shows while no panel does: the account has no bound device yet.
QWidget *DeviceListScreen::buildBase() {
  auto *base = new QWidget;
  base->setObjectName(QStringLiteral("baseView"));
  auto *layout = new QVBoxLayout(base);
  layout->setContentsMargins(40, 0, 40, 40);
  layout->addStretch(2);
  layout->addWidget(makeText(QStringLiteral("当前账号还没有绑定设备"), 20, 51, base));
  layout->addSpacing(12);
  layout->addWidget(makeText(m_lan ? QStringLiteral("请将设备接入电脑所在的局域网，点击“添加设备”查找并绑定")
                                   : QStringLiteral("请在手机APP上绑定设备后点击“开始使用”"),
                             14, 153, base));
  layout->addSpacing(32);
  QPushButton *begin = makeButton(QStringLiteral("beginUseBtn"), QStringLiteral("开始使用"), base);
  QPushButton *change = makeButton(QStringLiteral("changeAccountBtn"), QStringLiteral("切换账号"), base);
  layout->addLayout(buttonRow({begin, change}));
  layout->addStretch(3);
  // "开始使用" looks for bound devices again; the list shows where they go.
  connect(begin, &QPushButton::clicked, this, [this] {
    m_boundPanel->show();
    m_model->fetchBindedDevices();
  });
  connect(change, &QPushButton::clicked, this, &DeviceListScreen::changeAccountRequested);
  return base;
}

// Runs only with a LAN model and needs a body whose layout is already the constructor's
// QGridLayout, since the cast below is unchecked. The model's signals are connected last, so
// showPanel() can rely on the three panels made here being non-null.
void DeviceListScreen::buildLanPanels(QWidget *body) {
  auto *stack = static_cast<QGridLayout *>(body->layout());

  // Scanning: the overlay sits in the middle of the panel.
  m_scanning = makePanel(QStringLiteral("refreshUnbindedDeviceView"), body);
  auto *scanLayout = new QVBoxLayout(m_scanning);
  scanLayout->setContentsMargins(20, 16, 20, 40);
  scanLayout->addWidget(
      makeText(QStringLiteral("正在查找与电脑处于同一局域网、尚未绑定的设备"), 14, 153, m_scanning));
  scanLayout->addStretch();
  QPushButton *back = makeButton(QStringLiteral("returnBackBtn"), QStringLiteral("返回"), m_scanning);
  scanLayout->addLayout(buttonRow({back}));
  // Back differs here from the other two panels: it stops the scan in progress, whereas theirs
  // call returnBack().
  connect(back, &QPushButton::clicked, m_lan, &UnboundDeviceListViewModel::stopRefresh);

  // The unbound list with its buttons.
  m_unbound = makePanel(QStringLiteral("unbindedDeviceView"), body);
  auto *listLayout = new QVBoxLayout(m_unbound);
  listLayout->setContentsMargins(0, 16, 0, 24);
  listLayout->addWidget(
      makeText(QStringLiteral("发现以下可绑定的设备，请选择一台绑定到当前账号"), 14, 153, m_unbound));
  m_unboundTable = new QScrollArea(m_unbound);
  m_unboundTable->setObjectName(QStringLiteral("unbindedDeviceTable"));
  m_unboundTable->setFrameShape(QFrame::NoFrame);
  m_unboundTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_unboundTable->setWidgetResizable(false);
  listLayout->addWidget(m_unboundTable, 1);
  QPushButton *back2 = makeButton(QStringLiteral("returnBack02Btn"), QStringLiteral("返回"), m_unbound);
  QPushButton *again = makeButton(QStringLiteral("refreshNoBindBtn"), QStringLiteral("重新扫描"), m_unbound);
  QPushButton *bind = makeButton(QStringLiteral("bindDeviceBtn"), QStringLiteral("绑定"), m_unbound);
  listLayout->addLayout(buttonRow({back2, again, bind}));
  connect(back2, &QPushButton::clicked, m_lan, &UnboundDeviceListViewModel::returnBack);
  connect(again, &QPushButton::clicked, m_lan, &UnboundDeviceListViewModel::refresh);
  connect(bind, &QPushButton::clicked, m_lan, &UnboundDeviceListViewModel::bindChecked);

  // Nothing found.
  m_nothingFound = makePanel(QStringLiteral("undiscovedView"), body);
  auto *noneLayout = new QVBoxLayout(m_nothingFound);
  noneLayout->setContentsMargins(40, 0, 40, 40);
  noneLayout->addStretch(2);
  noneLayout->addWidget(makeText(QStringLiteral("未发现可绑定的设备"), 20, 51, m_nothingFound));
  noneLayout->addSpacing(12);
  noneLayout->addWidget(
      makeText(QStringLiteral("请确认设备已开机，并与电脑处于同一局域网"), 14, 153, m_nothingFound));
  noneLayout->addSpacing(32);
  QPushButton *back3 = makeButton(QStringLiteral("returnBack03Btn"), QStringLiteral("返回"), m_nothingFound);
  QPushButton *rescan =
      makeButton(QStringLiteral("rescanDeviceBtn"), QStringLiteral("重新扫描"), m_nothingFound);
  noneLayout->addLayout(buttonRow({back3, rescan}));
  noneLayout->addStretch(3);
  connect(back3, &QPushButton::clicked, m_lan, &UnboundDeviceListViewModel::returnBack);
  connect(rescan, &QPushButton::clicked, m_lan, &UnboundDeviceListViewModel::refresh);

  for (QWidget *panel : {m_scanning, m_unbound, m_nothingFound}) stack->addWidget(panel, 0, 0);
  m_lan->setContainers(m_scanning, this, this);
  connect(m_lan, &UnboundDeviceListViewModel::panelChanged, this, &DeviceListScreen::showPanel);
  connect(m_lan, &UnboundDeviceListViewModel::rowsChanged, this, &DeviceListScreen::rebuildUnboundList);
  connect(m_lan, &UnboundDeviceListViewModel::checkChanged, this, &DeviceListScreen::applyChecks);
}

// Searches the whole widget tree below the screen, so header, base and panel buttons are all
// found. The result is null for an unknown name, and for the LAN buttons when there is no LAN
// model.
QPushButton *DeviceListScreen::button(const QString &name) const {
  return findChild<QPushButton *>(name);
}

// Each panel is compared with the requested one, so showing one hides the other three in the same
// pass. A value that matches none of them hides all four and uncovers the base content.
void DeviceListScreen::showPanel(DevicePanel panel) {
  m_boundPanel->setVisible(panel == DevicePanel::Bound);
  m_scanning->setVisible(panel == DevicePanel::Scanning);
  m_unbound->setVisible(panel == DevicePanel::Unbound);
  m_nothingFound->setVisible(panel == DevicePanel::NothingFound);
}

void DeviceListScreen::rebuildUnboundList() {
  // A new document view replaces the previous list with its rows.
  auto *document = new QWidget;
  document->setObjectName(QStringLiteral("unbindedDocument"));
  const QList<UnboundDeviceRow> &rows = m_lan->rows();
  // At the default width of 500 this gives 480, the fixed width of a cell. The height is one row
  // per device, so an empty result yields a document of height zero.
  document->resize(int(std::floor(width() - 20.0)), UnboundDeviceCell::kHeight * int(rows.size()));
  m_unboundCells.clear();
  for (int i = 0; i < rows.size(); ++i) {
    auto *cell = new UnboundDeviceCell(i, rows.at(i), document);
    cell->move(0, UnboundDeviceCell::kHeight * i);
    connect(cell, &UnboundDeviceCell::checkClicked, m_lan, &UnboundDeviceListViewModel::selectRow);
    m_unboundCells.append(cell);
  }
  // takeWidget() gives up ownership of the old document, and deleting it removes its cells too. On
  // the first call it returns null, and deleting null does nothing.
  delete m_unboundTable->takeWidget();
  m_unboundTable->setWidget(document);
}

void DeviceListScreen::applyChecks() {
  const QList<UnboundDeviceRow> &rows = m_lan->rows();
  // Stops at the shorter list, so a check signal that comes while cells and rows differ in number
  // can't index past either. With 3 cells and 2 rows, only 0 and 1 are touched.
  for (int i = 0; i < m_unboundCells.size() && i < rows.size(); ++i)
    if (m_unboundCells[i]) m_unboundCells[i]->setChecked(rows.at(i).checked);
}

// Carries out the model's plan in a fixed order: drop the old cards if asked, size the document,
// then rebuild the listed cards. Clearing has to come first, since the loop chooses between
// replacing and appending by the length of m_cells. Cards not listed keep their widgets.
void DeviceListScreen::applyPlan(const CardPlan &plan) {
  if (plan.removedAll) {
    for (const QPointer<BindedDeviceCell> &cell : std::as_const(m_cells)) delete cell.data();
    m_cells.clear();
  }
  m_content->resize(width() - 20, plan.contentHeight);
  const QList<DeviceCard> &cards = m_model->cards();
  // An index inside m_cells replaces that card; one at or past the end is appended. New indexes
  // must therefore come in ascending order without gaps for entry i to stay card i: with two cells
  // present, 1, 2, 3 replaces one card and appends two.
  for (int i : plan.rebuilt) {
    if (i < m_cells.size()) delete m_cells[i].data();
    auto *cell = new BindedDeviceCell(cards.at(i), m_content);
    cell->move(0, DeviceListViewModel::kCardHeight * i);
    // The content may already be on screen, and a child added to a visible parent stays hidden
    // until it is shown.
    cell->show();
    connect(cell, &BindedDeviceCell::clicked, m_model, &DeviceListViewModel::clickCard);
    if (i < m_cells.size())
      m_cells[i] = cell;
    else
      m_cells.append(cell);
  }
  if (plan.resetDocument) m_table->widget()->update();
  if (plan.loadingDone) {
    // The loading overlay was asked to hide when the list arrived, but its
    // fade would still lie over the cards just drawn: it goes at once.
    for (QWidget *holder :
         m_table->findChildren<QWidget *>(QStringLiteral("hudHolder"), Qt::FindDirectChildrenOnly))
      holder->hide();
  }
}
