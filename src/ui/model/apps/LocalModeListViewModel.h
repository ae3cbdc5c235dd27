#pragma once
// The local-mode page of the tools: four rows ("本地模式" with its switch,
// "用户名", "修改访问密码", "使用说明"). Loading reads the LAN access account
// (the user name local mode shares with Samba) and the local-mode state; an
// administrator's switch click sends "open" or "close", shows the device's
// text when it refuses, and reads the state again, so the switch always
// ends showing the device's state. Other users get a toast and the switch
// springs back. "修改访问密码" opens the LAN account sheet, except in a
// local-mode session, where a sheet says it is not available.
//
// The state reply's "password" is never read, kept or shown. Names longer
// than kMaxName characters and replies of the wrong types leave the rows as
// they were.
//
// Services come through the constructor and outlive the model.
//
// Threading: main thread only; every completion is guarded.

#include "ui/model/apps/AppsPorts.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class IDialogs;
class ISessionFacts;
class IToasts;

// The row kinds, raw values 0 to 3.
enum class LocalModeListModelItem : int {
  Switch = 0,    // "本地模式"
  UserName = 1,  // "用户名"
  Password = 2,  // "修改访问密码"
  Guide = 3,     // "使用说明"
};

// What a service row shows (the local-mode page's rows and the file-service
// pages' rows).
struct ServiceRow {
  QString title;
  QString detail;  // under the title; none when empty
  QString rightT;  // at the right end
  bool isSwitch = false;
  bool switchStatus = false;
  bool isRow = false;  // an arrow when there is no switch
};

// One row of the local-mode page.
struct LocalListModel : ServiceRow {
  LocalModeListModelItem item = LocalModeListModelItem::Switch;
};

class LocalModeListViewModel : public QObject {
  Q_OBJECT
 public:
  static inline const QString kNotAdmin = QStringLiteral("请使用管理员账号进行操作!");
  static inline const QString kGuide = QStringLiteral(
      "本地模式与Samba功能共用用户名和密码，用户名暂不支持修改。\n本地模式仅限局域网使用，部分功能在本地模式"
      "下不可用。");
  static constexpr int kMaxName = 255;
  static constexpr int kMaxMessage = 200;

  // The four rows; userName is the stored session's user name.
  static QList<LocalListModel> loadLocalArray(const QString &userName);

  struct Services {
    ISessionFacts *session = nullptr;
    ILocalModeService *service = nullptr;
    IToasts *toasts = nullptr;
    IDialogs *dialogs = nullptr;
    // Opens the LAN access account sheet.
    std::function<void()> lanAccountSheet;
  };

  explicit LocalModeListViewModel(Services services, QObject *parent = nullptr);

  // Where toasts and sheets go.
  void setContainer(QObject *container) { m_container = container; }
  const QList<LocalListModel> &rows() const { return m_rows; }

  // Builds the rows and reads the account and the state.
  void load();
  // Reads the LAN access account (also when the tab is selected again).
  void readAccount();
  void accountAnswered(const std::optional<QJsonObject> &reply);
  // Reads the local-mode state.
  void readState();
  // A click on row index's switch.
  void tapSwitch(int index);
  // A click on row index.
  void tapRow(int index);

 signals:
  void rowsChanged();

 private:
  void setUserName(const QString &name);
  void stateAnswered(const std::optional<QJsonValue> &data);

  Services m_services;
  QList<LocalListModel> m_rows;
  QObject *m_container = nullptr;
};
