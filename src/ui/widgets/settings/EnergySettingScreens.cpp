/*
 * Builds the energy page's rows and wires them to their view models. For drawing, rebuild turns
 * the model's rows into records, rowFor makes the widget for a record, and refresh copies the
 * present state into the widgets that exist. For input, a schedule row calls its editor directly
 * for Edit, the pop-ups, the days, OK and Cancel, while the switches and the interval pop-up go
 * through blocks that rowFor sets. The input handlers do not redraw; that comes with the model's
 * changed signal, which the page answers with refresh.
 */
#include "ui/widgets/settings/EnergySettingScreens.h"

#include "ui/model/home/HomeChildren.h"
#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/kit/OutsideText.h"
#include "ui/widgets/settings/SettingsPaint.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

const QColor kGrey229(229, 229, 229);
const QString kAccent = QStringLiteral("rgb(219,186,146)");

QLabel *energyLabel(QWidget *parent, const QString &name, int size, const char *color,
                    QFont::Weight weight = QFont::Normal) {
  QLabel *l = kit::outsideTextLabel(QString(), parent);
  l->setObjectName(name);
  l->setFont(kit::pixelFont(size, weight));
  l->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(color)));
  return l;
}

QPushButton *switchButton(QWidget *parent) {
  auto *b = new QPushButton(parent);
  b->setObjectName(QStringLiteral("settingBtn"));
  b->setCursor(Qt::PointingHandCursor);
  b->setFlat(true);
  b->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
  b->setIconSize(settingsui::kSwitchSize);
  // Eight pixels wider and six higher than the icon, so the picture is not cut at the button's
  // edge.
  b->setFixedSize(settingsui::kSwitchSize.width() + 8, settingsui::kSwitchSize.height() + 6);
  return b;
}

// Swaps the icon and records its name in the "image" property, because a QIcon cannot be asked
// which picture it was made from.
void showSwitch(QPushButton *button, bool on) {
  const QString name = on ? QStringLiteral("icon_switch_on") : QStringLiteral("icon_switch_off");
  button->setIcon(QIcon(settingsui::image(name, settingsui::kSwitchSize)));
  button->setProperty("image", name);
}

QComboBox *popup(QWidget *parent, const QString &name, int width) {
  auto *c = new QComboBox(parent);
  c->setObjectName(name);
  c->setFont(kit::pixelFont(13));
  c->setFixedSize(width, 28);
  return c;
}

// Brings a pop-up to the given items and title while its own signals are blocked. The entries are
// replaced only when their count or a text differs, so a refresh with the same list leaves them
// alone. A title missing from the list gives indexOf -1, which max turns into 0: with three items,
// the title of the second selects index 1 and an unknown title selects index 0. An empty list
// leaves the box with no selection.
void fillPopup(QComboBox *box, const QStringList &items, const QString &title) {
  const QSignalBlocker quiet(box);
  // The count is compared first, so the loop indexes two lists of equal length.
  if (box->count() != items.size() || [&] {
        for (int i = 0; i < items.size(); ++i)
          if (box->itemText(i) != items[i]) return true;
        return false;
      }()) {
    box->clear();
    box->addItems(items);
  }
  box->setCurrentIndex(std::max(0, static_cast<int>(items.indexOf(title))));
}

kit::FillView *separator(QWidget *parent) {
  auto *line = new kit::FillView(parent);
  line->setObjectName(QStringLiteral("lineView"));
  line->setFixedHeight(1);
  line->setFill(kGrey229);
  return line;
}

// Title and detail on the left, the controls on the right.
QHBoxLayout *header(QLabel *title, QLabel *detail) {
  // The text column has stretch 1 and takes the spare width, so whatever a caller adds afterwards
  // ends up at the right. The row has no parent yet; setLayout on the head widget adopts it and
  // moves the two labels under that widget.
  auto *row = new QHBoxLayout;
  row->setContentsMargins(24, 0, 24, 0);
  auto *texts = new QVBoxLayout;
  texts->setSpacing(4);
  texts->addStretch(1);
  texts->addWidget(title);
  texts->addWidget(detail);
  texts->addStretch(1);
  row->addLayout(texts, 1);
  return row;
}

}  // namespace

// ---- Weekday toggle ------------------------------------------------------------------------------

EnergySettingWeekItem::EnergySettingWeekItem(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("EnergySettingWeekItem"));
  setFixedSize(kSide, kSide);
  auto *layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  titleBtn = new QPushButton(this);
  titleBtn->setObjectName(QStringLiteral("titleBtn"));
  titleBtn->setCursor(Qt::PointingHandCursor);
  titleBtn->setFixedSize(kSide - 2, kSide - 2);
  titleBtn->setFont(kit::pixelFont(12));
  layout->addWidget(titleBtn, 0, Qt::AlignCenter);
  // tapBtnBlock is looked up at the click, so it may be set or replaced after construction.
  connect(titleBtn, &QPushButton::clicked, this, [this] {
    if (tapBtnBlock) tapBtnBlock();
  });
  // Draws the default day, so the button has its style before a real one arrives. The argument is
  // the member itself, which makes the assignment in setModel a self-assignment.
  setModel(m_model);
}

void EnergySettingWeekItem::setModel(const EnergySettingWeekModel &model) {
  m_model = model;
  titleBtn->setText(model.dateString);
  // A chosen day is white on the accent colour, an unchosen one black on white. The whole style
  // sheet is set again because the colours are part of its text.
  titleBtn->setStyleSheet(
      QStringLiteral("QPushButton { border: 1px solid rgb(229,229,229); border-radius: 4px;"
                     " background: %1; color: %2; }")
          .arg(model.is_select ? kAccent : QStringLiteral("white"),
               model.is_select ? QStringLiteral("white") : QStringLiteral("black")));
}

// ---- Schedule row ------------------------------------------------------------------------------

EnergyTimingBootView::EnergyTimingBootView(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("EnergyTimingBootView"));
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  titleLabel = energyLabel(this, QStringLiteral("titleLabel"), 14, "rgb(51,51,51)", QFont::Medium);
  detailLabel = energyLabel(this, QStringLiteral("detailLabel"), 12, "rgb(153,153,153)");
  auto *head = new QWidget(this);
  head->setFixedHeight(68);
  auto *headRow = header(titleLabel, detailLabel);
  head->setLayout(headRow);
  editBtn = new QPushButton(QStringLiteral("修改"), head);
  editBtn->setObjectName(QStringLiteral("editBtn"));
  editBtn->setCursor(Qt::PointingHandCursor);
  editBtn->setFlat(true);
  editBtn->setFont(kit::pixelFont(13));
  editBtn->setStyleSheet(QStringLiteral("QPushButton { border: none; color: %1; }").arg(kAccent));
  settingBtn = switchButton(head);
  headRow->addWidget(editBtn, 0, Qt::AlignVCenter);
  headRow->addWidget(settingBtn, 0, Qt::AlignVCenter);
  outer->addWidget(head);

  settingView = new QWidget(this);
  settingView->setObjectName(QStringLiteral("settingView"));
  settingView->setFixedHeight(kPanelHeight);
  auto *panelOuter = new QVBoxLayout(settingView);
  panelOuter->setContentsMargins(24, 0, 24, 12);
  auto *panel = new QWidget(settingView);
  panel->setObjectName(QStringLiteral("panel"));
  panel->setAttribute(Qt::WA_StyledBackground);
  panel->setStyleSheet(QStringLiteral("QWidget#panel { background: rgb(250,250,250); border-radius: 8px; }"));
  panelOuter->addWidget(panel);
  auto *grid = new QVBoxLayout(panel);
  grid->setContentsMargins(20, 14, 20, 14);
  grid->setSpacing(10);
  // Makes one labelled line and writes the new widgets into the members passed by reference. The
  // line is returned because the repeat line takes the weekday grid as well.
  const auto field = [&](QLabel *&l, QComboBox *&box, const QString &name, int width) {
    auto *line = new QHBoxLayout;
    l = energyLabel(panel, name + QStringLiteral("Label"), 13, "rgb(102,102,102)");
    l->setFixedWidth(72);
    box = popup(panel, name + QStringLiteral("Pop"), width);
    line->addWidget(l);
    line->addWidget(box);
    line->addStretch(1);
    grid->addLayout(line);
    return line;
  };
  field(firstLabel, firstPop, QStringLiteral("first"), 110);
  field(secondLabel, secondPop, QStringLiteral("second"), 110);
  QHBoxLayout *repeatLine = field(threeLabel, threePop, QStringLiteral("three"), 160);
  repeatView = new QWidget(panel);
  repeatView->setObjectName(QStringLiteral("repeatView"));
  auto *days = new QHBoxLayout(repeatView);
  days->setContentsMargins(12, 0, 0, 0);
  days->setSpacing(4);
  for (int i = 0; i < 7; ++i) {
    auto *item = new EnergySettingWeekItem(repeatView);
    // The editor gets the item's place, 0 for the first and 6 for the last, the same index refresh
    // uses to read grid(). The editor is looked up at the click, so a row given another editor
    // needs no new connections.
    item->tapBtnBlock = [this, i] {
      if (EnergyScheduleEditor *e = editor()) e->toggleDay(i);
    };
    days->addWidget(item);
    weekItems << item;
  }
  // The line holds the label at 0, the pop-up at 1 and the stretch at 2; inserting at 2 puts the
  // days right after the pop-up and keeps the stretch last.
  repeatLine->insertWidget(2, repeatView);
  grid->addStretch(1);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  cancelBtn = new QPushButton(QStringLiteral("取消"), panel);
  cancelBtn->setObjectName(QStringLiteral("cancelBtn"));
  okBtn = new QPushButton(QStringLiteral("确定"), panel);
  okBtn->setObjectName(QStringLiteral("okBtn"));
  for (QPushButton *b : {cancelBtn, okBtn}) {
    b->setCursor(Qt::PointingHandCursor);
    b->setFixedSize(80, 30);
    b->setFont(kit::pixelFont(13));
    buttons->addWidget(b);
  }
  grid->addLayout(buttons);
  outer->addWidget(settingView);

  lineView = separator(this);
  auto *line = new QHBoxLayout;
  line->setContentsMargins(24, 0, 24, 0);
  line->addWidget(lineView);
  outer->addLayout(line);

  // The switch goes to the owner's block and not to the editor, unlike the controls connected
  // below; the page routes it to its model's tapSwitch.
  connect(settingBtn, &QPushButton::clicked, this, [this] {
    if (tapSwitchBlock) tapSwitchBlock();
  });
  connect(editBtn, &QPushButton::clicked, this, [this] {
    if (EnergyScheduleEditor *e = editor()) e->expand();
  });
  // activated is sent for a user's choice and not for setCurrentIndex, so an entry selected by
  // refresh does not come back here as input. The text is passed rather than the index.
  connect(firstPop, &QComboBox::activated, this, [this](int i) {
    if (EnergyScheduleEditor *e = editor()) e->chooseFirst(firstPop->itemText(i));
  });
  connect(secondPop, &QComboBox::activated, this, [this](int i) {
    if (EnergyScheduleEditor *e = editor()) e->chooseSecond(secondPop->itemText(i));
  });
  connect(threePop, &QComboBox::activated, this, [this](int i) {
    if (EnergyScheduleEditor *e = editor()) e->chooseRepeat(threePop->itemText(i));
  });
  connect(okBtn, &QPushButton::clicked, this, [this] {
    if (EnergyScheduleEditor *e = editor()) e->ok();
  });
  connect(cancelBtn, &QPushButton::clicked, this, [this] {
    if (EnergyScheduleEditor *e = editor()) e->cancel();
  });
}

// Sets the power schedule and draws it at once. Both members are QPointers and turn null by
// themselves when their editor is destroyed.
void EnergyTimingBootView::setMachineModel(EnergyScheduleEditor *editor) {
  m_sleep = nullptr;
  m_machine = editor;
  refresh();
}

// m_machine has to be cleared here: editor() prefers it, so a leftover power schedule would be
// drawn in place of the sleep one.
void EnergyTimingBootView::setSleepModel(EnergyScheduleEditor *editor) {
  m_machine = nullptr;
  m_sleep = editor;
  refresh();
}

// Reads everything anew from the editor and keeps no copy of the schedule. Without an editor,
// because none was set or it was destroyed, the row stays as last drawn.
void EnergyTimingBootView::refresh() {
  const EnergyScheduleEditor *e = editor();
  if (!e) return;
  // The mode chooses the wording and the OK button's colour; the rest is drawn from the editor's
  // state in the same way for both modes.
  const bool power = e->mode() == EnergyScheduleEditor::Mode::Power;
  titleLabel->setText(power ? kPowerTitle : kSleepTitle);
  detailLabel->setText(power ? kPowerDetail : kSleepDetail);
  firstLabel->setText(power ? QStringLiteral("关机时间") : QStringLiteral("休眠时间"));
  secondLabel->setText(power ? QStringLiteral("开机时间") : QStringLiteral("唤醒时间"));
  threeLabel->setText(QStringLiteral("重复"));
  showSwitch(settingBtn, e->isOpen());
  // Edit and the panel exclude each other: switched on and folded shows Edit, switched on and
  // unfolded shows the panel instead, and switched off hides Edit whatever the panel does.
  editBtn->setVisible(e->isOpen() && !e->panelShown());
  settingView->setVisible(e->panelShown());
  fillPopup(firstPop, e->firstItems(), e->firstTitle());
  fillPopup(secondPop, e->secondItems(), e->secondTitle());
  fillPopup(threePop, e->repeatItems(), e->repeatTitle());
  for (QComboBox *box : {firstPop, secondPop, threePop}) box->setEnabled(e->popupsEnabled());
  repeatView->setVisible(e->gridShown());
  // The bound on grid() keeps the index valid when the editor has fewer than seven days; items
  // past its end keep their last look.
  for (int i = 0; i < weekItems.size(); ++i)
    if (i < e->grid().size()) weekItems[i]->setModel(e->grid()[i]);
  okBtn->setStyleSheet(
      QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: 4px; }")
          .arg(power ? QStringLiteral("rgb(209,171,127)") : QStringLiteral("rgb(230,37,20)")));
  cancelBtn->setStyleSheet(QStringLiteral(
      "QPushButton { color: rgb(51,51,51); background: white; border: 1px solid rgb(229,229,229);"
      " border-radius: 4px; }"));
}

// ---- Automatic-sleep row -----------------------------------------------------------------------

EnergyAutoSleepSettingView::EnergyAutoSleepSettingView(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("EnergyAutoSleepSettingView"));
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  titleLabel = energyLabel(this, QStringLiteral("titleLabel"), 14, "rgb(51,51,51)", QFont::Medium);
  detailLabel = energyLabel(this, QStringLiteral("detailLabel"), 12, "rgb(153,153,153)");
  // Both texts are fixed, so setAutoModel does not touch them again.
  titleLabel->setText(kTitle);
  detailLabel->setText(kDetail);
  auto *head = new QWidget(this);
  head->setFixedHeight(68);
  auto *row = header(titleLabel, detailLabel);
  head->setLayout(row);
  timePop = popup(head, QStringLiteral("timePop"), 100);
  // Filled once here; setAutoModel later only selects among these entries, by title.
  for (const SleepAppSettingModel &choice : SleepAppSettingModel::timeArray()) timePop->addItem(choice.title);
  settingBtn = switchButton(head);
  row->addWidget(timePop, 0, Qt::AlignVCenter);
  row->addSpacing(12);
  row->addWidget(settingBtn, 0, Qt::AlignVCenter);
  outer->addWidget(head);
  lineView = separator(this);
  auto *line = new QHBoxLayout;
  line->setContentsMargins(24, 0, 24, 0);
  line->addWidget(lineView);
  outer->addLayout(line);
  // The interval shown goes along with the tap, so the receiver needs no access to the pop-up.
  connect(settingBtn, &QPushButton::clicked, this, [this] {
    if (tapSwitchBlock) tapSwitchBlock(timePop->currentText());
  });
  connect(timePop, &QComboBox::activated, this, [this](int i) {
    if (tapTimeBlock) tapTimeBlock(timePop->itemText(i));
  });
}

void EnergyAutoSleepSettingView::setAutoModel(const SleepAppSettingModel &model, bool admin) {
  showSwitch(settingBtn, model.isOn());
  timePop->setEnabled(model.isOn() && admin);
  const QSignalBlocker quiet(timePop);
  // The box is not editable, so setCurrentText selects the entry with this text and, if there is
  // none, leaves the selection as it was. fillPopup differs: it falls back to the first entry.
  timePop->setCurrentText(SleepAppSettingModel::titleOf(model.interval));
}

// ---- The page ----------------------------------------------------------------------------------

EnergySettingPage::EnergySettingPage(std::unique_ptr<EnergySettingViewModel> model, QWidget *parent)
    : SettingPage(EnergySettingViewModel::kTitle, parent), m_model(std::move(model)) {
  setObjectName(HomeChildNames::className(HomeChild::EnergySetting));
  m_model->setView(this);
  // rowsChanged makes the row widgets anew, while changed only redraws those already there, so an
  // ordinary change keeps the widgets the user is working in.
  connect(m_model.get(), &EnergySettingViewModel::rowsChanged, this, &EnergySettingPage::rebuild);
  connect(m_model.get(), &EnergySettingViewModel::changed, this, &EnergySettingPage::refresh);
  // The first rows are made here without waiting for a signal. The call belongs in this
  // constructor: a virtual call made from SettingPage's constructor would not reach this class's
  // rowFor.
  rebuild();
}

void EnergySettingPage::rebuild() {
  using Row = EnergySettingViewModel::Row;
  QList<SettingListModel> records;
  for (Row row : m_model->rows()) {
    switch (row) {
      case Row::TimedPower:
        records.append({EnergyTimingBootView::kPowerTitle, EnergyTimingBootView::kPowerDetail,
                        SettingSwitchListItem::TimedPower, SettingCellType::Switch});
        break;
      case Row::TimedSleep:
        records.append({EnergyTimingBootView::kSleepTitle, EnergyTimingBootView::kSleepDetail,
                        SettingSwitchListItem::TimedSleep, SettingCellType::Switch});
        break;
      case Row::AutoSleep: {
        // The record carries the AutoLogin type, so it is the code "auto_standby" that tells
        // rowFor which row to make. The two strings must stay equal.
        SettingListModel record(EnergyAutoSleepSettingView::kTitle, EnergyAutoSleepSettingView::kDetail,
                                SettingSwitchListItem::AutoLogin, SettingCellType::Popup);
        record.setCode(QStringLiteral("auto_standby"));
        records.append(record);
        break;
      }
    }
  }
  // Cleared before setRows, because rowFor fills the pointers again; a kind of row the model has
  // dropped then stays null and refresh passes it by.
  m_powerRow = m_sleepRow = nullptr;
  m_autoRow = nullptr;
  setRows(records);
}

// Makes the widget for one record, draws its present state and hooks its taps to the page model.
// The widget is returned without a parent.
QWidget *EnergySettingPage::rowFor(const SettingListModel &record) {
  using Row = EnergySettingViewModel::Row;
  if (record.code() == QLatin1String("auto_standby")) {
    auto *row = new EnergyAutoSleepSettingView;
    row->setAutoModel(m_model->autoModel(), m_model->isAdmin());
    row->tapSwitchBlock = [this](const QString &interval) { m_model->tapAutoSwitch(interval); };
    row->tapTimeBlock = [this](const QString &interval) { m_model->chooseInterval(interval); };
    m_autoRow = row;
    return row;
  }
  auto *row = new EnergyTimingBootView;
  // A record without the code above that is not TimedPower becomes the sleep row, so a new kind of
  // record needs its own branch before this line.
  const bool power = record.type() == SettingSwitchListItem::TimedPower;
  if (power)
    row->setMachineModel(&m_model->powerEditor());
  else
    row->setSleepModel(&m_model->sleepEditor());
  // The lambda keeps its own copy of power, as the local is gone by the time of a tap. The row is
  // then remembered in the matching pointer, where refresh finds it.
  row->tapSwitchBlock = [this, power] { m_model->tapSwitch(power ? Row::TimedPower : Row::TimedSleep); };
  (power ? m_powerRow : m_sleepRow) = row;
  return row;
}

// The schedule rows hold their editors and need no argument; the automatic row keeps no model, so
// its record and the administrator flag are passed in again.
void EnergySettingPage::refresh() {
  if (m_powerRow) m_powerRow->refresh();
  if (m_sleepRow) m_sleepRow->refresh();
  if (m_autoRow) m_autoRow->setAutoModel(m_model->autoModel(), m_model->isAdmin());
}

// Runs whenever the page becomes visible, also when its window comes back from being minimised, so
// the model's show() has to stand repeated calls.
void EnergySettingPage::showEvent(QShowEvent *event) {
  SettingPage::showEvent(event);
  m_model->show();
}
