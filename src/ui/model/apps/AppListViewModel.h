#pragma once
// The tools list of the apps mode: the device's tools in two titled sections
// ("常用工具", "三方工具"), the administrator-only tools left out for other
// users, and a click that becomes "open this tool" after the administrator
// test and the device-app check.
//
// The tools are rows of data (kToolRows): a new tool is one row there (and a
// screen maker on the tools page). The records are shared: the tools page's
// tabs hold the same records the list shows, so a tab's selection mark is
// the tile's too.
//
// Services come through the constructor and outlive the model.
//
// Threading: main thread only.

#include "ui/model/apps/AppsPorts.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class ISessionFacts;
class IToasts;

// The tool kinds, with the raw values the tools page and its callers use.
enum class AppToolKind : int {
  Tools = 0,         // the tools list itself, the tools page's first tab "工具"
  Offline = 1,       // offline downloads
  Samba = 3,         // Samba
  WebDAV = 4,        // WebDAV
  LocalMode = 5,     // local mode
  Notebook = 6,      // the notebook
  Baidu = 9,         // Baidu netdisk
  AppDownload = 10,  // app downloads
  Xunlei = 12,       // Xunlei downloads (opens the device's page, no tab)
};

// The kind of a raw value; nothing for a value no tool has.
std::optional<AppToolKind> appToolKind(int raw);

// One tool: a tile of the list and, once opened, a tab of the tools page.
struct AppListModel {
  QString title;
  QString detailTitle;
  bool admin = false;  // for administrators only
  QString image;       // the tool's icon
  AppToolKind type = AppToolKind::Offline;
  QString sectionTitle;
  bool isSelect = false;  // the tool's tab is the selected one
  QString code;           // the device app the tool needs; empty for none
};
using AppListRecord = std::shared_ptr<AppListModel>;
using AppListSection = QList<AppListRecord>;

// One row of the tools table.
struct AppToolRow {
  const char *section;
  const char *title;
  const char *detail;
  const char *image;
  AppToolKind kind;
  bool admin;
  const char *code;
};

class AppListViewModel : public QObject {
  Q_OBJECT
 public:
  static inline const QString kCommonSection = QStringLiteral("常用工具");
  static inline const QString kThirdSection = QStringLiteral("三方工具");
  static inline const QString kNotAdmin = QStringLiteral("非管理员无法使用此功能");
  static inline const QString kToolsTab = QStringLiteral("工具");
  // The tools, in their order.
  static const QList<AppToolRow> kToolRows;

  // The sections for a user with this administrator value: above 0 keeps
  // every tool; otherwise the administrator tools and empty sections go.
  static QList<AppListSection> mySectionArray(qint64 admin);
  // The tools page's first tab: "工具", selected.
  static QList<AppListRecord> tipsArray();

  struct Services {
    ISessionFacts *session = nullptr;
    IToasts *toasts = nullptr;
    IToolAppGate *gate = nullptr;
  };

  explicit AppListViewModel(Services services, QObject *parent = nullptr);

  // Builds the sections for the signed-in user (once, when the list loads).
  void load();
  const QList<AppListSection> &sections() const { return m_sections; }
  // Where the refusal toast goes.
  void setContainer(QObject *container) { m_container = container; }

  // A click on a tool's tile: refused with a toast for a non-administrator
  // on an administrator tool; otherwise the device-app check, then
  // toolChosen.
  void tapTool(const AppListRecord &record);

 signals:
  void sectionsChanged();
  // The tool may open (the tools page opens its tab).
  void toolChosen(const AppListRecord &record);

 private:
  qint64 adminValue() const;

  Services m_services;
  QList<AppListSection> m_sections;
  QObject *m_container = nullptr;
};
