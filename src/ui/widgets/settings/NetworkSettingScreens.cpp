/*
 * Draws the network settings: a page with one bond0 card and two port cards, a frameless dialog
 * that creates a bond, and a page of read-only address rows. Both pages ask their view model to
 * load on the first show; the model's changed signal then leads to refresh(), which reads the
 * records back and rewrites the widgets. Input goes the other way, from the dialog's controls into
 * its own model. When that model reports bonded, the dialog closes and the interfaces page loads
 * its records again.
 */
#include "ui/widgets/settings/NetworkSettingScreens.h"

#include "ui/model/home/HomeChildren.h"
#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/settings/SettingsPaint.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

const char *kBorder = "rgb(210,172,128)";

using settingsui::label;

// The rounded frame of a card (and of the dialog's body).
QWidget *cardFrame(QWidget *parent, const QString &name) {
  // The object name goes into the style sheet's selector, so the border and white fill stay on
  // this frame and don't cascade to the labels and buttons inside it. Renaming the widget later
  // would detach its style.
  auto *back = new QWidget(parent);
  back->setObjectName(name);
  back->setAttribute(Qt::WA_StyledBackground);
  back->setStyleSheet(
      QStringLiteral("QWidget#%1 { background: white; border: 1px solid %2; border-radius: 5px; }")
          .arg(name, QLatin1String(kBorder)));
  return back;
}

// A value under a fixed caption, placed in the grid at (row, column).
QLabel *captioned(QWidget *parent, QGridLayout *grid, int row, int column, const QString &caption,
                  const QString &name) {
  // Each logical row takes two grid rows, caption above value: row 0 uses grid rows 0 and 1, row 2
  // uses grid rows 4 and 5. Anything added to the same grid directly has to count in grid rows.
  QLabel *title = label(parent, name + QStringLiteral("Caption"), 12, "rgb(153,153,153)");
  title->setText(caption);
  // Rows after the first get 8 pixels above the caption, which sets the pairs apart while the
  // grid's own small spacing keeps a value close to its caption.
  title->setContentsMargins(0, row ? 8 : 0, 0, 0);
  grid->addWidget(title, row * 2, column);
  QLabel *value = label(parent, name, 13, "rgb(51,51,51)");
  grid->addWidget(value, row * 2 + 1, column);
  return value;
}

// The disabled rule is needed because the plain colour rule covers every state; without it a
// disabled button would look the same as an enabled one, and the dialog's sureBtn is switched that
// way.
QPushButton *borderButton(QWidget *parent, const QString &name, const QString &title) {
  auto *b = new QPushButton(title, parent);
  b->setObjectName(name);
  b->setCursor(Qt::PointingHandCursor);
  b->setFont(kit::pixelFont(13));
  b->setFixedHeight(30);
  b->setMinimumWidth(96);
  b->setStyleSheet(
      QStringLiteral("QPushButton { color: rgb(51,51,51); background: white; border: 1px solid %1;"
                     " border-radius: 5px; padding: 0 12px; }"
                     "QPushButton:disabled { color: rgb(170,170,170); }")
          .arg(QLatin1String(kBorder)));
  return b;
}

}  // namespace

// ---- bond0 card ----------------------------------------------------------------------------------

SettingAppNetworkCell::SettingAppNetworkCell(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("SettingAppNetworkCell"));
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(24, 10, 24, 10);
  backView = cardFrame(this, QStringLiteral("backView"));
  outer->addWidget(backView);
  auto *layout = new QVBoxLayout(backView);
  layout->setContentsMargins(18, 14, 18, 16);
  layout->setSpacing(10);
  auto *head = new QHBoxLayout;
  QLabel *name = label(backView, QStringLiteral("nameLabel"), 16, "rgb(51,51,51)");
  name->setText(QStringLiteral("bond0"));
  name->setFont(kit::pixelFont(16, QFont::DemiBold));
  titleLabel = label(backView, QStringLiteral("titleLabel"));
  aggreBtn = borderButton(backView, QStringLiteral("aggreBtn"), QStringLiteral("创建聚合"));
  head->addWidget(name);
  head->addSpacing(12);
  head->addWidget(titleLabel);
  head->addStretch(1);
  head->addWidget(aggreBtn);
  layout->addLayout(head);
  auto *grid = new QGridLayout;
  grid->setHorizontalSpacing(24);
  grid->setVerticalSpacing(2);
  modelLabel = captioned(backView, grid, 0, 0, QStringLiteral("聚合模式"), QStringLiteral("modelLabel"));
  linkLabel = captioned(backView, grid, 0, 1, QStringLiteral("连接状态"), QStringLiteral("linkLabel"));
  ipv4Label = captioned(backView, grid, 0, 2, QStringLiteral("IPv4地址"), QStringLiteral("ipv4Label"));
  macLabel = captioned(backView, grid, 1, 0, QStringLiteral("MAC地址"), QStringLiteral("macLabel"));
  codeLabel = captioned(backView, grid, 1, 1, QStringLiteral("子网掩码"), QStringLiteral("codeLabel"));
  miiLabel = captioned(backView, grid, 1, 2, QStringLiteral("Mii检测频率"), QStringLiteral("miiLabel"));
  stopLabel = captioned(backView, grid, 2, 0, QStringLiteral("停用延迟"), QStringLiteral("stopLabel"));
  startLabel = captioned(backView, grid, 2, 1, QStringLiteral("启用延迟"), QStringLiteral("startLabel"));
  // Equal stretch gives the three columns the same share of spare width, so a long address doesn't
  // decide how the rest is divided.
  for (int c = 0; c < 3; ++c) grid->setColumnStretch(c, 1);
  layout->addLayout(grid);
  // The callback is looked up at click time, so it may be set after construction, and a click with
  // none set does nothing.
  connect(aggreBtn, &QPushButton::clicked, this, [this] {
    if (tapAggreBtnBlock) tapAggreBtnBlock();
  });
  // A default record fills the labels before any data is there. This has to follow the creation of
  // all the labels, since setModel() writes to them without checks.
  setModel(SettingNetworkModel());
}

// Overwrites all eight values from one record, so nothing of the previous record stays behind. The
// three timing numbers are printed bare, without a unit.
void SettingAppNetworkCell::setModel(const SettingNetworkModel &model) {
  titleLabel->setText(NetworkRules::bondCardTitle(model));
  modelLabel->setText(NetworkRules::bondModeTitle(model.model));
  linkLabel->setText(model.RUNNING);
  ipv4Label->setText(model.IP);
  macLabel->setText(model.MAC);
  codeLabel->setText(model.NETMASK);
  miiLabel->setText(QString::number(model.miimon));
  stopLabel->setText(QString::number(model.downdelay));
  startLabel->setText(QString::number(model.updelay));
}

// ---- Port card -----------------------------------------------------------------------------------

SettingAppNetworkLANCell::SettingAppNetworkLANCell(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("SettingAppNetworkLANCell"));
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(24, 10, 24, 10);
  backView = cardFrame(this, QStringLiteral("backView"));
  outer->addWidget(backView);
  auto *layout = new QHBoxLayout(backView);
  layout->setContentsMargins(18, 14, 18, 14);
  layout->setSpacing(16);
  titleLabel = label(backView, QStringLiteral("titleLabel"), 16, "rgb(51,51,51)");
  titleLabel->setFont(kit::pixelFont(16, QFont::DemiBold));
  titleLabel->setMinimumWidth(60);
  messageLabel = label(backView, QStringLiteral("messageLabel"));
  QLabel *caption = label(backView, QStringLiteral("connectCaption"), 12, "rgb(153,153,153)");
  caption->setText(QStringLiteral("连接状态"));
  connectLabel = label(backView, QStringLiteral("connectLabel"), 13, "rgb(51,51,51)");
  layout->addWidget(titleLabel);
  layout->addWidget(messageLabel);
  layout->addStretch(1);
  layout->addWidget(caption);
  layout->addWidget(connectLabel);
}

// The title comes from which setter is called, not from the record, so the caller must match the
// record to the port.
void SettingAppNetworkLANCell::setOneModel(const SettingNetworkModel &model) {
  fill(QStringLiteral("LAN1"), model);
}

void SettingAppNetworkLANCell::setTwoModel(const SettingNetworkModel &model) {
  fill(QStringLiteral("LAN2"), model);
}

void SettingAppNetworkLANCell::fill(const QString &title, const SettingNetworkModel &model) {
  titleLabel->setText(title);
  messageLabel->setText(NetworkRules::portCardMessage(model));
  connectLabel->setText(model.RUNNING);
}

// ---- Wired interfaces page -----------------------------------------------------------------------

SettingAppNetWorkPage::SettingAppNetWorkPage(std::unique_ptr<SettingAppNetWorkViewModel> model,
                                             WireServices services, QWidget *parent)
    : QWidget(parent), m_model(std::move(model)), m_services(services) {
  setObjectName(QStringLiteral("SettingAppNetWorkViewController"));
  setAutoFillBackground(true);
  // The same white palette goes on the page and on the scrolled table, because each fills its own
  // background from the Window role.
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::white);
  setPalette(palette);
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto *scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("scrollView"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A bar that is always present keeps the viewport width constant, so the cards don't change
  // width when the content starts or stops needing to scroll.
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto *table = new QWidget(scroll);
  table->setObjectName(QStringLiteral("tableView"));
  table->setAutoFillBackground(true);
  table->setPalette(palette);
  auto *rows = new QVBoxLayout(table);
  rows->setContentsMargins(0, 8, 0, 8);
  rows->setSpacing(0);
  m_bond = new SettingAppNetworkCell(table);
  rows->addWidget(m_bond);
  // The loop variable is a reference so that the new cells are stored in m_lans; a copy would
  // leave the members unset for refresh() and setCardInset().
  for (auto &lan : m_lans) {
    lan = new SettingAppNetworkLANCell(table);
    rows->addWidget(lan);
  }
  // The trailing stretch takes up spare height and keeps the cards packed at the top.
  rows->addStretch(1);
  scroll->setWidget(table);
  outer->addWidget(scroll);
  m_bond->tapAggreBtnBlock = [this] { openBondDialog(); };
  m_model->setView(this);
  connect(m_model.get(), &SettingAppNetWorkViewModel::changed, this, &SettingAppNetWorkPage::refresh);
  // Draws the model's present records at once, so record(0) to record(2) must be readable before
  // anything is loaded.
  refresh();
}

// Changes the side margins around the card frames; the 10 pixels above and below repeat the cards'
// constructors. The layout reached here is each cell's outer one, not the one inside backView.
void SettingAppNetWorkPage::setCardInset(int inset) {
  for (QWidget *card :
       {static_cast<QWidget *>(m_bond), static_cast<QWidget *>(m_lans[0]), static_cast<QWidget *>(m_lans[1])})
    card->layout()->setContentsMargins(inset, 10, inset, 10);
}

// Loads on the first show and not on later ones. The flag is set before the call, so another show
// event arriving during the load can't start a second one.
void SettingAppNetWorkPage::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  if (m_loaded) return;
  m_loaded = true;
  m_model->loadInterfaces();
}

// Record 0 is the bond, 1 and 2 are the ports. openBondDialog() relies on the same index 0.
void SettingAppNetWorkPage::refresh() {
  m_bond->setModel(m_model->record(0));
  m_lans[0]->setOneModel(m_model->record(1));
  m_lans[1]->setTwoModel(m_model->record(2));
}

// An open dialog is raised instead of a second one being made. That test needs m_dialog to read
// null after the dialog has deleted itself on close.
void SettingAppNetWorkPage::openBondDialog() {
  if (m_dialog) return m_dialog->raise();
  // Every opening gets a new model seeded from the current bond record, so edits from a cancelled
  // dialog don't carry over. The signal is connected before the move, while this pointer still
  // holds the model; the object itself stays the same when the dialog takes ownership.
  auto model = std::make_unique<SettingCreatNetworkViewModel>(m_services, m_model->record(0));
  // A bond the device took: the page reads its interfaces again.
  connect(model.get(), &SettingCreatNetworkViewModel::bonded, m_model.get(),
          &SettingAppNetWorkViewModel::loadInterfaces);
  m_dialog = new SettingCreatNetworkVC(std::move(model), window());
  m_dialog->setAttribute(Qt::WA_DeleteOnClose);
  // open() returns at once and does not wait for an answer, so the outcome arrives through the
  // bonded signal connected above.
  m_dialog->open();
}

// ---- Create-bond dialog --------------------------------------------------------------------------

SettingCreatNetworkVC::SettingCreatNetworkVC(std::unique_ptr<SettingCreatNetworkViewModel> model,
                                             QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_model(std::move(model)) {
  setObjectName(QStringLiteral("SettingCreatNetworkVC"));
  setWindowTitle(QStringLiteral("创建聚合"));
  setWindowModality(Qt::WindowModal);
  // Lets the window behind show through outside the rounded corners of backView; otherwise the
  // frameless dialog would have square corners.
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedSize(420, 330);
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  backView = cardFrame(this, QStringLiteral("backView"));
  // Replaces the sheet cardFrame() set, dropping its border and using a larger radius. The
  // selector still matches because the object name is unchanged.
  backView->setStyleSheet(QStringLiteral("QWidget#backView { background: white; border-radius: 10px; }"));
  outer->addWidget(backView);
  auto *layout = new QVBoxLayout(backView);
  layout->setContentsMargins(0, 0, 0, 20);
  layout->setSpacing(0);
  auto *head = new kit::TitledStrip(QStringLiteral("创建聚合"), kit::TitledStrip::Close::Button, backView);
  head->setObjectName(QStringLiteral("headView"));
  closeBtn = head->closeButton();
  layout->addWidget(head);
  auto *line = new kit::FillView(backView);
  line->setObjectName(QStringLiteral("lineView"));
  line->setFixedHeight(1);
  line->setFill(QColor(238, 238, 238));
  layout->addWidget(line);

  auto *form = new QGridLayout;
  form->setContentsMargins(32, 20, 32, 16);
  form->setHorizontalSpacing(16);
  form->setVerticalSpacing(14);
  const auto caption = [this](const QString &text) {
    QLabel *l = label(backView, QString(), 13, "rgb(51,51,51)");
    l->setText(text);
    return l;
  };
  selectBtn = new QComboBox(backView);
  selectBtn->setObjectName(QStringLiteral("selectBtn"));
  selectBtn->setFont(kit::pixelFont(13));
  selectBtn->setFixedHeight(30);
  // The item text is the title and the item data is the mode code: refresh() finds the entry by
  // code, while a user's choice is passed to the model by title.
  for (const auto &[code, title] : NetworkRules::bondModes()) selectBtn->addItem(title, code);
  // Eighteen digits at most keeps the largest entry, 999999999999999999, within a signed 64-bit
  // integer. The pattern also matches empty text, so confirm() can receive an empty string.
  const auto field = [this](const QString &name) {
    auto *f = new QLineEdit(backView);
    f->setObjectName(name);
    f->setFont(kit::pixelFont(13));
    f->setFixedHeight(30);
    // Whole numbers only.
    f->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,18}")), f));
    return f;
  };
  miiTextField = field(QStringLiteral("miiTextField"));
  stopTextField = field(QStringLiteral("stopTextField"));
  startTextField = field(QStringLiteral("startTextField"));
  form->addWidget(caption(QStringLiteral("聚合模式")), 0, 0);
  form->addWidget(selectBtn, 0, 1);
  form->addWidget(caption(QStringLiteral("Mii检测频率")), 1, 0);
  form->addWidget(miiTextField, 1, 1);
  form->addWidget(caption(QStringLiteral("停用延迟")), 2, 0);
  form->addWidget(stopTextField, 2, 1);
  form->addWidget(caption(QStringLiteral("启用延迟")), 3, 0);
  form->addWidget(startTextField, 3, 1);
  form->setColumnStretch(1, 1);
  layout->addLayout(form);
  layout->addStretch(1);
  sureBtn = borderButton(backView, QStringLiteral("sureBtn"), QStringLiteral("确定"));
  sureBtn->setFixedWidth(120);
  layout->addWidget(sureBtn, 0, Qt::AlignHCenter);

  m_model->setView(backView);
  // The fields are filled once, here. refresh() leaves them alone, so a changed signal doesn't
  // overwrite what the user is typing.
  miiTextField->setText(m_model->miimon());
  stopTextField->setText(m_model->downdelay());
  startTextField->setText(m_model->updelay());
  // activated fires for a user's choice but not for setCurrentIndex(), so refresh() can move the
  // selection without calling back into the model.
  connect(selectBtn, &QComboBox::activated, this,
          [this](int index) { m_model->chooseMode(selectBtn->itemText(index)); });
  // The model gets the three texts at the click, as typed; edits before that are not reported to
  // it.
  connect(sureBtn, &QPushButton::clicked, this,
          [this] { m_model->confirm(miiTextField->text(), stopTextField->text(), startTextField->text()); });
  connect(closeBtn, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_model.get(), &SettingCreatNetworkViewModel::changed, this, &SettingCreatNetworkVC::refresh);
  // The page connected its reload to this signal before the dialog was built, so the reload is
  // started before the dialog closes.
  connect(m_model.get(), &SettingCreatNetworkViewModel::bonded, this, &QDialog::accept);
  refresh();
}

// A frameless window has no title bar to drag, so the dialog moves itself. The press stores the
// pointer's offset from the window corner: window at (100, 80) and press at (150, 100) give (50,
// 20).
void SettingCreatNetworkVC::mousePressEvent(QMouseEvent *event) {
  m_grab = event->globalPosition().toPoint() - frameGeometry().topLeft();
  QDialog::mousePressEvent(event);
}

// Subtracting the stored offset keeps the grabbed point under the pointer: with (50, 20) stored, a
// pointer at (170, 130) puts the corner at (120, 110).
void SettingCreatNetworkVC::mouseMoveEvent(QMouseEvent *event) {
  if (event->buttons() & Qt::LeftButton) move(event->globalPosition().toPoint() - m_grab);
  QDialog::mouseMoveEvent(event);
}

// A mode code that isn't in the list gives index -1 from findData(), which leaves the box with no
// selection.
void SettingCreatNetworkVC::refresh() {
  selectBtn->setCurrentIndex(selectBtn->findData(m_model->mode()));
  sureBtn->setEnabled(m_model->sureEnabled());
}

// ---- Address row ---------------------------------------------------------------------------------

SettingTextFieldCell::SettingTextFieldCell(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("SettingTextFieldCell"));
  setFixedHeight(56);
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(24, 0, 24, 0);
  outer->setSpacing(0);
  auto *line = new QHBoxLayout;
  line->setSpacing(16);
  titleLabel = label(this, QStringLiteral("titleLabel"), 14, "rgb(51,51,51)");
  inputView = new QWidget(this);
  inputView->setObjectName(QStringLiteral("inputView"));
  inputView->setAttribute(Qt::WA_StyledBackground);
  inputView->setStyleSheet(QStringLiteral(
      "QWidget#inputView { background: white; border: 1px solid rgb(229,229,229); border-radius: "
      "4px; }"));
  inputView->setFixedSize(280, 32);
  auto *input = new QHBoxLayout(inputView);
  input->setContentsMargins(8, 0, 8, 0);
  inputField = new QLineEdit(inputView);
  inputField->setObjectName(QStringLiteral("inputField"));
  inputField->setFont(kit::pixelFont(13));
  // Read-only together with no focus makes the field a pure display: it takes no typing and is
  // skipped by the Tab key.
  inputField->setReadOnly(true);
  inputField->setFocusPolicy(Qt::NoFocus);
  inputField->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  inputField->setFrame(false);
  inputField->setStyleSheet(
      QStringLiteral("QLineEdit { background: transparent; color: rgb(102,102,102); }"));
  input->addWidget(inputField);
  line->addWidget(titleLabel);
  line->addStretch(1);
  line->addWidget(inputView);
  // Equal stretches above and below centre the title and value, while the one-pixel separator
  // stays at the bottom of the fixed height.
  outer->addStretch(1);
  outer->addLayout(line);
  outer->addStretch(1);
  lineView = new kit::FillView(this);
  lineView->setObjectName(QStringLiteral("lineView"));
  lineView->setFixedHeight(1);
  lineView->setFill(QColor(229, 229, 229));
  outer->addWidget(lineView);
}

void SettingTextFieldCell::setModel(const SettingListModel &model) {
  m_model = model;
  titleLabel->setText(model.title());
  inputField->setText(model.detailString());
  // setText() leaves the cursor at the end, which would scroll a value wider than the field to its
  // tail; position 0 shows its beginning.
  inputField->setCursorPosition(0);
}

// ---- Network address page ------------------------------------------------------------------------

SettingNetworkPage::SettingNetworkPage(std::unique_ptr<SettingNetworkViewModel> model, QWidget *parent)
    : SettingPage(kTitle, parent), m_model(std::move(model)) {
  setObjectName(HomeChildNames::className(HomeChild::NetworkSetting));
  // Unlike the interfaces page, nothing is drawn here at construction; the rows appear with the
  // model's first changed signal.
  connect(m_model.get(), &SettingNetworkViewModel::changed, this, &SettingNetworkPage::refresh);
}

// Loads once, on the first show, with the flag set ahead of the call for the same reason as on the
// interfaces page.
void SettingNetworkPage::showEvent(QShowEvent *event) {
  SettingPage::showEvent(event);
  if (m_loaded) return;
  m_loaded = true;
  m_model->loadNetworkInfo();
}

// Builds a complete new list in the model's order, wrapping each title and value in the record
// type that setRows() takes and rowFor() receives.
void SettingNetworkPage::refresh() {
  QList<SettingListModel> records;
  for (const auto &[title, value] : m_model->rows()) {
    SettingListModel record;
    record.setTitle(title);
    record.setDetailString(value);
    records << record;
  }
  setRows(records);
}

// The cell is created without a parent, so the caller has to place it in a layout or otherwise
// take ownership.
QWidget *SettingNetworkPage::rowFor(const SettingListModel &record) {
  auto *cell = new SettingTextFieldCell;
  cell->setModel(record);
  return cell;
}
