#pragma once
// SafeBoxSpaceScreen: the safe box's file space ("/.SafeBox/"), a space
// screen over SafeBoxSpaceViewModel. While the box is locked its tool-bar
// strip and its list and grid are hidden (nothing of the box shows); the
// tool bar's lock (2017) and transfer-window (2019) buttons are the view
// model's own tags.
//
// It is the home screen's IHomeSafeBoxSpace, and answers whether other
// screens may offer the box as a destination (canMoveIntoSafeBox, the
// folder picker's question).
//
//   auto *screen = makeSafeBoxSpaceScreen(spaceServices, safeBoxServices, screenServices, parent);
//
// Threading: GUI thread. Ownership: the screen owns its view model; the
// services outlive it.

#include "ui/model/home/HomeChildren.h"
#include "ui/model/safebox/SafeBoxSpaceViewModel.h"
#include "ui/widgets/space/SpaceScreen.h"

class SafeBoxSpaceScreen : public SpaceScreen, public IHomeSafeBoxSpace {
  Q_OBJECT
 public:
  SafeBoxSpaceScreen(std::unique_ptr<SafeBoxSpaceViewModel> model, SpaceScreenServices services,
                     QWidget *parent = nullptr);

  SafeBoxSpaceViewModel *safeBox() const { return m_box; }
  // The box is open and other screens may move or copy into it.
  bool canMoveIntoSafeBox() const { return m_box->isCanMoveIn(); }

  // IHomeSafeBoxSpace
  void setHandlers(Handlers handlers) override;
  void loadSafeBox() override;
  void checkSafeBoxStatus() override;
  bool isSafeBoxOpen() const override;
  void setSafeBoxOpen(bool open) override;

 private:
  SafeBoxSpaceScreen(SafeBoxSpaceViewModel *box, std::unique_ptr<SafeBoxSpaceViewModel> &&model,
                     SpaceScreenServices services, QWidget *parent);
  void showContent(bool shown);

  SafeBoxSpaceViewModel *m_box;  // owned by the base
};

SafeBoxSpaceScreen *makeSafeBoxSpaceScreen(SpaceServices space,
                                           SafeBoxSpaceViewModel::SafeBoxServices safeBox,
                                           SpaceScreenServices screen, QWidget *parent = nullptr);
