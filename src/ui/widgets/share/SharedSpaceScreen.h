#pragma once
// SharedSpaceScreen: the shared space's screen, a SpaceScreen that shows
// SharedViewModel. Under the back and forward buttons it shows the shared
// strip: the segments "我的分享" (1000), "收到的分享" (1001) and "链接分享"
// (1002) with the accent underline under the chosen one (x = segment × 120 +
// 42), and the copy-link and delete buttons as the view model says. The list
// is always the table (the process's display type is neither used nor
// written here); its columns follow the level: at the list the dates of
// sharing and expiry and no option column, inside a share the size, the
// modification date and the option button.
//
// Threading: GUI thread. Ownership: as SpaceScreen.

#include "ui/model/share/SharedViewModel.h"
#include "ui/widgets/space/SpaceScreen.h"

class SharedSpaceScreen : public SpaceScreen {
  Q_OBJECT
 public:
  SharedSpaceScreen(std::unique_ptr<SharedViewModel> viewModel, SpaceScreenServices services,
                    QWidget *parent = nullptr);

  SharedViewModel *sharedModel() const { return m_shared; }
  // The segment whose title is drawn as chosen.
  BaseButton *lastSegmentBtn() const { return m_lastSegmentBtn; }
  // Column widths: the name takes the width less kNameReserve.
  static constexpr int kNameReserve = 640;
  static constexpr int kDateWidth = 220;
  static constexpr int kOptionWidth = 60;

 protected:
  void doSharedSegmentClicked(BaseButton *sender) override;
  void tapCopyLinkBtn() override;
  void tapCancelLinkBtn() override;
  void showEvent(QShowEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  void renderStrip();
  void layoutSharedColumns();

  SharedViewModel *m_shared;
  BaseButton *m_lastSegmentBtn = nullptr;
};
