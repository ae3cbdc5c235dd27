/*
 * Shows the model's entries as a line of icons or a column of named rows, and reports the chosen
 * one. A press runs the entry's tapBlock, which calls choose on the model; the model answers
 * through changed, which runs render, and serviceChosen, which runs the stored handler. render
 * keeps the entry widgets while their number and the look stay the same, and builds them anew
 * otherwise. The model holds the selection, and the entries keep a copy for painting.
 */
#include "ui/widgets/apps/ThirdServerListScreen.h"

#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/kit/OutsideText.h"

#include <QBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

// ---- Items ---------------------------------------------------------------------------

ThirdCollectionViewItem::ThirdCollectionViewItem(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ThirdCollectionViewItem"));
  setCursor(Qt::PointingHandCursor);
  m_icon = new QLabel(this);
  m_icon->setObjectName(QStringLiteral("iconView"));
  m_icon->setFixedSize(ThirdServerListScreen::kIconItem);
  // ThirdTableViewItem casts this layout back to QHBoxLayout to add its title, so its type must
  // stay the same.
  auto *row = new QHBoxLayout(this);
  // With the 20 x 20 icon these margins make an entry of 28 x 28, the kIconItem size plus 8 that
  // sizeHint counts with.
  row->setContentsMargins(4, 4, 4, 4);
  row->setSpacing(8);
  row->addWidget(m_icon);
}

void ThirdCollectionViewItem::setSelected(bool selected) {
  m_selected = selected;
  update();
}

QColor ThirdCollectionViewItem::background() const {
  return m_selected ? ThirdServerListViewModel::kSelectedColour : QColor(Qt::transparent);
}

void ThirdCollectionViewItem::mousePressEvent(QMouseEvent *event) {
  QWidget::mousePressEvent(event);
  if (event->button() == Qt::LeftButton && tapBlock) tapBlock();
}

void ThirdCollectionViewItem::paintEvent(QPaintEvent *) {
  // An unselected entry paints nothing, so the page's background shows through.
  if (!m_selected) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), 5, 5);
  painter.fillPath(path, background());
}

ThirdTableViewItem::ThirdTableViewItem(QWidget *parent) : ThirdCollectionViewItem(parent) {
  setObjectName(QStringLiteral("ThirdTableViewItem"));
  // As wide as the side bar leaves it, never wider: the rows fit the column.
  setFixedHeight(ThirdServerListScreen::kTableItem.height());
  setMinimumWidth(ThirdServerListScreen::kTableItem.width());
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  m_title = new QLabel(this);
  m_title->setObjectName(QStringLiteral("titleLabel"));
  m_title->setFont(kit::pixelFont(13));
  m_title->setStyleSheet(QStringLiteral("color: rgb(51,51,51);"));
  // Replaces the margins of the icon look; the spacing of 8 set by the base class stays between
  // icon and name.
  static_cast<QHBoxLayout *>(layout())->setContentsMargins(12, 0, 8, 0);
  static_cast<QHBoxLayout *>(layout())->addWidget(m_title, 1);
}

// ---- Grid ----------------------------------------------------------------------------

ThirdServerListScreen::ThirdServerListScreen(std::unique_ptr<ThirdServerListViewModel> model, QWidget *parent)
    : QWidget(parent), m_model(std::move(model)) {
  setObjectName(QStringLiteral("ThirdServerListViewController"));
  setAutoFillBackground(true);
  QPalette grey = palette();
  grey.setColor(QPalette::Window, ThirdServerListViewModel::kBackground);
  setPalette(grey);
  // Both signals are connected before load(), so a change sent while loading is drawn. The handler
  // is looked up when a choice arrives, so it may be set later; a choice made before that is
  // dropped.
  connect(m_model.get(), &ThirdServerListViewModel::changed, this, &ThirdServerListScreen::render);
  connect(m_model.get(), &ThirdServerListViewModel::serviceChosen, this, [this](const QString &identifier) {
    if (m_handler) m_handler(identifier);
  });
  m_model->load();
}

ThirdServerListScreen::~ThirdServerListScreen() = default;

void ThirdServerListScreen::setServiceHandler(std::function<void(const QString &)> handler) {
  m_handler = std::move(handler);
}

void ThirdServerListScreen::clearSelection() {
  m_model->clearSelection();
}

void ThirdServerListScreen::setTableForm(bool table) {
  // Touches no widgets: render compares the model's form with m_builtTable when changed arrives.
  m_model->setTable(table);
}

QSize ThirdServerListScreen::sizeHint() const {
  // Repeats by hand the margins and spacing that render sets, so the two must change together.
  // Three entries give 140 x 154 as a list (10 + 108 + 16 + 20 high) and 164 x 58 as icons (20 +
  // 84 + 40 + 20 wide). qMax keeps the spacing at zero when there are no entries.
  const int count = static_cast<int>(m_model->items().size());
  if (m_model->isTable())
    return {kTableItem.width() + 20, 10 + count * kTableItem.height() + qMax(0, count - 1) * 8 + 20};
  return {20 + count * (kIconItem.width() + 8) + qMax(0, count - 1) * 20 + 20,
          10 + kIconItem.height() + 8 + 20};
}

void ThirdServerListScreen::render() {
  const bool table = m_model->isTable();
  const auto &entries = m_model->items();
  if (m_items.size() != entries.size() || m_builtTable != table) {
    qDeleteAll(m_items);
    m_items.clear();
    // A widget refuses a second layout while it has one, so the old layout goes first. Deleting a
    // layout does not delete the widgets in it, which is why the entries are deleted separately.
    // On the first build layout() is null and the delete does nothing.
    delete layout();
    QBoxLayout *box = table ? static_cast<QBoxLayout *>(new QVBoxLayout(this))
                            : static_cast<QBoxLayout *>(new QHBoxLayout(this));
    // The two looks' insets and spacing.
    box->setContentsMargins(table ? 10 : 20, 10, table ? 10 : 20, 20);
    box->setSpacing(table ? 8 : 20);
    for (int i = 0; i < entries.size(); ++i) {
      ThirdCollectionViewItem *item =
          table ? new ThirdTableViewItem(this) : new ThirdCollectionViewItem(this);
      item->setObjectName(QStringLiteral("entry_") + entries[i].identifier);
      // Holds the position, not the entry, so it stays right when the entries change but their
      // number does not.
      item->tapBlock = [this, i] { m_model->choose(i); };
      // A list row fills the column's width; the alignment keeps an icon entry at its own size,
      // and with it the selected background.
      if (table)
        box->addWidget(item);
      else
        box->addWidget(item, 0, Qt::AlignLeft | Qt::AlignTop);
      m_items << item;
    }
    box->addStretch(1);
    m_builtTable = table;
    // sizeHint depends on the count and the look, so the parent's layout has to ask for it again.
    updateGeometry();
  }
  // Runs on each render, rebuilt or not, so new icons, names and selection reach widgets that were
  // kept.
  for (int i = 0; i < m_items.size(); ++i) {
    ThirdCollectionViewItem *item = m_items[i];
    item->iconView()->setPixmap(kit::namedImage(entries[i].icon, kIconItem));
    kit::setOutsideToolTip(item, entries[i].name);
    if (auto *row = qobject_cast<ThirdTableViewItem *>(item))
      kit::setOutsideText(row->titleLabel(), entries[i].name);
    // An index that matches no entry leaves them all unmarked.
    item->setSelected(i == m_model->selectIndex());
  }
}
