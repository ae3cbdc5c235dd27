#pragma once
// Text that comes from outside the client shown as it stands: names and
// messages of the device, the account server, the netdisk, torrents and
// other users (file, folder, group, user, note and task names, refusals).
// A QLabel left at Qt::AutoText, a tooltip or an item's tooltip renders any
// text that looks like HTML as rich text, and the document behind it loads
// the pictures it names ("<img src=...>") from the local disk, a device file
// among them; a button takes an "&" as the mark of its shortcut key. Every
// widget that shows such text goes through these functions; a label keeps
// markup only where its text is always the client's own.
//
// Threading: GUI thread.

#include <QString>

class QAbstractButton;
class QAbstractItemView;
class QLabel;
class QWidget;

namespace kit {

// Shows text on label as plain text; the label stays plain for later texts.
void setOutsideText(QLabel *label, const QString &text);

// A new label under parent showing text as plain text.
QLabel *outsideTextLabel(const QString &text, QWidget *parent);

// The tooltip that shows text as it stands: text itself when a tooltip
// takes it as plain text, else text escaped (spaces and line breaks kept)
// in the one element that makes a tooltip render it. Empty for empty text.
QString outsideToolTip(const QString &text);

// widget's tooltip showing text as it stands (outsideToolTip).
void setOutsideToolTip(QWidget *widget, const QString &text);

// Shows text on button as it stands: a button takes "&" as the mark of its
// shortcut key, so each one is doubled ("R&D" would show "RD").
void setOutsideButtonText(QAbstractButton *button, const QString &text);

// view shows the tooltips of its items (Qt::ToolTipRole, plain text from
// the model or the items) as they stand. Item tooltips are plain text
// everywhere; a view that shows them calls this once.
void showItemToolTipsAsText(QAbstractItemView *view);

}  // namespace kit
