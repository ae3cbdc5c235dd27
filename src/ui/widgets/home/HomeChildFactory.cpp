/*
 * Turns a kind of child screen into a widget: a registered maker comes first, then the two
 * built-in lists, and last a placeholder. Each result passes through make(), which hides it and
 * remembers it, so that the destructor can delete the screens before the parts they use. The
 * services list keeps its buttons' checks exclusive by hand, since clearSelection() has to be able
 * to leave none checked.
 */
#include "ui/widgets/home/HomeChildFactory.h"

#include "ui/model/home/HomeViewModel.h"
#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/kit/OutsideText.h"
#include "ui/widgets/settings/SettingLeftBar.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QLabel>
#include <QPushButton>

// ---- Factory ---------------------------------------------------------------------

HomeChildFactory::~HomeChildFactory() {
  // The screens first: they hold the parts' services.
  for (const QPointer<QObject> &screen : m_made) delete screen.data();
  while (!m_parts.empty()) m_parts.pop_back();
}

// An earlier maker for the kind is replaced, and an empty one brings back the built-in screen or
// placeholder. The kind's value is the table index.
void HomeChildFactory::setMaker(HomeChild child, Maker maker) {
  m_makers[static_cast<size_t>(child)] = std::move(maker);
}

bool HomeChildFactory::hasMaker(HomeChild child) const {
  return static_cast<bool>(m_makers[static_cast<size_t>(child)]);
}

HomeChildEntry HomeChildFactory::build(HomeChild child) {
  // The parent pointer turns null once the home screen is gone; the entry is then empty and make()
  // records nothing.
  if (!m_parent) return {};
  // A maker's answer is final: an entry without a widget is not replaced by a placeholder.
  if (const Maker &maker = m_makers[static_cast<size_t>(child)]) return maker(m_parent);
  switch (child) {
    case HomeChild::SettingLeftBar:
      return SettingLeftBar::make(m_parent);
    case HomeChild::ThirdServerList: {
      auto *services = new HomeServicesList(m_parent);
      HomeChildEntry entry{services};
      entry.services = services;
      return entry;
    }
    default:
      return {new HomePlaceholderScreen(child, m_parent)};
  }
}

HomeChildEntry HomeChildFactory::make(HomeChild child) {
  HomeChildEntry entry = build(child);
  // Hidden explicitly, so the screen does not come up together with its parent before it is put in
  // place.
  if (auto *screen = qobject_cast<QWidget *>(entry.widget.data())) screen->hide();
  // Held by guarded pointer: a screen the parent deleted first reads null, and the destructor's
  // delete then does nothing.
  if (entry.widget) m_made.emplace_back(entry.widget);
  return entry;
}

HomeChildEntry HomeChildFactory::makeSafeBoxGate() {
  return make(HomeChild::SafeBoxGate);
}

// ---- Placeholder ---------------------------------------------------------------------

HomePlaceholderScreen::HomePlaceholderScreen(HomeChild child, QWidget *parent)
    : HomePlaceholderScreen(child, HomeChildNames::title(child), parent) {
  // Only this constructor sets the class name; a placeholder for part of a screen goes without it.
  setObjectName(HomeChildNames::className(child));
}

HomePlaceholderScreen::HomePlaceholderScreen(HomeChild child, const QString &text, QWidget *parent)
    : QWidget(parent), m_kind(child) {
  auto *layout = new QVBoxLayout(this);
  layout->addStretch(1);
  QLabel *title = kit::outsideTextLabel(text, this);
  title->setObjectName(QStringLiteral("placeholderTitle"));
  title->setFont(kit::pixelFont(22, QFont::DemiBold));
  title->setStyleSheet(QStringLiteral("color: rgb(51,51,51);"));
  // In the user's words: the screen's title and that it is not there yet.
  auto *note = new QLabel(kNotYet, this);
  note->setObjectName(QStringLiteral("placeholderNote"));
  note->setFont(kit::pixelFont(13));
  note->setStyleSheet(QStringLiteral("color: rgb(153,153,153);"));
  for (QLabel *label : {title, note}) {
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
  }
  layout->addStretch(1);
}

// ---- Services ------------------------------------------------------------------------------

const QList<std::pair<QString, QString>> HomeServicesList::kServices{
    {QStringLiteral("baidu"), QStringLiteral("百度网盘")},
    {QStringLiteral("offline_download"), QStringLiteral("离线下载")},
    {QStringLiteral("usb"), QStringLiteral("外部存储")},
};

HomeServicesList::HomeServicesList(QWidget *parent) : QWidget(parent) {
  setObjectName(HomeChildNames::className(HomeChild::ThirdServerList));
  m_layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
  m_layout->setContentsMargins(8, 4, 8, 4);
  m_layout->setSpacing(6);
  m_group = new QButtonGroup(this);
  m_group->setExclusive(false);
  for (int i = 0; i < kServices.size(); ++i) {
    auto *button = new QPushButton(kServices[i].second, this);
    button->setObjectName(kServices[i].first);
    button->setCheckable(true);
    button->setFont(kit::pixelFont(12));
    button->setMinimumHeight(32);
    button->setStyleSheet(
        QStringLiteral("QPushButton { border: none; border-radius: 5px; color: rgb(102,102,102); }"
                       "QPushButton:checked { background: rgb(232,232,232); color: rgb(51,51,51); }"));
    m_group->addButton(button, i);
    m_layout->addWidget(button);
  }
  // By now Qt has toggled the clicked button, so a click on the selected service has unchecked it;
  // the loop checks it again and the handler is still called. setChecked() sends no idClicked, so
  // this does not recurse.
  connect(m_group, &QButtonGroup::idClicked, this, [this](int id) {
    for (QAbstractButton *button : m_group->buttons()) button->setChecked(m_group->id(button) == id);
    if (m_handler) m_handler(kServices[id].first);
  });
}

void HomeServicesList::setServiceHandler(std::function<void(const QString &)> handler) {
  m_handler = std::move(handler);
}

void HomeServicesList::clearSelection() {
  for (QAbstractButton *button : m_group->buttons()) button->setChecked(false);
}

// Only the direction changes: the buttons keep their order, ids and checks.
void HomeServicesList::setTableForm(bool table) {
  m_table = table;
  m_layout->setDirection(table ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
}

int HomeServicesList::selectedIndex() const {
  const QAbstractButton *checked = nullptr;
  for (QAbstractButton *button : m_group->buttons())
    if (button->isChecked()) checked = button;
  return checked ? m_group->id(const_cast<QAbstractButton *>(checked)) : -1;
}
