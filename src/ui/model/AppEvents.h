#pragma once
// The application's named notifications as typed signals of one object, which
// the composition root makes and hands to the screens that post or observe
// them. The names are kept as constants, since other parts of the product
// speak of them by name.
//
// Threading: emit and connect on the GUI thread.

#include <QObject>
#include <QString>
#include <QVariantMap>

class AppEvents : public QObject {
  Q_OBJECT
 public:
  static inline const QString kSearchKey = QStringLiteral("searchKey");
  static inline const QString kRefreshFileList = QStringLiteral("refreshFileList");
  static inline const QString kRefreshSafeBoxLogin = QStringLiteral("REFRESHSAFEBOXLOGIN");
  static inline const QString kNotebookSafeBoxPrivacySetting =
      QStringLiteral("NOETBOOK_SAFEBOX_PRIVACY_SETTING");
  // The progress HUD's notices, posted with the HUD as object.
  static inline const QString kHudWillAppear = QStringLiteral("ProgressHUD.willAppear");
  static inline const QString kHudDidAppear = QStringLiteral("ProgressHUD.didAppear");
  static inline const QString kHudWillDisappear = QStringLiteral("ProgressHUD.willDisappear");
  static inline const QString kHudDidDisappear = QStringLiteral("ProgressHUD.didDisappear");
  static inline const QString kHudDidReceiveMouseDownEvent =
      QStringLiteral("ProgressHUD.didReceiveMouseDownEvent");
  static inline const QString kVideoScaleSetting = QStringLiteral("VIDEO_SCALE_SETTING");
  static inline const QString kVideoRotatSetting = QStringLiteral("VIDEO_ROTAT_SETTING");

  explicit AppEvents(QObject *parent = nullptr) : QObject(parent) {}

 signals:
  // "searchKey": the home screen's search field ended editing with this text
  // (never empty); every loaded space screen searches for it.
  void searchKey(const QString &key);
  // "refreshFileList": a folder was created; the folder picker reloads.
  void refreshFileList();
  // The content of a device folder changed: an upload, a new folder, a copy
  // or a move ended there. A space that shows the folder reads it again.
  void deviceFolderChanged(const QString &folder);
  // "REFRESHSAFEBOXLOGIN": the safe box was locked; the home screen updates.
  void refreshSafeBoxLogin();
  // The safe box was reset (from its menu or the settings page): its content
  // is gone and it is uninitialised; the home screen locks its space, reads
  // its status again and shows the first set-up next.
  void safeBoxReset();
  // The account menu asks for the settings window (the settings kit opens
  // it, or brings it forward, as Ctrl+, does).
  void openSettingsWindow();
  // "NOETBOOK_SAFEBOX_PRIVACY_SETTING": the notebook sends the user to the
  // safe-box space.
  void notebookSafeBoxPrivacySetting();
  // The shared progress HUD (the toast service's) fades in, is shown, fades
  // out, has gone, or was clicked: "ProgressHUD.willAppear", ".didAppear",
  // ".willDisappear", ".didDisappear", ".didReceiveMouseDownEvent".
  void hudWillAppear(QObject *hud);
  void hudDidAppear(QObject *hud);
  void hudWillDisappear(QObject *hud);
  void hudDidDisappear(QObject *hud);
  void hudDidReceiveMouseDownEvent(QObject *hud);
  // "VIDEO_SCALE_SETTING" {"scale": an aspect code, "" for the stream's own}:
  // the player's settings pane chose a picture aspect.
  void videoScaleSetting(const QVariantMap &userInfo);
  // "VIDEO_ROTAT_SETTING" {"rotat": "1".."4"}: it chose a rotation or a flip.
  void videoRotatSetting(const QVariantMap &userInfo);
};
