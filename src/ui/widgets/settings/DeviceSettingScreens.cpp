/*
 * Builds the device management page from two cards, one with the device's identity and power
 * buttons, one with its live figures, and a popup that takes a typed phrase before unbinding. The
 * page owns both models and the cards hold plain pointers to them; a card fills itself once when
 * built and again on its model's changed signal. Clicks go straight to the models. An unbind click
 * returns as unbindRequested, which opens the popup with a model of its own. Showing the page
 * loads the details and starts the live figures, and hiding or destroying it stops them.
 */
#include "ui/widgets/settings/DeviceSettingScreens.h"

#include "ui/model/home/HomeChildren.h"
#include "ui/widgets/devices/BindedDeviceCell.h"
#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/kit/OutsideText.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const QColor kPanel(250, 250, 250);
const QColor kCell(241, 242, 243);
// goldButton writes the same colour out in its style sheet, so a change has to be made in both
// places.
const QColor kGold(209, 171, 127);
const QColor kText(51, 51, 51);
const QColor kGrey(153, 153, 153);

QLabel *deviceLabel(QWidget *parent, const QString &name, int px = 13, const QColor &color = kText) {
  QLabel *l = kit::outsideTextLabel(QString(), parent);
  l->setObjectName(name);
  l->setFont(kit::pixelFont(px));
  // QColor::name() gives #rrggbb, so an alpha value in the colour would be lost here.
  l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color.name()));
  return l;
}

QPushButton *goldButton(QWidget *parent, const QString &name, const QString &title) {
  auto *b = new QPushButton(title, parent);
  b->setObjectName(name);
  b->setCursor(Qt::PointingHandCursor);
  // A default size only; the detail card sets a smaller one on its three buttons.
  b->setFixedSize(72, 28);
  b->setFont(kit::pixelFont(13));
  b->setStyleSheet(
      QStringLiteral("QPushButton { color: white; background: rgb(209,171,127); border: none;"
                     " border-radius: 4px; }"));
  return b;
}

QPushButton *outlineButton(QWidget *parent, const QString &name, const QString &title, const QColor &color) {
  auto *b = new QPushButton(title, parent);
  b->setObjectName(name);
  b->setCursor(Qt::PointingHandCursor);
  b->setFixedSize(120, 32);
  b->setFont(kit::pixelFont(14));
  // Both %1 places, text and border, are filled by the one arg call.
  b->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: white; border: 0.5px solid %1;"
                                  " border-radius: 4px; }")
                       .arg(color.name()));
  return b;
}

// A rounded panel behind a group of figures.
kit::FillView *panel(QWidget *parent, const QColor &color, int radius) {
  auto *view = new kit::FillView(parent);
  view->setFill(color, radius);
  return view;
}

}  // namespace

// ---- The fan ---------------------------------------------------------------------------------

DeviceFanView::DeviceFanView(QWidget *parent) : QWidget(parent), m_spin(new QTimer(this)) {
  setObjectName(QStringLiteral("blowerIconView"));
  setFixedSize(22, 22);
  // A step of 30 degrees every 60 ms makes a full turn in 12 steps, or 720 ms. With three equal
  // blades the picture already repeats after 4 steps.
  m_spin->setInterval(60);
  connect(m_spin, &QTimer::timeout, this, [this] {
    // The remainder keeps the angle between 0 and 330 however long the fan runs.
    m_angle = (m_angle + 30) % 360;
    update();
  });
}

void DeviceFanView::setTurning(bool turning) {
  // The wish to turn is stored apart from the timer, which runs only while the widget is visible.
  // A call made before the first show just sets the flag, and showEvent starts the timer from it.
  m_turning = turning;
  if (turning && isVisible())
    m_spin->start();
  else
    m_spin->stop();
  update();
}

void DeviceFanView::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  // Takes up a turn that was asked for while hidden, or that hideEvent interrupted.
  if (m_turning) m_spin->start();
}

void DeviceFanView::hideEvent(QHideEvent *event) {
  QWidget::hideEvent(event);
  // Stops the ticks but leaves m_turning and m_angle alone, so the fan goes on from the same angle
  // when shown again.
  m_spin->stop();
}

void DeviceFanView::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The floating-point rectangle puts the centre of the 22 pixel square at 11, 11; the integer
  // QRect::center() would give 10, 10 and the fan would wobble.
  const QPointF centre = QRectF(rect()).center();
  // Moves the origin to the centre before rotating, so the blades turn about the middle and not
  // about the widget's corner.
  p.translate(centre);
  p.rotate(m_angle);
  const QColor colour = m_turning ? kGold : kGrey;
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  for (int blade = 0; blade < 3; ++blade) {
    QPainterPath path;
    path.moveTo(0, 0);
    path.cubicTo(3, -4, 2, -9, -1, -10);
    path.cubicTo(-4, -8, -4, -3, 0, 0);
    p.drawPath(path);
    // Three turns of 120 degrees add up to 360, so the painter ends at the angle it started with.
    p.rotate(120);
  }
  // Drawn after the blades so that the white hub covers the point where they meet.
  p.setBrush(Qt::white);
  p.drawEllipse(QPointF(0, 0), 2.2, 2.2);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(colour, 1.2));
  // Radius 10 plus half the 1.2 pen reaches 10.6, just inside the 11 available from centre to
  // edge.
  p.drawEllipse(QPointF(0, 0), 10, 10);
}

// ---- Detail ----------------------------------------------------------------------------------

QZSettingDeviceDetailView::QZSettingDeviceDetailView(QZSettingDeviceDetailModel *model, QWidget *parent)
    : QWidget(parent), m_model(model) {
  setObjectName(QStringLiteral("QZSettingDeviceDetailView"));
  setMinimumHeight(200);
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(24, 16, 24, 8);
  row->setSpacing(16);

  auto *left = panel(this, kPanel, 8);
  left->setObjectName(QStringLiteral("leftBackView"));
  left->setFixedWidth(180);
  auto *leftLayout = new QVBoxLayout(left);
  leftLayout->setContentsMargins(12, 12, 12, 12);
  deviceImage = new QLabel(left);
  deviceImage->setObjectName(QStringLiteral("deviceImage"));
  deviceImage->setFixedSize(96, 96);
  deviceImage->setStyleSheet(QStringLiteral("background: transparent;"));
  leftLayout->addWidget(deviceImage, 0, Qt::AlignHCenter);
  leftLayout->addStretch(1);
  auto *buttons = new QHBoxLayout;
  buttons->setSpacing(6);
  restartBtn = goldButton(left, QStringLiteral("restartBtn"), QStringLiteral("重启"));
  sleepBtn = goldButton(left, QStringLiteral("sleepBtn"), QStringLiteral("休眠"));
  closeBtn = goldButton(left, QStringLiteral("closeBtn"), QStringLiteral("关机"));
  for (QPushButton *b : {restartBtn, sleepBtn, closeBtn}) {
    // Replaces goldButton's size so that the three fit: 3 × 48 plus 2 gaps of 6 is 156, exactly
    // the panel's 180 less its margins of 12 on both sides.
    b->setFixedSize(48, 26);
    buttons->addWidget(b);
  }
  leftLayout->addLayout(buttons);
  row->addWidget(left);

  auto *right = panel(this, kPanel, 8);
  right->setObjectName(QStringLiteral("rightBackView"));
  auto *grid = new QGridLayout(right);
  grid->setContentsMargins(18, 14, 18, 14);
  grid->setHorizontalSpacing(24);
  grid->setVerticalSpacing(10);
  nameLabel = deviceLabel(right, QStringLiteral("nameLabel"));
  productLabel = deviceLabel(right, QStringLiteral("productLabel"));
  snLabel = deviceLabel(right, QStringLiteral("snLabel"));
  uiidLabel = deviceLabel(right, QStringLiteral("uiidLabel"));
  ipLabel = deviceLabel(right, QStringLiteral("ipLabel"));
  macLabel = deviceLabel(right, QStringLiteral("macLabel"));
  cpuLabel = deviceLabel(right, QStringLiteral("cpuLabel"));
  romLabel = deviceLabel(right, QStringLiteral("romLabel"));
  // The order of this list is the order on screen, two to a row.
  const QList<QLabel *> labels{nameLabel, productLabel, snLabel,  uiidLabel,
                               ipLabel,   macLabel,     cpuLabel, romLabel};
  for (int i = 0; i < labels.size(); ++i) {
    // Lets the user select a value, such as the serial number or an address, and copy it.
    labels[i]->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Index 5, macLabel, lands in row 5 / 2 = 2 and column 5 % 2 = 1, beside ipLabel.
    grid->addWidget(labels[i], i / 2, i % 2);
  }
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);
  row->addWidget(right, 1);

  connect(restartBtn, &QPushButton::clicked, this, [this] { m_model->restart(this); });
  connect(sleepBtn, &QPushButton::clicked, this, [this] { m_model->sleep(this); });
  connect(closeBtn, &QPushButton::clicked, this, [this] { m_model->shutdown(this); });
  connect(m_model, &QZSettingDeviceDetailModel::changed, this, &QZSettingDeviceDetailView::refresh);
  // The model may already hold texts from before the connection, so the card fills itself once
  // without waiting for a signal.
  refresh();
}

void QZSettingDeviceDetailView::refresh() {
  const auto &t = m_model->texts();
  nameLabel->setText(t.name);
  productLabel->setText(t.product);
  snLabel->setText(t.sn);
  uiidLabel->setText(t.uid);
  ipLabel->setText(t.ip);
  macLabel->setText(t.mac);
  cpuLabel->setText(t.cpu);
  // romLabel shows the memory text, and uiidLabel above shows the uid.
  romLabel->setText(t.memory);
  // One flag governs the three power buttons, so they appear and disappear together.
  for (QPushButton *b : {restartBtn, sleepBtn, closeBtn}) b->setVisible(t.powerButtons);
  // The device's picture, drawn as the device list draws it.
  deviceImage->setPixmap(BindedDeviceCell::productPicture(t.image, deviceImage->size(), devicePixelRatioF()));
}

// ---- Run state -------------------------------------------------------------------------------

QZSettingDeviceRunStateView::QZSettingDeviceRunStateView(QZSettingDeviceRunStateModel *model, QWidget *parent)
    : QWidget(parent), m_model(model) {
  setObjectName(QStringLiteral("QZSettingDeviceRunStateView"));
  auto *outer = new QHBoxLayout(this);
  outer->setContentsMargins(24, 8, 24, 16);
  outer->setSpacing(16);

  // Run time and speeds.
  auto *runView = panel(this, kPanel, 8);
  runView->setObjectName(QStringLiteral("runView"));
  auto *run = new QVBoxLayout(runView);
  run->setContentsMargins(14, 12, 14, 12);
  run->setSpacing(8);
  auto *status = deviceLabel(runView, QStringLiteral("statusLabel"), 14);
  status->setText(QStringLiteral("● 运行中"));
  // This replaces the whole style sheet set by deviceLabel, so the transparent background has to
  // be given again.
  status->setStyleSheet(QStringLiteral("color: rgb(82,196,26); background: transparent;"));
  run->addWidget(status);
  auto *timeCaption = deviceLabel(runView, QStringLiteral("timeCaption"), 12, kGrey);
  timeCaption->setText(QStringLiteral("已运行"));
  run->addWidget(timeCaption);
  timeLabel = deviceLabel(runView, QStringLiteral("timeLabel"), 16);
  run->addWidget(timeLabel);
  auto *speedView = panel(runView, kCell, 4);
  speedView->setObjectName(QStringLiteral("speedView"));
  auto *speeds = new QGridLayout(speedView);
  speeds->setContentsMargins(10, 8, 10, 8);
  auto *up = deviceLabel(speedView, QStringLiteral("uploadCaption"), 12, kGrey);
  up->setText(QStringLiteral("上传 ↑"));
  auto *down = deviceLabel(speedView, QStringLiteral("downCaption"), 12, kGrey);
  down->setText(QStringLiteral("下载 ↓"));
  uploadLabel = deviceLabel(speedView, QStringLiteral("uploadLabel"));
  downLabel = deviceLabel(speedView, QStringLiteral("downLabel"));
  speeds->addWidget(up, 0, 0);
  speeds->addWidget(uploadLabel, 0, 1, Qt::AlignRight);
  speeds->addWidget(down, 1, 0);
  speeds->addWidget(downLabel, 1, 1, Qt::AlignRight);
  run->addWidget(speedView);
  run->addStretch(1);
  outer->addWidget(runView, 1);

  // CPU, memory, fan and disks.
  auto *cpuView = panel(this, kPanel, 8);
  cpuView->setObjectName(QStringLiteral("cpuView"));
  auto *cpu = new QVBoxLayout(cpuView);
  cpu->setContentsMargins(14, 12, 14, 12);
  cpu->setSpacing(8);
  auto *figures = new QGridLayout;
  figures->setHorizontalSpacing(18);
  // Makes the small grey captions; it captures cpuView, so it serves this panel only.
  auto caption = [cpuView](const QString &name, const QString &text) {
    auto *l = deviceLabel(cpuView, name, 12, kGrey);
    l->setText(text);
    return l;
  };
  cpuLabel = deviceLabel(cpuView, QStringLiteral("cpuLabel"), 16);
  // Despite its name this label holds the memory figure: it stands in column 1 under the 内存
  // caption, and refresh() fills it from f.memory. The fan's own state is shown by the icon in
  // column 2.
  fanLabel = deviceLabel(cpuView, QStringLiteral("fanLabel"), 16);
  blowerIconView = new DeviceFanView(cpuView);
  figures->addWidget(caption(QStringLiteral("cpuCaption"), QStringLiteral("CPU")), 0, 0);
  figures->addWidget(caption(QStringLiteral("temLabel"), QStringLiteral("内存")), 0, 1);
  figures->addWidget(caption(QStringLiteral("fengshanLabel"), QStringLiteral("风扇")), 0, 2);
  figures->addWidget(cpuLabel, 1, 0);
  figures->addWidget(fanLabel, 1, 1);
  figures->addWidget(blowerIconView, 1, 2, Qt::AlignLeft);
  cpu->addLayout(figures);
  auto *diskCaption = caption(QStringLiteral("diskCaption"), QStringLiteral("硬盘温度"));
  cpu->addWidget(diskCaption);
  // Sits above the bay rows and is shown only when the figures say singleDisk.
  diskN6TemperatureLabel = deviceLabel(cpuView, QStringLiteral("diskN6TemperatureLabel"));
  cpu->addWidget(diskN6TemperatureLabel);
  // One letter per bay, used in the object names: bay 0 gives diskAView, diskANameLabel and
  // diskATemperatureLabel. kBays must not exceed the five letters, or the index runs past the
  // string.
  const QString letters = QStringLiteral("ABCDE");
  for (int i = 0; i < QZSettingDeviceRunStateModel::kBays; ++i) {
    auto *view = panel(cpuView, kCell, 4);
    view->setObjectName(QStringLiteral("disk%1View").arg(letters[i]));
    auto *rowLayout = new QHBoxLayout(view);
    rowLayout->setContentsMargins(10, 0, 10, 0);
    auto *name = deviceLabel(view, QStringLiteral("disk%1NameLabel").arg(letters[i]));
    auto *temperature = deviceLabel(view, QStringLiteral("disk%1TemperatureLabel").arg(letters[i]));
    rowLayout->addWidget(name);
    rowLayout->addStretch(1);
    rowLayout->addWidget(temperature);
    // Kept so that refresh() can update the bays in place; all of them are built here, and unused
    // ones are only hidden.
    diskRows[i] = {view, name, temperature};
    cpu->addWidget(view);
  }
  cpu->addStretch(1);
  outer->addWidget(cpuView, 1);

  connect(m_model, &QZSettingDeviceRunStateModel::changed, this, &QZSettingDeviceRunStateView::refresh);
  refresh();
}

void QZSettingDeviceRunStateView::refresh() {
  const auto &f = m_model->figures();
  // A figure that is still empty shows as a dash, so its line keeps its place and does not look
  // broken.
  timeLabel->setText(f.uptime.isEmpty() ? QStringLiteral("-") : f.uptime);
  uploadLabel->setText(f.upload.isEmpty() ? QStringLiteral("-") : f.upload);
  downLabel->setText(f.download.isEmpty() ? QStringLiteral("-") : f.download);
  cpuLabel->setText(f.cpu.isEmpty() ? QStringLiteral("-") : f.cpu);
  fanLabel->setText(f.memory.isEmpty() ? QStringLiteral("-") : f.memory);
  // Whatever the fan state is, only Turning spins the icon; the others leave it still and grey.
  blowerIconView->setTurning(f.fan == QZSettingDeviceRunStateModel::Fan::Turning);
  diskN6TemperatureLabel->setVisible(f.singleDisk);
  diskN6TemperatureLabel->setText(f.singleDiskTemperature);
  for (int i = 0; i < QZSettingDeviceRunStateModel::kBays; ++i) {
    const auto &row = f.rows[i];
    // A hidden row takes no room in the layout, so the visible bays close up. Height and texts are
    // still set, ready for when it is shown.
    diskRows[i].view->setVisible(row.visible);
    diskRows[i].view->setFixedHeight(row.height);
    diskRows[i].name->setText(row.name);
    diskRows[i].temperature->setText(row.temperature);
  }
}

// ---- The typed confirmation --------------------------------------------------------------------

SettingDeleUserPopVC::SettingDeleUserPopVC(std::unique_ptr<SettingDeleUserModel> model, QWidget *parent)
    : QDialog(parent, Qt::Sheet | Qt::FramelessWindowHint), m_model(std::move(model)) {
  setObjectName(QStringLiteral("SettingDeleUserPopVC"));
  // Blocks only the window the popup belongs to, not the whole application.
  setWindowModality(Qt::WindowModal);
  setAutoFillBackground(true);
  // The white goes in through the palette and needs autoFillBackground to be painted; unlike a
  // style sheet without a selector, it leaves the buttons' and the field's own look alone.
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::white);
  setPalette(palette);
  setFixedSize(400, 250);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(28, 16, 28, 22);
  layout->setSpacing(12);
  auto *head = new QHBoxLayout;
  titleLabel = deviceLabel(this, QStringLiteral("titleLabel"), 16);
  titleLabel->setText(m_model->title());
  closeBtn = new QPushButton(QStringLiteral("✕"), this);
  closeBtn->setObjectName(QStringLiteral("closeBtn"));
  closeBtn->setFlat(true);
  closeBtn->setFixedSize(24, 24);
  closeBtn->setCursor(Qt::PointingHandCursor);
  head->addWidget(titleLabel, 1, Qt::AlignCenter);
  head->addWidget(closeBtn);
  layout->addLayout(head);
  detailLabel = deviceLabel(this, QStringLiteral("detailLabel"), 13, QColor(102, 102, 102));
  detailLabel->setWordWrap(true);
  detailLabel->setText(m_model->detail());
  layout->addWidget(detailLabel);
  inputTextField = new QLineEdit(this);
  inputTextField->setObjectName(QStringLiteral("inputTextField"));
  inputTextField->setAlignment(Qt::AlignCenter);
  inputTextField->setFixedHeight(32);
  // The phrase to type must fit in these 64 characters, or it could not be entered in full.
  inputTextField->setMaxLength(64);
  // The empty field shows the phrase itself, so the user sees what to type.
  inputTextField->setPlaceholderText(m_model->phrase());
  layout->addWidget(inputTextField);
  sureBtn = new QPushButton(QStringLiteral("确定"), this);
  sureBtn->setObjectName(QStringLiteral("sureBtn"));
  sureBtn->setFixedHeight(32);
  sureBtn->setCursor(Qt::PointingHandCursor);
  sureBtn->setStyleSheet(
      QStringLiteral("QPushButton { color: rgb(230,60,60); background: white;"
                     " border: 1px solid rgb(230,60,60); border-radius: 4px; }"));
  layout->addWidget(sureBtn);
  m_model->setView(this);
  // The text is passed on just as typed. Nothing is compared here and the dialog stays open after
  // the click; it closes as accepted only when the model emits closeRequested.
  connect(sureBtn, &QPushButton::clicked, this, [this] { m_model->tapSure(inputTextField->text()); });
  // The cross ends the dialog as rejected without telling the model.
  connect(closeBtn, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_model.get(), &SettingDeleUserModel::closeRequested, this, &QDialog::accept);
}

// ---- The page ----------------------------------------------------------------------------------

QZSettingDeviceManagerPage::QZSettingDeviceManagerPage(std::unique_ptr<QZSettingDeviceDetailModel> detail,
                                                       std::unique_ptr<QZSettingDeviceRunStateModel> runState,
                                                       QWidget *parent)
    : SettingPage(QStringLiteral("设备管理"), parent),
      m_detail(std::move(detail)),
      m_runState(std::move(runState)) {
  setObjectName(HomeChildNames::className(HomeChild::DeviceSetting));
  // The cards are given plain pointers, so the models must exist before them; the initialiser list
  // has already stored both.
  m_detailView = new QZSettingDeviceDetailView(m_detail.get(), this);
  m_runStateView = new QZSettingDeviceRunStateView(m_runState.get(), this);
  setRowViews({m_detailView, m_runStateView});

  auto *foot = new QHBoxLayout;
  foot->setContentsMargins(24, 14, 24, 16);
  foot->setSpacing(16);
  foot->addStretch(1);
  switchDevice = outlineButton(this, QStringLiteral("switchDevice"), QStringLiteral("切换设备"), kText);
  unbundDevice =
      outlineButton(this, QStringLiteral("unbundDevice"), QStringLiteral("解绑设备"), QColor(219, 186, 146));
  foot->addWidget(switchDevice);
  foot->addWidget(unbundDevice);
  foot->addStretch(1);
  setFooter(foot);

  connect(switchDevice, &QPushButton::clicked, this, [this] { m_detail->switchDevice(this); });
  connect(unbundDevice, &QPushButton::clicked, this, [this] { m_detail->unbind(this); });
  // The unbind click only asks; the model answers with the setup for the popup, and the page opens
  // it.
  connect(m_detail.get(), &QZSettingDeviceDetailModel::unbindRequested, this,
          [this](const SettingDeleUserModel::Setup &setup) {
            // Closes a popup that is still open, so a second request does not stack another on
            // top. Nothing here resets m_popup, so it has to turn null by itself once the popup is
            // deleted.
            if (m_popup) m_popup->close();
            auto *pop = new SettingDeleUserPopVC(
                std::make_unique<SettingDeleUserModel>(&m_detail->flows(), setup), this);
            // open() returns at once, so the popup lives on the heap and deletes itself when it
            // ends, by accept and reject as well as by close.
            pop->setAttribute(Qt::WA_DeleteOnClose);
            m_popup = pop;
            pop->open();
          });
}

QZSettingDeviceManagerPage::~QZSettingDeviceManagerPage() {
  // A hide during the base class's destruction no longer reaches this class's hideEvent, so the
  // stop is made here while m_runState still exists.
  m_runState->stop();
}

void QZSettingDeviceManagerPage::showEvent(QShowEvent *event) {
  SettingPage::showEvent(event);
  // Runs on every show, so coming back to the page asks for the details again.
  m_detail->load();
  m_runState->start();
}

void QZSettingDeviceManagerPage::hideEvent(QHideEvent *event) {
  SettingPage::hideEvent(event);
  // Pairs with start() in showEvent. A page hidden and then destroyed calls stop() twice, so
  // stop() must accept being called when already stopped.
  m_runState->stop();
}
