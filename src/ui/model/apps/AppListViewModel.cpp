/*
 * Builds the sectioned tools list from a static table and turns a tile click into toolChosen. load
 * reads the user's administrator value and groups the permitted rows into shared records; tapTool
 * reads that value again, then passes the record's code through the gate before emitting. A
 * missing session or user counts as value 0, that of an ordinary user.
 */
#include "ui/model/apps/AppListViewModel.h"

#include "ui/model/Toasts.h"
#include "ui/model/session/SessionPorts.h"

#include <QPointer>

// Row order is display order, both for the tiles and for the sections, which appear in the order
// their titles first occur.
const QList<AppToolRow> AppListViewModel::kToolRows{
    {"常用工具", "离线下载", "磁力种子下载工具", "all_tool_unlineDown_icon", AppToolKind::Offline, true,
     "download"},
    {"常用工具", "Samba", "开启和设置Samba", "all_tool_samba_icon", AppToolKind::Samba, false, ""},
    {"常用工具", "WebDAV", "开启和设置WebDAV", "all_tool_webdav_icon", AppToolKind::WebDAV, false, ""},
    {"常用工具", "本地模式", "本地登录设置", "all_tool_localm_icon", AppToolKind::LocalMode, false, ""},
    {"常用工具", "记事本", "文字笔记工具", "all_tool_note_icon", AppToolKind::Notebook, false, ""},
    {"三方工具", "百度网盘", "百度网盘文件备份", "all_tool_baidu_icon", AppToolKind::Baidu, true, "baidu"},
    {"三方工具", "doru", "磁力种子下载工具", "all_tool_wanwudown_icon", AppToolKind::AppDownload, true,
     "owapp"},
    {"三方工具", "迅雷下载", "磁力种子高速下载", "all_tool_xunlei_icon", AppToolKind::Xunlei, false, "etm"},
};

// Accepted values are listed one by one because the numbering has gaps: 3 gives Samba, while 2, 7,
// 8 and 11 give nothing instead of an enum value without a name.
std::optional<AppToolKind> appToolKind(int raw) {
  switch (raw) {
    case 0:
    case 1:
    case 3:
    case 4:
    case 5:
    case 6:
    case 9:
    case 10:
    case 12:
      return static_cast<AppToolKind>(raw);
    default:
      return std::nullopt;
  }
}

QList<AppListSection> AppListViewModel::mySectionArray(qint64 admin) {
  QList<AppListSection> sections;
  // Runs parallel to sections: the position of a title here is the index of its section there.
  QStringList titles;
  for (const AppToolRow &row : kToolRows) {
    const QString section = QString::fromUtf8(row.section);
    if (!titles.contains(section)) {
      titles << section;
      sections.append(AppListSection());
    }
    // Skipped after the section was created, so a section can end up empty. With admin 0 the first
    // section keeps four of its five tools and the second keeps just Xunlei.
    if (row.admin && admin <= 0) continue;
    auto record = std::make_shared<AppListModel>();
    record->title = QString::fromUtf8(row.title);
    record->detailTitle = QString::fromUtf8(row.detail);
    record->admin = row.admin;
    record->image = QString::fromUtf8(row.image);
    record->type = row.kind;
    record->sectionTitle = section;
    record->code = QString::fromUtf8(row.code);
    sections[titles.indexOf(section)].append(record);
  }
  // Empty sections go only once the loop is over; removing one earlier would shift the indexes
  // shared with titles.
  sections.removeIf([](const AppListSection &section) { return section.isEmpty(); });
  return sections;
}

QList<AppListRecord> AppListViewModel::tipsArray() {
  auto first = std::make_shared<AppListModel>();
  first->title = kToolsTab;
  first->image = QStringLiteral("home_app_normal");
  first->type = AppToolKind::Tools;
  first->isSelect = true;
  return {first};
}

AppListViewModel::AppListViewModel(Services services, QObject *parent)
    : QObject(parent), m_services(services) {}

qint64 AppListViewModel::adminValue() const {
  const auto user = m_services.session ? m_services.session->user() : std::nullopt;
  return user ? user->admin() : 0;
}

void AppListViewModel::load() {
  m_sections = mySectionArray(adminValue());
  emit sectionsChanged();
}

void AppListViewModel::tapTool(const AppListRecord &record) {
  if (!record) return;
  // The rights may have changed since the list was built: asked again.
  if (record->admin && adminValue() <= 0) {
    if (m_services.toasts) m_services.toasts->makeToast(m_container, kNotAdmin);
    return;
  }
  QPointer<AppListViewModel> self(this);
  // The lambda holds its own copy of the shared record, which stays alive even if the list is
  // rebuilt before the gate answers; self covers the model being destroyed meanwhile.
  const auto proceed = [self, record] {
    if (self) emit self->toolChosen(record);
  };
  if (m_services.gate)
    m_services.gate->check(record->code, proceed);
  else
    proceed();
}
