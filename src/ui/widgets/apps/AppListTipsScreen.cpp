#include "ui/widgets/apps/AppListTipsScreen.h"

#include "ui/widgets/apps/AppListScreen.h"
#include "ui/widgets/home/HomeChildFactory.h"
#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/kit/OutsideText.h"

#include <QBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>
#include <functional>

const QList<AppToolKind> AppToolMakers::kKinds{
    AppToolKind::Offline,   AppToolKind::AppDownload, AppToolKind::Samba, AppToolKind::WebDAV,
    AppToolKind::LocalMode, AppToolKind::Notebook,    AppToolKind::Baidu};

AppToolScreen AppToolMakers::make(AppToolKind kind, QWidget *parent) const {
  const auto it = m_makers.find(kind);
  return it == m_makers.end() ? AppToolScreen{} : it->second(parent);
}

namespace {

QString toolTitle(AppToolKind kind) {
  for (const AppToolRow &row : AppListViewModel::kToolRows)
    if (row.kind == kind) return QString::fromUtf8(row.title);
  return {};
}

// A tool whose screen is not there yet: its title and "暂未开放".
QWidget *placeholder(AppToolKind kind, QWidget *parent) {
  auto *screen = new HomePlaceholderScreen(HomeChild::AppList, toolTitle(kind), parent);
  screen->setObjectName(QStringLiteral("toolPlaceholder"));
  return screen;
}

void paintCard(QWidget *widget, int radius) {
  QPainter painter(widget);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF card = QRectF(widget->rect()).adjusted(3, 3, -3, 0);
  for (int i = 3; i > 0; --i) {
    QPainterPath shadow;
    shadow.addRoundedRect(card.adjusted(-i, -i, i, i), radius + i, radius + i);
    painter.fillPath(shadow, QColor(0, 0, 0, 7));
  }
  QPainterPath path;
  path.addRoundedRect(card, radius, radius);
  painter.fillPath(path, Qt::white);
}

// The child area: white, rounded, a soft shadow.
class ChildArea : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent *) override { paintCard(this, 4); }
};

// The tab strip's scroll area: no scroll bars; the wheel (either direction)
// scrolls it sideways a whole tab per notch.
class TabArea : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;

  // Runs after each resize (the screen lays its tabs out again).
  std::function<void()> resized;
  // While the strip scrolls: the left edge of each tab in the strip and how
  // many tabs the area shows at once; empty and 0 while every tab fits.
  QList<int> starts;
  int shown = 0;

  // The tab at the area's left edge (the one cut there, if any).
  int firstInView() const {
    const int value = horizontalScrollBar()->value();
    const auto after = std::upper_bound(starts.begin(), starts.end(), value);
    return std::max(0, static_cast<int>(after - starts.begin()) - 1);
  }

 protected:
  void resizeEvent(QResizeEvent *event) override {
    QScrollArea::resizeEvent(event);
    if (resized) resized();
  }
  void wheelEvent(QWheelEvent *event) override {
    const QPoint delta = event->angleDelta();
    const int turn = delta.x() != 0 ? delta.x() : delta.y();
    if (!starts.isEmpty() && turn != 0) {
      const int notches = std::max(1, std::abs(turn) / 120);
      const int first = firstInView() + (turn > 0 ? -notches : notches);
      // Past the last whole view the scroll bar stops at its end.
      horizontalScrollBar()->setValue(starts[std::clamp(first, 0, static_cast<int>(starts.size()) - 1)]);
    }
    event->accept();
  }
};

}  // namespace

// ---- Tab ------------------------------------------------------------------------------

AppListTipHeadView::AppListTipHeadView(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("AppListTipHeadView"));
  setFixedHeight(kSize.height());
  setMinimumWidth(kMinWidth);
  setMaximumWidth(kSize.width());
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(14, 4, 8, 0);
  row->setSpacing(6);
  m_icon = new QLabel(this);
  m_icon->setFixedSize(18, 18);
  row->addWidget(m_icon);
  m_title = new QLabel(this);
  m_title->setObjectName(QStringLiteral("titleLabel"));
  m_title->setFont(kit::pixelFont(13));
  m_title->setStyleSheet(QStringLiteral("color: rgb(51,51,51);"));
  // The label takes the room the tab leaves it; fitTitle elides to that.
  m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  m_title->installEventFilter(this);
  row->addWidget(m_title, 1);
  m_close = new QPushButton(QStringLiteral("×"), this);
  m_close->setObjectName(QStringLiteral("closeBtn"));
  m_close->setFixedSize(18, 18);
  m_close->setFlat(true);
  m_close->setStyleSheet(
      QStringLiteral("QPushButton { border: none; color: rgb(153,153,153); font-size: 15px; }"
                     "QPushButton:hover { color: rgb(51,51,51); }"));
  row->addWidget(m_close);
  connect(m_close, &QPushButton::clicked, this, [this] {
    if (tapCloseBlock && m_model) tapCloseBlock(m_model);
  });
}

void AppListTipHeadView::setModel(const AppListRecord &record) {
  m_model = record;
  if (!record) return;
  m_icon->setPixmap(kit::namedImage(record->image, QSize(18, 18)));
  m_close->setVisible(record->type != AppToolKind::Tools);
  fitTitle();
  update();
}

void AppListTipHeadView::fitTitle() {
  const QString title = m_model ? m_model->title : QString();
  const QString shown = m_title->fontMetrics().elidedText(title, Qt::ElideRight, m_title->width());
  kit::setOutsideText(m_title, shown);
  kit::setOutsideToolTip(m_title, shown == title ? QString() : title);
}

bool AppListTipHeadView::eventFilter(QObject *watched, QEvent *event) {
  if (watched == m_title && event->type() == QEvent::Resize) fitTitle();
  return QWidget::eventFilter(watched, event);
}

void AppListTipHeadView::mousePressEvent(QMouseEvent *event) {
  QWidget::mousePressEvent(event);
  if (event->button() == Qt::LeftButton && tapBlock) tapBlock();
}

void AppListTipHeadView::paintEvent(QPaintEvent *) {
  // The selected tab joins the child area below it.
  if (m_model && m_model->isSelect) paintCard(this, 5);
}

// ---- Page -----------------------------------------------------------------------------

AppListTipsScreen::AppListTipsScreen(Services services, const AppToolMakers &makers, QWidget *parent)
    : QWidget(parent), m_model(std::make_unique<AppListTipsViewModel>(services.page)) {
  setObjectName(QStringLiteral("AppListTipsVC"));
  setAutoFillBackground(true);
  QPalette grey = palette();
  grey.setColor(QPalette::Window, QColor(250, 250, 250));
  setPalette(grey);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 12, 16, 16);
  layout->setSpacing(0);
  m_tabArea = new TabArea(this);
  m_tabArea->setObjectName(QStringLiteral("collectionScrollView"));
  m_tabArea->setFrameShape(QFrame::NoFrame);
  m_tabArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_tabArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_tabArea->setFixedHeight(AppListTipHeadView::kSize.height());
  m_tabArea->viewport()->setAutoFillBackground(false);
  // Tabs added or closed, or the page resized: the selected tab stays in view.
  connect(m_tabArea->horizontalScrollBar(), &QScrollBar::rangeChanged, this,
          &AppListTipsScreen::keepSelectedTabInView);
  m_strip = new QWidget;
  m_strip->setObjectName(QStringLiteral("collectionView"));
  m_strip->setFixedHeight(AppListTipHeadView::kSize.height());
  m_stripLayout = new QHBoxLayout(m_strip);
  m_stripLayout->setContentsMargins(0, 0, 0, 0);
  m_stripLayout->setSpacing(0);
  m_stripLayout->addStretch(1);
  m_tabArea->setWidget(m_strip);
  static_cast<TabArea *>(m_tabArea)->resized = [this] {
    layTabs();
    keepSelectedTabInView();
  };
  layout->addWidget(m_tabArea);
  m_childView = new ChildArea(this);
  m_childView->setObjectName(QStringLiteral("childView"));
  auto *stack = new QStackedLayout(m_childView);
  stack->setContentsMargins(3, 3, 3, 3);
  stack->setStackingMode(QStackedLayout::StackAll);
  layout->addWidget(m_childView, 1);

  // Every screen is made once, with the page.
  for (AppToolKind kind : AppToolMakers::kKinds) {
    AppToolScreen screen = makers.make(kind, m_childView);
    if (!screen.widget) screen.widget = placeholder(kind, m_childView);
    screen.widget->hide();
    stack->addWidget(screen.widget);
    m_screens[kind] = std::move(screen);
  }
  m_list = new AppListScreen(std::make_unique<AppListViewModel>(services.list), m_childView);
  stack->addWidget(m_list);
  m_screens[AppToolKind::Tools] = AppToolScreen{m_list, {}};
  connect(m_list->viewModel(), &AppListViewModel::toolChosen, m_model.get(), &AppListTipsViewModel::openTool);

  m_model->setContainer(this);
  connect(m_model.get(), &AppListTipsViewModel::tabsChanged, this, &AppListTipsScreen::renderTabs);
  connect(m_model.get(), &AppListTipsViewModel::screenShown, this,
          [this](std::optional<AppToolKind> kind) { showTool(kind); });
  renderTabs();
  showTool(m_model->shownKind());
}

AppListTipsScreen::~AppListTipsScreen() = default;

QWidget *AppListTipsScreen::screenOf(AppToolKind kind) const {
  const auto it = m_screens.find(kind);
  return it == m_screens.end() ? nullptr : it->second.widget.data();
}

void AppListTipsScreen::renderTabs() {
  const QList<AppListRecord> &tabs = m_model->tabs();
  while (m_tabViews.size() > tabs.size()) delete m_tabViews.takeLast();
  while (m_tabViews.size() < tabs.size()) {
    auto *tab = new AppListTipHeadView(m_strip);
    m_stripLayout->insertWidget(static_cast<int>(m_tabViews.size()), tab);
    // Shown now, not at the layout's later pass: the strip measures it below.
    tab->show();
    m_tabViews << tab;
  }
  for (int i = 0; i < tabs.size(); ++i) {
    AppListTipHeadView *tab = m_tabViews[i];
    tab->setModel(tabs[i]);
    QPointer<AppListTipsViewModel> model(m_model.get());
    tab->tapBlock = [model, i] {
      if (model) model->selectTab(i);
    };
    tab->tapCloseBlock = [model](const AppListRecord &record) {
      if (model) model->closeTab(record);
    };
  }
  layTabs();
  keepSelectedTabInView();
}

void AppListTipsScreen::layTabs() {
  auto *area = static_cast<TabArea *>(m_tabArea);
  const int room = area->viewport()->width();
  const int count = static_cast<int>(m_tabViews.size());
  constexpr int kMin = AppListTipHeadView::kMinWidth;
  // Too many for the room: as many tabs as fit at their narrowest share it.
  const int shown = count * kMin > room ? std::max(1, room / kMin) : 0;
  const int width = shown > 0 ? std::max(kMin, room / shown) : 0;
  // The pixels that room / shown leaves over go one each to the first tabs
  // of every run of `shown`, so any `shown` tabs side by side fill the room
  // exactly: wherever the strip stops, even at its end, no tab shows a
  // sliver at either edge.
  const int leftover = shown > 0 ? std::max(0, room - shown * width) : 0;
  area->starts.clear();
  area->shown = shown;
  int end = 0;
  for (int i = 0; i < count; ++i) {
    AppListTipHeadView *tab = m_tabViews[i];
    if (shown > 0) {
      const int own = width + (i % shown < leftover ? 1 : 0);
      area->starts << end;
      end += own;
      tab->setMinimumWidth(own);
      tab->setMaximumWidth(own);
    } else {
      tab->setMinimumWidth(kMin);
      tab->setMaximumWidth(AppListTipHeadView::kSize.width());
    }
  }
  m_strip->resize(shown > 0 ? end : room, area->viewport()->height());
  m_stripLayout->activate();
}

void AppListTipsScreen::keepSelectedTabInView() {
  const int selected = m_model->selectedIndex();
  if (selected < 0 || selected >= m_tabViews.size()) return;
  m_stripLayout->activate();
  const auto *area = static_cast<TabArea *>(m_tabArea);
  if (area->starts.isEmpty()) return m_tabArea->ensureWidgetVisible(m_tabViews[selected], 0, 0);
  // Whole tabs only: the first tab in view moves just enough to show the
  // selected one.
  const int count = static_cast<int>(area->starts.size());
  if (selected >= count) return;
  int first = area->firstInView();
  if (selected < first) first = selected;
  if (selected >= first + area->shown) first = selected - area->shown + 1;
  first = std::clamp(first, 0, std::max(0, count - area->shown));
  m_tabArea->horizontalScrollBar()->setValue(area->starts[first]);
}

void AppListTipsScreen::showTool(std::optional<AppToolKind> kind) {
  for (auto &[screenKind, screen] : m_screens)
    if (screen.widget) screen.widget->setVisible(kind && screenKind == *kind);
  if (!kind) return;
  const auto it = m_screens.find(*kind);
  if (it == m_screens.end()) return;
  if (it->second.widget) it->second.widget->raise();
  if (it->second.selected) it->second.selected();
}
