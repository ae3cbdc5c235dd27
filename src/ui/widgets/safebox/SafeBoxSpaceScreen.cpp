#include "ui/widgets/safebox/SafeBoxSpaceScreen.h"

namespace {

// The screen's services with the safe box's own tool-bar tags first.
SpaceScreenServices withOwnTags(SafeBoxSpaceViewModel *box, SpaceScreenServices services) {
  // The screen owns the model, so the model outlives this handler.
  services.extraTags = [box, others = std::move(services.extraTags)](int tag) {
    return box->performOwnTag(tag) || (others && others(tag));
  };
  return services;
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
