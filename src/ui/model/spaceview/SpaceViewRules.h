#pragma once
// The rules of the space screens as plain functions, so they are tested
// without a window: when the list or grid asks for the next page, how a
// header click changes the stored sort order, the display types and their
// item sizes, the list's column widths, and the tool-bar button sets of the
// favourites, the app downloads and the Baidu netdisk folder (the recycle
// bin, fast folders and external disks have theirs in SpaceSpecs), and the
// title of the file-type views' bar.
//
// Threading: pure functions.

#include "ui/model/space/SpaceSpecs.h"

#include <QString>

#include <optional>

namespace SpaceViewRules {

// Column identifiers of the list, left to right.
inline const QString kCheckboxColumn = QStringLiteral("checkboxColumn");
inline const QString kNameColumn = QStringLiteral("filenameID");
inline const QString kSizeColumn = QStringLiteral("sizeID");
inline const QString kTimeColumn = QStringLiteral("updatetimeID");
inline const QString kOptionColumn = QStringLiteral("optionID");
QStringList columnIds();

// The next page is asked for when the row (or item) fifth from the end is
// drawn and the current folder has a further page.
bool asksNextPage(int drawnRow, int rowCount, qint64 page, qint64 pages);

// A header click on a sort column: the stored "filesort" value that follows
// it; nothing for a column that does not sort (check box, option).
std::optional<QString> nextSortParam(const QString &columnId, const QString &stored);

// Display types: 0 list, 1 grid of 120-point items, 2 grid of 200-point items.
enum class Display { List = 0, Grid = 1, LargeGrid = 2 };
Display displayOf(int type);
inline constexpr int kGridSpacing = 30;
int gridItemSize(Display display);

// The list's column widths for the screen's width; the name column takes
// what is left after nameReserve (140 for most spaces, 245 for the
// app-download and offline-download folders) and the 380 of the fixed columns, never below 80.
inline constexpr int kNameReserve = 140;
inline constexpr int kAppDownloadNameReserve = 245;
int columnWidth(const QString &columnId, int viewWidth, int nameReserve = kNameReserve);

// Tool-bar sets (tags as the file commands' table).
ToolbarSpec starToolbar(bool hasSelection);
ToolbarSpec appDownloadToolbar(bool hasSelection);
// The offline-download folder: "新建下载任务" (2015) and "任务列表" (2016).
ToolbarSpec offlineToolbar();
inline constexpr int kNewOfflineTaskTag = 2015;
inline constexpr int kOfflineTaskListTag = 2016;
ToolbarSpec baiduFolderToolbar(bool hasSelection);

// The file-type views' bottom bar: the title of its file type ("pic" 图片,
// "video" 视频, "audio" 音乐, "doc" 文档; empty for any other).
QString fileTypeTitle(const QString &classify);

}  // namespace SpaceViewRules
