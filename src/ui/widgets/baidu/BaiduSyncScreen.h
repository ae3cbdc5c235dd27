#pragma once
// BaiduSyncScreen: the Baidu netdisk page, a space screen over
// BaiduSyncViewModel. It keeps the whole browser (list and grid, path bar
// "百度网盘/…", back and forward, the Baidu tool bar) and adds:
//
//   - a binding check each time the page is shown (after the browser's own
//     reload, which lists only while the binding is known to be valid);
//   - the unbound placeholder (BaiduLoginView, 300 x 227, centred 60 points
//     above the middle) while no netdisk account is bound; its button
//     "登录百度账号" opens the binding window;
//   - the list's header and the grid's select-all strip only while the
//     binding is valid; the top strip hidden while the placeholder shows;
//   - the name column 260 points narrower than the page less the fixed
//     columns, and an option column without title or buttons (the netdisk
//     rows have no options).
//
// makeBaiduSyncScreen makes the view model (root "/") and the screen; the
// push (3002) and pull (3005) tags are the model's, the others go to the
// screen services' extraTags (the kit's ServiceActions).
//
// Threading: GUI thread. The screen owns its view model.

#include "ui/model/baidu/BaiduSyncViewModel.h"
#include "ui/widgets/space/SpaceScreen.h"

class QLabel;
class QPushButton;

// The unbound placeholder: the netdisk picture, "绑定百度网盘账号", two grey
// lines and the "登录百度账号" button.
class BaiduLoginView : public QWidget {
  Q_OBJECT
 public:
  static constexpr QSize kSize{300, 227};
  explicit BaiduLoginView(QWidget *parent = nullptr);
  QPushButton *loginButton() const { return m_login; }

 signals:
  void loginClicked();

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  QLabel *m_picture;
  QPushButton *m_login;
};

class BaiduSyncScreen : public SpaceScreen {
  Q_OBJECT
 public:
  // The name column leaves this much beside the fixed columns.
  static constexpr int kNameReserve = 260;
  // The placeholder sits this far above the page's middle.
  static constexpr int kPlaceholderLift = 60;

  BaiduSyncScreen(std::unique_ptr<BaiduSyncViewModel> model, SpaceScreenServices services,
                  QWidget *parent = nullptr);

  BaiduSyncViewModel *baidu() const { return m_baidu; }
  // The placeholder while it is shown, else null.
  BaiduLoginView *loginView() const { return m_login; }
  // The placeholder's button: the binding window.
  void doBindBaiduAccount();

  // ISpaceView: each reply of the listing also refreshes the page's chrome.
  void reloadList() override;
  // The empty view never shows over the placeholder.
  void setEmptyVisible(bool visible) override;

 protected:
  void showEvent(QShowEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  void showBaiduLoginView(bool shown);
  void refreshListChrome();
  void placeLoginView();

  BaiduSyncViewModel *m_baidu;  // owned by the base
  QPointer<BaiduLoginView> m_login;
};

SpaceScreen *makeBaiduSyncScreen(SpaceServices space, BaiduSyncServices baidu, SpaceScreenServices screen,
                                 QWidget *parent = nullptr);
