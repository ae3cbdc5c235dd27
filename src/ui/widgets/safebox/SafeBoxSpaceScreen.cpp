#include "ui/widgets/safebox/SafeBoxSpaceScreen.h"

#include <QBoxLayout>
#include <QPushButton>

namespace {

// The screen's services with the safe box's own tool-bar tags first.
SpaceScreenServices withOwnTags(SafeBoxSpaceViewModel *box, SpaceScreenServices services) {
  // The screen owns the model, so the model outlives this handler.
  services.extraTags = [box, others = std::move(services.extraTags)](int tag) {
    return box->performOwnTag(tag) || (others && others(tag));
  };
  return services;
}

// The layout under root that holds the widget, or null.
QLayout *layoutHolding(QLayout *root, QWidget *widget) {
  for (int i = 0; root && i < root->count(); ++i) {
    QLayoutItem *item = root->itemAt(i);
    if (item->widget() == widget) return root;
    if (QLayout *found = layoutHolding(item->layout(), widget)) return found;
  }
  return nullptr;
}

}  // namespace

SafeBoxSpaceScreen::SafeBoxSpaceScreen(std::unique_ptr<SafeBoxSpaceViewModel> model,
                                       SpaceScreenServices services, QWidget *parent)
    // The model is taken by reference there, so its pointer is read before it moves.
    : SafeBoxSpaceScreen(model.get(), std::move(model), std::move(services), parent) {}

SafeBoxSpaceScreen::SafeBoxSpaceScreen(SafeBoxSpaceViewModel *box,
                                       std::unique_ptr<SafeBoxSpaceViewModel> &&model,
                                       SpaceScreenServices services, QWidget *parent)
    : SpaceScreen(std::move(model), withOwnTags(box, std::move(services)), parent), m_box(box) {
  showContent(m_box->isListShown());
  connect(m_box, &SafeBoxSpaceViewModel::listShownChanged, this, &SafeBoxSpaceScreen::showContent);
  // Eight buttons fill the tool-bar row of the home window's default size:
  // the re-read and the display switches move to the right end of the path row.
  auto *pathRow = qobject_cast<QBoxLayout *>(topPathBtnArrayView()->layout());
  QLayout *toolRow = layoutHolding(topCommonView()->layout(), refreshButton());
  if (pathRow && toolRow) {
    for (QWidget *control : {static_cast<QWidget *>(refreshButton()),
                             static_cast<QWidget *>(switchButton(SpaceViewRules::Display::List)),
                             static_cast<QWidget *>(switchButton(SpaceViewRules::Display::Grid)),
                             static_cast<QWidget *>(switchButton(SpaceViewRules::Display::LargeGrid))}) {
      toolRow->removeWidget(control);
      control->setParent(topPathBtnArrayView());
      pathRow->addWidget(control);
    }
  }
}

void SafeBoxSpaceScreen::showContent(bool shown) {
  topBgView()->setVisible(shown);
  contentStack()->setVisible(shown);
}

void SafeBoxSpaceScreen::setHandlers(Handlers handlers) {
  m_box->setRoutes({std::move(handlers.mount), std::move(handlers.login), std::move(handlers.status)});
}

void SafeBoxSpaceScreen::loadSafeBox() {
  m_box->loadSafeBox();
}

void SafeBoxSpaceScreen::checkSafeBoxStatus() {
  m_box->checkSafeBoxStatus();
}

bool SafeBoxSpaceScreen::isSafeBoxOpen() const {
  return m_box->safeboxStatus() == SafeBoxSpaceViewModel::kOpen;
}

void SafeBoxSpaceScreen::setSafeBoxOpen(bool open) {
  m_box->setSafeboxStatus(open ? SafeBoxSpaceViewModel::kOpen : SafeBoxSpaceViewModel::kLocked);
}

SafeBoxSpaceScreen *makeSafeBoxSpaceScreen(SpaceServices space,
                                           SafeBoxSpaceViewModel::SafeBoxServices safeBox,
                                           SpaceScreenServices screen, QWidget *parent) {
  return new SafeBoxSpaceScreen(std::make_unique<SafeBoxSpaceViewModel>(std::move(space), std::move(safeBox)),
                                std::move(screen), parent);
}
