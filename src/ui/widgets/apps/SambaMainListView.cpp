/*
 * Turns a ServiceRowLook into the visible parts, texts and switch picture of one row, and builds
 * the help block shown under the rows. setLook is the single place where a look is applied: the
 * constructor calls it with an empty one, and setLocalModel converts its record and passes through
 * it. A click changes nothing in the row itself. It only runs a callback, and the row looks
 * different once a new look is set.
 */
#include "ui/widgets/apps/SambaMainListView.h"

#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/kit/OutsideText.h"
#include "ui/widgets/settings/SettingsPaint.h"

#include <QBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

namespace {

// The parent owns the label. The colour is style sheet text, such as rgb(51,51,51), and the size
// is in pixels.
QLabel *label(QWidget *parent, const char *name, int size, const char *colour) {
  auto *l = new QLabel(parent);
  l->setObjectName(QString::fromLatin1(name));
  l->setFont(kit::pixelFont(size));
  l->setStyleSheet(QStringLiteral("color: %1;").arg(QString::fromLatin1(colour)));
  return l;
}

}  // namespace

SambaMainListView::SambaMainListView(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("SambaMainListView"));
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(20, 0, 20, 0);
  outer->setSpacing(0);
  m_gap = new QWidget(this);
  m_gap->setFixedHeight(kGroupGap);
  m_topView = new kit::FillView(this);
  m_topView->setObjectName(QStringLiteral("topView"));
  m_topView->setFill(Qt::white);
  m_topView->setFixedHeight(4);
  m_backView = new kit::FillView(this);
  m_backView->setObjectName(QStringLiteral("backView"));
  m_backView->setFill(Qt::white, 4);
  m_bottomView = new kit::FillView(this);
  m_bottomView->setObjectName(QStringLiteral("bottomView"));
  m_bottomView->setFill(Qt::white);
  m_bottomView->setFixedHeight(4);
  outer->addWidget(m_gap);
  outer->addWidget(m_topView);
  outer->addWidget(m_backView);
  outer->addWidget(m_bottomView);

  auto *row = new QHBoxLayout(m_backView);
  row->setContentsMargins(16, 10, 16, 10);
  auto *texts = new QVBoxLayout;
  texts->setSpacing(2);
  m_title = label(m_backView, "titleLabel", 14, "rgb(51,51,51)");
  m_desc = label(m_backView, "descLabel", 12, "rgb(153,153,153)");
  texts->addWidget(m_title);
  texts->addWidget(m_desc);
  row->addLayout(texts, 1);
  m_detail = label(m_backView, "detailLabel", 13, "rgb(102,102,102)");
  m_detail->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  row->addWidget(m_detail);
  m_switch = new QPushButton(m_backView);
  m_switch->setObjectName(QStringLiteral("statSwitch"));
  m_switch->setFlat(true);
  m_switch->setCheckable(true);
  m_switch->setCursor(Qt::PointingHandCursor);
  m_switch->setIconSize(settingsui::kSwitchSize);
  // Leaves 4 pixels at the left and right of the switch picture and 2 above and below it.
  m_switch->setFixedSize(settingsui::kSwitchSize + QSize(8, 4));
  m_switch->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
  row->addWidget(m_switch);
  m_arrow = new QLabel(m_backView);
  m_arrow->setObjectName(QStringLiteral("rowImage"));
  m_arrow->setPixmap(kit::namedImage(QStringLiteral("icon_right"), QSize(8, 14)));
  row->addWidget(m_arrow);
  // A checkable button has already flipped itself when clicked is sent, so the handler first puts
  // the old state back. setChecked does not send clicked, so neither this handler nor setLook can
  // set off tapSwitchBlock by itself.
  connect(m_switch, &QPushButton::clicked, this, [this] {
    // The row shows the record's state until the page redraws it.
    m_switch->setChecked(m_look.switchStatus);
    if (tapSwitchBlock) tapSwitchBlock();
  });
  // Comes last because setLook touches all the child widgets made above.
  setLook({});
}

void SambaMainListView::setLook(const ServiceRowLook &look) {
  m_look = look;
  // In a group of three, the first row shows the gap and the bottom strip, the middle one both
  // strips, and the last one only the top strip.
  m_gap->setVisible(look.beginsGroup);
  m_topView->setVisible(!look.beginsGroup);
  m_bottomView->setVisible(look.beginsGroup || !look.endsGroup);
  m_title->setText(look.title);
  m_desc->setText(look.detail);
  m_desc->setFixedHeight(look.detail.isEmpty() ? 0 : kDescHeight);
  // A hidden label drops out of the layout together with its 2-pixel spacing, so the title stands
  // alone in the row.
  m_desc->setVisible(!look.detail.isEmpty());
  kit::setOutsideText(m_detail, look.rightT);  // the device's user name
  m_switch->setVisible(look.isSwitch);
  m_switch->setChecked(look.switchStatus);
  // The icon holds one picture and does not follow the checked state, so it is chosen again with
  // each look.
  m_switch->setIcon(QIcon(settingsui::image(
      look.switchStatus ? QStringLiteral("icon_switch_on") : QStringLiteral("icon_switch_off"),
      settingsui::kSwitchSize)));
  // A record that is neither a switch nor a row gets no control at the right end.
  m_arrow->setVisible(!look.isSwitch && look.isRow);
}

void SambaMainListView::setLocalModel(const LocalListModel &model) {
  // Copies the ServiceRow part of the record; the group flags start false and come from its kind.
  // Switch sets only beginsGroup, Password only endsGroup, and another kind leaves both false,
  // which makes a middle row.
  ServiceRowLook look{static_cast<const ServiceRow &>(model)};
  look.beginsGroup = model.item == LocalModeListModelItem::Switch;
  look.endsGroup = model.item == LocalModeListModelItem::Password;
  setLook(look);
}

void SambaMainListView::mousePressEvent(QMouseEvent *event) {
  QWidget::mousePressEvent(event);
  // Acts on the press, not the release. The switch button accepts its own left presses, so they do
  // not run tapCellBlock as well.
  if (event->button() == Qt::LeftButton && tapCellBlock) tapCellBlock();
}

SambaMainBottomView::SambaMainBottomView(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("SambaMainBottomView"));
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(20, 10, 20, 0);
  auto *card = new kit::FillView(this);
  card->setFill(Qt::white, 4);
  outer->addWidget(card);
  auto *layout = new QVBoxLayout(card);
  layout->setContentsMargins(16, 12, 16, 12);
  layout->setSpacing(6);
  m_title = label(card, "titleLabel", 14, "rgb(51,51,51)");
  m_title->setText(kTitle);
  m_detail = label(card, "detailLabel", 12, "rgb(102,102,102)");
  // Without wrapping, the longest line of the help text would set the minimum width of the whole
  // page.
  m_detail->setWordWrap(true);
  m_user = label(card, "userLabel", 12, "rgb(102,102,102)");
  layout->addWidget(m_title);
  layout->addWidget(m_detail);
  layout->addWidget(m_user);
}
