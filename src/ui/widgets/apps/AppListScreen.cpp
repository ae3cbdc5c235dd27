/*
 * Draws the tools list as headed groups of clickable tiles and lays them out by hand in a scroll
 * area. When the model reports changed sections, all headers and tiles are thrown away and made
 * again, then positioned. A change of the viewport's size only repositions them. Tiles are kept in
 * one flat list in section order, so building and placing must walk the sections in the same
 * order. A press on a tile goes through its callback to the model.
 */
#include "ui/widgets/apps/AppListScreen.h"

#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/kit/OutsideText.h"

#include <QBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>

// ---- Tile ------------------------------------------------------------------------------

AppListViewItem::AppListViewItem(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("AppListViewItem"));
  setFixedSize(kSize);
  setCursor(Qt::PointingHandCursor);
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(16, 10, 12, 10);
  row->setSpacing(12);
  m_icon = new QLabel(this);
  m_icon->setObjectName(QStringLiteral("iconImage"));
  m_icon->setFixedSize(40, 40);
  row->addWidget(m_icon);
  auto *texts = new QVBoxLayout;
  texts->setSpacing(4);
  texts->addStretch(1);
  m_title = new QLabel(this);
  m_title->setObjectName(QStringLiteral("titleLabel"));
  m_title->setFont(kit::pixelFont(15, QFont::DemiBold));
  m_content = new QLabel(this);
  m_content->setObjectName(QStringLiteral("contentLabel"));
  m_content->setFont(kit::pixelFont(12));
  texts->addWidget(m_title);
  texts->addWidget(m_content);
  texts->addStretch(1);
  row->addLayout(texts, 1);
  colour();
}

void AppListViewItem::setModel(const AppListRecord &record) {
  m_model = record;
  // A null record is stored but leaves the icon and texts as they were; presses then do nothing.
  if (!record) return;
  m_icon->setPixmap(kit::namedImage(record->image, QSize(40, 40)));
  kit::setOutsideText(m_title, record->title);
  kit::setOutsideText(m_content, record->detailTitle);
}

// Works from m_hovered alone, so that flag must be changed before the call.
void AppListViewItem::colour() {
  const QString title = m_hovered ? kHover.name() : QStringLiteral("black");
  const QString content = m_hovered ? kHover.name() : QStringLiteral("rgb(153,153,153)");
  m_title->setStyleSheet(QStringLiteral("color: %1;").arg(title));
  m_content->setStyleSheet(QStringLiteral("color: %1;").arg(content));
}

void AppListViewItem::enterEvent(QEnterEvent *event) {
  QWidget::enterEvent(event);
  m_hovered = true;
  colour();
}

void AppListViewItem::leaveEvent(QEvent *event) {
  QWidget::leaveEvent(event);
  m_hovered = false;
  colour();
}

void AppListViewItem::mousePressEvent(QMouseEvent *event) {
  QWidget::mousePressEvent(event);
  // Acts on the press, not the release. The callback comes last, so nothing of the tile is used
  // after it.
  if (event->button() == Qt::LeftButton && tapBtnBlock && m_model) tapBtnBlock(m_model);
}

void AppListViewItem::paintEvent(QPaintEvent *) {
  // A white card with a soft shadow.
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF card = QRectF(rect()).adjusted(4, 4, -4, -4);
  // Four faint layers, the largest first, overlap and so grow darker towards the card. For i = 4
  // the card's outline grows by 4 px, moves 1 px down and gets a corner radius of 9; for i = 1 the
  // radius is 6.
  for (int i = 4; i > 0; --i) {
    QPainterPath shadow;
    shadow.addRoundedRect(card.adjusted(-i, -i + 1, i, i + 1), 5 + i, 5 + i);
    painter.fillPath(shadow, QColor(0, 0, 0, 6));
  }
  QPainterPath path;
  path.addRoundedRect(card, 5, 5);
  painter.fillPath(path, Qt::white);
}

// ---- List ------------------------------------------------------------------------------

AppListScreen::AppListScreen(std::unique_ptr<AppListViewModel> model, QWidget *parent)
    : QWidget(parent), m_model(std::move(model)) {
  setObjectName(QStringLiteral("AppListViewController"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  m_scroll = new QScrollArea(this);
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // place() sizes the content itself; a resizable scroll area would override that size.
  m_scroll->setWidgetResizable(false);
  m_content = new QWidget;
  m_content->setObjectName(QStringLiteral("collectionView"));
  m_content->setAutoFillBackground(true);
  QPalette white = m_content->palette();
  white.setColor(QPalette::Window, Qt::white);
  m_content->setPalette(white);
  m_scroll->setPalette(white);
  m_scroll->setWidget(m_content);
  layout->addWidget(m_scroll);
  // The tiles follow the viewport's width, which settles after this
  // widget's own resize.
  m_scroll->viewport()->installEventFilter(this);
  m_model->setContainer(this);
  // Connected before load(), so a change signalled from within load() is not missed.
  connect(m_model.get(), &AppListViewModel::sectionsChanged, this, &AppListScreen::rebuild);
  m_model->load();
}

AppListScreen::~AppListScreen() = default;

void AppListScreen::rebuild() {
  qDeleteAll(m_headers);
  qDeleteAll(m_tiles);
  m_headers.clear();
  m_tiles.clear();
  for (const AppListSection &section : m_model->sections()) {
    // The heading comes from the section's first record, so a section must not be empty.
    QLabel *header = kit::outsideTextLabel(section.first()->sectionTitle, m_content);
    header->setObjectName(QStringLiteral("AppListHeadItem"));
    header->setFont(kit::pixelFont(16, QFont::DemiBold));
    header->setStyleSheet(QStringLiteral("color: rgb(51,51,51);"));
    header->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    header->setContentsMargins(0, 0, 0, 10);
    // A child added to a parent already on screen stays hidden until it is shown.
    header->show();
    m_headers << header;
    for (const AppListRecord &record : section) {
      auto *tile = new AppListViewItem(m_content);
      tile->setModel(record);
      // The model is a member and is destroyed before the tiles, which go later as child widgets;
      // the guarded pointer is null in between.
      QPointer<AppListViewModel> model(m_model.get());
      tile->tapBtnBlock = [model](const AppListRecord &r) {
        if (model) model->tapTool(r);
      };
      tile->show();
      m_tiles << tile;
    }
  }
  // New headers and tiles have no position until this runs.
  place();
}

bool AppListScreen::eventFilter(QObject *watched, QEvent *event) {
  // The event is only watched: it still goes on to the viewport.
  if (watched == m_scroll->viewport() && event->type() == QEvent::Resize) place();
  return QWidget::eventFilter(watched, event);
}

void AppListScreen::place() {
  // Never narrower than one tile with its insets, 232 + 40 = 272; a smaller viewport cuts off the
  // right side.
  const int width = qMax(m_scroll->viewport()->width(), AppListViewItem::kSize.width() + 2 * kSideInset);
  const int step = AppListViewItem::kSize.width() + kSpacing;
  // One spacing is added because the last tile of a line needs no gap after it. At a width of 514,
  // (514 - 40 + 10) / 242 gives 2 columns; without the addition it would give 1.
  const int columns = qMax(1, (width - 2 * kSideInset + kSpacing) / step);
  int y = 0;
  int tile = 0;
  const auto &sections = m_model->sections();
  // The model's sections may differ from those last built, for example if a resize comes before
  // the rebuild, so the loops are also bounded by the widgets that exist.
  for (int s = 0; s < sections.size() && s < m_headers.size(); ++s) {
    m_headers[s]->setGeometry(kSideInset, y, width - 2 * kSideInset, kHeaderHeight);
    y += kHeaderHeight + kTopInset;
    const int count = static_cast<int>(sections[s].size());
    // The tile index runs on across sections, while i restarts in each and gives column and line.
    for (int i = 0; i < count && tile < m_tiles.size(); ++i, ++tile) {
      m_tiles[tile]->move(kSideInset + (i % columns) * step,
                          y + (i / columns) * (AppListViewItem::kSize.height() + kSpacing));
    }
    // Rounded up: 7 tiles in 3 columns take 3 lines, which adds 3 * 80 + 2 * 10 + 5 = 265 to y. An
    // empty section has 0 lines, and qMax keeps its spacing from going negative.
    const int lines = (count + columns - 1) / columns;
    y += lines * AppListViewItem::kSize.height() + qMax(0, lines - 1) * kSpacing + kTopInset;
  }
  // The scroll range follows from this size, so it is set once the last section's end is known.
  m_content->resize(width, y + kSpacing);
}
