#pragma once
// The settings area's images, drawn in code like the kit's: the nine
// sections' icons (named by their titles), the switch ("icon_switch_on",
// "icon_switch_off"), the two-choice marks ("select_btn", "select_no_btn")
// the item button's check mark ("icon_turn") and the terminals' kinds
// ("terminal_pc", "terminal_iphone"). Any other name goes to
// the kit's images (kit::namedImage). And the pages' plain text label.
//
// Threading: GUI thread.

#include <QPixmap>
#include <QString>

class QLabel;
class QWidget;

namespace settingsui {

QPixmap image(const QString &name, const QSize &size);

// A plain-text label of the settings pages: named, in the kit's font at the
// pixel size, in the colour (a style-sheet colour).
QLabel *label(QWidget *parent, const QString &name, int size = 13, const char *color = "rgb(102,102,102)");

// The size each kind of image is drawn at.
inline constexpr QSize kSwitchSize{40, 22};
inline constexpr QSize kChoiceSize{16, 16};
inline constexpr QSize kSectionIconSize{18, 18};

}  // namespace settingsui
