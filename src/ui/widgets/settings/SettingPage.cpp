/*
 * Lays out a settings page from top to bottom: title, grey line, scrolling table and, if asked
 * for, a footer. Subclasses hand over records, which become widgets through their rowFor, or
 * ready-made widgets; both ways clear the old rows first and then append through addRow.
 * m_rowViews lists the current rows in display order and also supplies the next insert position.
 */
#include "ui/widgets/settings/SettingPage.h"

#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/kit/OutsideText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

SettingPage::SettingPage(const QString &title, QWidget *parent) : QWidget(parent) {
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::white);
  setPalette(palette);
  auto *layout = m_layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  m_title = kit::outsideTextLabel(title, this);
  m_title->setObjectName(QStringLiteral("titleLabel"));
  m_title->setFont(kit::pixelFont(18, QFont::DemiBold));
  m_title->setStyleSheet(QStringLiteral("color: rgb(51,51,51);"));
  auto *head = new QHBoxLayout;
  head->setContentsMargins(24, 18, 24, 14);
  head->addWidget(m_title);
  layout->addLayout(head);
  m_line = new kit::FillView(this);
  m_line->setObjectName(QStringLiteral("lineView"));
  m_line->setFixedHeight(1);
  m_line->setFill(QColor(229, 229, 229));
  layout->addWidget(m_line);
  auto *scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  m_table = new QWidget(scroll);
  m_table->setObjectName(QStringLiteral("tableView"));
  m_table->setAutoFillBackground(true);
  m_table->setPalette(palette);
  m_tableLayout = new QVBoxLayout(m_table);
  m_tableLayout->setContentsMargins(0, 4, 0, 0);
  m_tableLayout->setSpacing(0);
  // This stretch stays behind the rows and takes up spare height, so a short table keeps its rows
  // at the top.
  m_tableLayout->addStretch(1);
  scroll->setWidget(m_table);
  layout->addWidget(scroll, 1);
}

void SettingPage::setRows(const QList<SettingListModel> &records) {
  clearRows();
  for (const SettingListModel &record : records) {
    if (QWidget *row = rowFor(record)) addRow(row);
  }
}

// Pass fresh widgets: the current rows are scheduled for deletion first, so one of them handed in
// again would still be destroyed.
void SettingPage::setRowViews(const QList<QWidget *> &rows) {
  clearRows();
  for (QWidget *row : rows) addRow(row);
}

void SettingPage::clearRows() {
  // A row may be the sender of the action that rebuilt the table.
  for (QWidget *row : std::as_const(m_rowViews)) {
    // Deletion waits for the event loop, so the row is hidden at once to keep it from showing
    // beside its replacement.
    row->hide();
    row->deleteLater();
  }
  m_rowViews.clear();
}

void SettingPage::addRow(QWidget *row) {
  row->setParent(m_table);
  // The index counts current rows only: the third row goes in at 2, ahead of the stretch and of
  // old rows still awaiting deletion.
  m_tableLayout->insertWidget(static_cast<int>(m_rowViews.size()), row);
  // Needed because setParent hides the widget it moves.
  row->show();
  m_rowViews << row;
}

// Each call appends another line and layout, so a page should call it once. The layout passes to
// the page's ownership.
void SettingPage::setFooter(QLayout *footer) {
  auto *line = new kit::FillView(this);
  line->setObjectName(QStringLiteral("footLineView"));
  line->setFixedHeight(1);
  line->setFill(QColor(229, 229, 229));
  m_layout->addWidget(line);
  m_layout->addLayout(footer);
}

QWidget *SettingPage::rowFor(const SettingListModel &) {
  return nullptr;
}
