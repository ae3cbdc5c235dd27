#include "ui/widgets/space/UpToolBarForPathView.h"

#include "ui/widgets/kit/KitButtons.h"

#include <QGraphicsOpacityEffect>

UpToolBarForPathView::UpToolBarForPathView(QWidget *parent) : QWidget(parent) {
  setFixedHeight(kHeight);
}

void UpToolBarForPathView::load(const ToolbarSpec &spec) {
  for (BarIconBtn *button : buttons()) {
    button->hide();
    button->deleteLater();
    button->setParent(nullptr);
  }
  m_spec = spec;
  for (const ToolbarButton &b : spec.buttons) {
    auto *button = new BarIconBtn(QRect(b.x, 0, b.width, b.height), this);
    const QString icon = b.iconName();
    button->setup(icon, icon, icon, b.title, b.tag);
    button->setIsYellowBG(b.highlighted);
    if (b.dimmed) {
      auto *opacity = new QGraphicsOpacityEffect(button);
      opacity->setOpacity(0.5);
      button->setGraphicsEffect(opacity);
      button->setClickEnabled(false);
    }
    connect(button, &BarIconBtn::barIconBtnClickWithTag, this, &UpToolBarForPathView::tagClicked);
    button->show();
  }
  updateGeometry();
}

QList<BarIconBtn *> UpToolBarForPathView::buttons() const {
  return findChildren<BarIconBtn *>(QString(), Qt::FindDirectChildrenOnly);
}

BarIconBtn *UpToolBarForPathView::buttonWithTag(int tag) const {
  for (BarIconBtn *button : buttons()) {
    if (button->theTag() == tag) return button;
  }
  return nullptr;
}

QSize UpToolBarForPathView::sizeHint() const {
  int width = 0;
  for (const ToolbarButton &b : m_spec.buttons) width = std::max(width, b.x + b.width);
  return {width, kHeight};
}
