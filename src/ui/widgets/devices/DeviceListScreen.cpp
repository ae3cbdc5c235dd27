#include "ui/widgets/devices/DeviceListScreen.h"

#include "ui/widgets/devices/BindedDeviceCell.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The rounded gold-bordered buttons of the screen.
QPushButton *makeButton(const QString &title, QWidget *parent) {
  auto *b = new QPushButton(title, parent);
  b->setFixedSize(110, 38);
  b->setCursor(Qt::PointingHandCursor);
  b->setStyleSheet(
      QStringLiteral("QPushButton { color: rgb(210,172,128); background: white;"
                     " border: 1px solid rgb(219,186,146); border-radius: 19px; }"));
  return b;
}

}  // namespace

DeviceListScreen::DeviceListScreen(DeviceListViewModel *model, QWidget *parent)
    : QWidget(parent), m_model(model) {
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
  auto *title = new QLabel(QStringLiteral("我的设备"), header);
  title->setStyleSheet(QStringLiteral("color: rgb(51,51,51); font-size: 18px;"));
  m_changeAccount = makeButton(QStringLiteral("切换账号"), header);
  m_refresh = makeButton(QStringLiteral("刷新"), header);
  headerRow->addWidget(title);
  headerRow->addStretch();
  headerRow->addWidget(m_changeAccount);
  headerRow->addWidget(m_refresh);

  m_boundPanel = new QWidget(this);
  m_boundPanel->setObjectName(QStringLiteral("bindedDeviceView"));
  m_boundPanel->hide();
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

  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(header);
  column->addWidget(m_boundPanel, 1);

  m_model->setTable(m_table);
  connect(m_model, &DeviceListViewModel::boundPanelShown, m_boundPanel, &QWidget::show);
  connect(m_model, &DeviceListViewModel::cardsChanged, this, &DeviceListScreen::applyPlan);
  connect(m_refresh, &QPushButton::clicked, m_model, &DeviceListViewModel::reloadList);
  connect(m_changeAccount, &QPushButton::clicked, this, &DeviceListScreen::changeAccountRequested);
}

void DeviceListScreen::applyPlan(const CardPlan &plan) {
  if (plan.removedAll) {
    for (const QPointer<BindedDeviceCell> &cell : std::as_const(m_cells)) delete cell.data();
    m_cells.clear();
  }
  m_content->resize(width() - 20, plan.contentHeight);
  const QList<DeviceCard> &cards = m_model->cards();
  for (int i : plan.rebuilt) {
    if (i < m_cells.size()) delete m_cells[i].data();
    auto *cell = new BindedDeviceCell(cards.at(i), m_content);
    cell->move(0, DeviceListViewModel::kCardHeight * i);
    cell->show();
    connect(cell, &BindedDeviceCell::clicked, m_model, &DeviceListViewModel::clickCard);
    if (i < m_cells.size())
      m_cells[i] = cell;
    else
      m_cells.append(cell);
  }
  if (plan.resetDocument) m_table->widget()->update();
}
