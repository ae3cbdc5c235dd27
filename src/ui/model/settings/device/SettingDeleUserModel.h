#pragma once
// SettingDeleUserModel: the pop-up that asks the user to type a fixed phrase
// before a destructive operation:
//
// | operation                       | phrase                    |
// |---------------------------------|---------------------------|
// | delete another user             | "我要删除"                |
// | unbind the device (admin)       | "我要解绑，删除全部数据"  |
// | leave the device (other users)  | "我要解除"                |
//
// The typed text must equal the phrase exactly (no trimming, no case
// folding); a different text is refused with its toast in the pop-up and
// nothing is sent. The operations themselves are DeviceExitFlows': unbind
// and leave end at the device list; a deletion runs the opener's
// tapSureBlock and closes the pop-up about a second after the account server
// confirmed. A failed request is toasted in the pop-up, which stays open.
//
// Opened from the device manager page (isUnbind, with the page's texts) or
// from a user's detail panel (the user to delete; an administrator's own
// account there means unbinding).
//
// Threading: GUI thread.

#include "network/Manager/system/Users.h"
#include "ui/model/settings/device/DeviceExitFlows.h"

#include <QObject>
#include <QPointer>

#include <functional>

class SettingDeleUserModel : public QObject {
  Q_OBJECT
 public:
  enum class Operation { DeleteUser, Unbind, Leave };

  static inline const QString kDeleteTitle = QStringLiteral("删除用户");
  static inline const QString kDeleteDetail =
      QStringLiteral("请输入“我要删除”。删除用户后，将该用户删除私有文件夹的全部内容，是否确认删除？");
  static inline const QString kDeletePhrase = QStringLiteral("我要删除");
  static inline const QString kUnbindTitle = QStringLiteral("确认解绑Marvek家庭存储？");
  static inline const QString kUnbindDetail = QStringLiteral(
      "请输入“我要解绑，删除全部数据”，解绑设备后，将删除硬盘所有的内容，并关机，是否确认解绑？");
  static inline const QString kUnbindPhrase = QStringLiteral("我要解绑，删除全部数据");
  static inline const QString kLeaveTitle = QStringLiteral("确认解除？");
  static inline const QString kLeaveDetail =
      QStringLiteral("请输入“我要解除”。解绑设备后，将删除“我的空间”的全部内容，是否确认解绑?");
  static inline const QString kLeavePhrase = QStringLiteral("我要解除");

  // How the opener sets the pop-up up.
  struct Setup {
    Users user;  // the user to delete (its uid)
    bool isUnbind = false;
    QString titleString;  // with isUnbind: replace the title and the detail
    QString detailString;
    std::function<void()> tapSureBlock;  // after another user was deleted
  };

  // The setup the device manager page opens: unbind for an administrator,
  // leave for anyone else.
  static Setup unbindSetup(bool isAdmin);
  // The toast for a text that is not the phrase: "请输入”<phrase>“".
  static QString refusal(const QString &phrase);

  SettingDeleUserModel(DeviceExitFlows *flows, Setup setup, QObject *parent = nullptr);

  QString title() const { return m_title; }
  QString detail() const { return m_detail; }
  Operation operation() const { return m_operation; }
  QString phrase() const;
  // Where the pop-up's toasts and sheets go.
  void setView(QObject *view) { m_view = view; }

  // The confirm button with the typed text.
  void tapSure(const QString &typed);

 signals:
  // The pop-up is to close (a deletion done).
  void closeRequested();

 private:
  DeviceExitFlows *m_flows;
  Setup m_setup;
  Operation m_operation = Operation::DeleteUser;
  QString m_title;
  QString m_detail;
  QPointer<QObject> m_view;
};
