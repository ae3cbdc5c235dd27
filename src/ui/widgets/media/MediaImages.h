#pragma once
// The named pictures of the player, the picture viewer and the document
// window, drawn in code (white on the player's black, grey where a control
// is at the end of its range):
//
//   "播放" play, "暂停备份" pause, "停止" stop;
//   "上一部" / "上一部备份" previous (at the first file / elsewhere), and
//   "下一部" / "下一部备份" next likewise;
//   "yinliang" muted, "yinliang备份" sound on;
//   "quanping-2" enter full screen, "quanping-2备份" leave it; "设置" settings;
//   "icon_selct_date_n_s" / "icon_selct_date_s" the tip sheet's tick box,
//   empty / ticked; "选项" / "选项_选中" an option's mark in the settings
//   pane, free / chosen;
//   "图片左" / "图片右" the viewer's previous and next arrows;
//   "图片占位" the placeholder of a picture that cannot be shown;
//   "音乐" one frame of the animated audio picture (see musicFrame).
//
// Other names go to the kit's named images.
//
// Threading: GUI thread.

#include <QPixmap>
#include <QSize>
#include <QString>

namespace media {

QPixmap mediaImage(const QString &name, const QSize &size);

// Frame n (any integer) of the animated audio picture: bars that rise and
// fall in turn.
QPixmap musicFrame(int frame, const QSize &size);

}  // namespace media
