/*
 * Pure decisions behind the space screens: when to page, which sort order follows, item and column
 * sizes, tool-bar sets and a title lookup. No function keeps changing state, so an answer depends
 * on the arguments alone. The tool-bar functions differ only in their button tables, which they
 * pass to layout(); it turns widths into x positions and tags into actions.
 */
#include "ui/model/spaceview/SpaceViewRules.h"

#include <QStringList>

#include <algorithm>
#include <initializer_list>

namespace SpaceViewRules {

namespace {

struct ButtonDef {
  QString title;
  QString icon;
  int tag;
  int width;
  bool highlighted;
  bool dimmed;
};

// Lays the buttons out left to right, 10 points apart.
ToolbarSpec layout(std::initializer_list<ButtonDef> defs) {
  ToolbarSpec spec;
  // The four 80-wide buttons of starToolbar, for example, get x = 0, 90, 180 and 270.
  int x = 0;
  for (const ButtonDef &d : defs) {
    ToolbarButton b;
    // A tag that actionForTag does not know still gives a button: it carries the Separator action
    // and keeps its tag.
    b.action = actionForTag(d.tag).value_or(SpaceAction::Separator);
    b.tag = d.tag;
    b.title = d.title;
    b.icon = d.icon;
    b.width = d.width;
    b.highlighted = d.highlighted;
    b.dimmed = d.dimmed;
    b.x = x;
    x += d.width + 10;
    spec.buttons.append(b);
  }
  return spec;
}

const QString kDownload = QStringLiteral("下载");
const QString kDelete = QStringLiteral("删除");
const QString kTransfer = QStringLiteral("传输");

}  // namespace

QStringList columnIds() {
  return {kCheckboxColumn, kNameColumn, kSizeColumn, kTimeColumn, kOptionColumn};
}

bool asksNextPage(int drawnRow, int rowCount, qint64 page, qint64 pages) {
  // The test is for equality, so of 200 rows only row 195 asks and the rows drawn after it do not
  // ask again. page counts from 0: with pages = 3, page 1 asks and page 2, the last, does not.
  return drawnRow >= 0 && drawnRow + 5 == rowCount && pages > 0 && page + 1 < pages;
}

std::optional<QString> nextSortParam(const QString &columnId, const QString &stored) {
  QString key;
  if (columnId == kNameColumn)
    key = QStringLiteral("name");
  else if (columnId == kSizeColumn)
    key = QStringLiteral("size");
  else if (columnId == kTimeColumn)
    key = QStringLiteral("time");
  else
    return std::nullopt;
  // Only this column's own ascending value flips to descending; any other stored value starts the
  // column ascending. For the size column "size_asc" gives "size_desc", while "size_desc" and
  // "name_asc" both give "size_asc".
  return stored == key + QStringLiteral("_asc") ? key + QStringLiteral("_desc")
                                                : key + QStringLiteral("_asc");
}

Display displayOf(int type) {
  switch (type) {
    case 1:
      return Display::Grid;
    case 2:
      return Display::LargeGrid;
    // Type 0 and every value without a case of its own show as the list.
    default:
      return Display::List;
  }
}

int gridItemSize(Display display) {
  return display == Display::LargeGrid ? 200 : 120;
}

int columnWidth(const QString &columnId, int viewWidth, int nameReserve) {
  // 380 is the size, time and option columns together (100 + 220 + 60); the 40 of the check box is
  // not part of it. With the reserve of 140, a view of 1000 gives the name 480, and a view of 600
  // or less gives the floor of 80.
  if (columnId == kNameColumn) return std::max(80, viewWidth - 380 - nameReserve);
  if (columnId == kSizeColumn) return 100;
  if (columnId == kTimeColumn) return 220;
  if (columnId == kOptionColumn) return 60;
  return 40;
}

ToolbarSpec starToolbar(bool hasSelection) {
  const bool dim = !hasSelection;
  return layout({{kDownload, kDownload, 2001, 80, false, dim},
                 {QStringLiteral("复制"), QStringLiteral("复制"), 2004, 80, false, dim},
                 {QStringLiteral("移动"), QStringLiteral("移动"), 2005, 80, false, dim},
                 {kDelete, kDelete, 2000, 80, false, dim}});
}

ToolbarSpec appDownloadToolbar(bool hasSelection) {
  // The task list needs no selection, so its dimmed flag is fixed; the other two follow
  // hasSelection.
  return layout({{QStringLiteral("任务列表"), kTransfer, 3003, 120, true, false},
                 {kDownload, kDownload, 2001, 80, false, !hasSelection},
                 {kDelete, kDelete, 2000, 80, false, !hasSelection}});
}

ToolbarSpec offlineToolbar() {
  return layout(
      {{QStringLiteral("新建下载任务"), QStringLiteral("新建"), kNewOfflineTaskTag, 130, true, false},
       {QStringLiteral("任务列表"), kTransfer, kOfflineTaskListTag, 108, false, false}});
}

ToolbarSpec baiduFolderToolbar(bool hasSelection) {
  return layout({{QStringLiteral("新建"), QStringLiteral("新建"), 3001, 80, true, false},
                 {QStringLiteral("推送到百度"), kDownload, 3002, 120, false, false},
                 {QStringLiteral("上传到设备"), QStringLiteral("上传"), 3005, 120, true, !hasSelection},
                 {QStringLiteral("任务列表"), kTransfer, 3003, 108, false, false},
                 {QStringLiteral("解除绑定"), QStringLiteral("usb_popup_icon"), 3004, 108, false, false}});
}

QString fileTypeTitle(const QString &classify) {
  static const std::pair<QLatin1String, const char16_t *> kTitles[] = {
      {QLatin1String("pic"), u"图片"},
      {QLatin1String("video"), u"视频"},
      {QLatin1String("audio"), u"音乐"},
      {QLatin1String("doc"), u"文档"},
  };
  for (const auto &[type, title] : kTitles) {
    if (classify == type) return QString::fromUtf16(title);
  }
  return QString();
}

}  // namespace SpaceViewRules
