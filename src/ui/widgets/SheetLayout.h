#pragma once
// The frame both sheets share: a 400 px wide window-modal dialog with a grey
// header holding the title, the message under it, and a row of the two
// buttons "取消" and "确定" at the bottom right.

#include <QString>

class QDialog;
class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace sheet_layout {

// The sheet's edge: its width, and the style of the sheet itself that
// draws it (after the sheet's class name, e.g. "NotifyPanel { ... }").
constexpr int kEdge = 1;
inline constexpr char kEdgeStyle[] = "background: white; border: 1px solid rgb(204,204,204);";

struct Top {
  QVBoxLayout *layout = nullptr;
  QFrame *headerView = nullptr;
  QLabel *titleLabel = nullptr;
  QLabel *messageLabel = nullptr;
};

struct Buttons {
  QHBoxLayout *row = nullptr;
  QPushButton *cancelBtn = nullptr;
  QPushButton *okBtn = nullptr;
};

// Gives `sheet` its name and window traits (frameless, deleted on close,
// window-modal, fixed width) and lays out the header and the message with `spacing`
// between the rows.
Top addTop(QDialog *sheet, const QString &name, int spacing);

// Adds the button row to `layout`, with `okSpacing` pixels between the two
// buttons (a fixed spacer just before the OK button).
Buttons addButtons(QDialog *sheet, QVBoxLayout *layout, int okSpacing);

// Sets the title in bold at `pixelSize` (one line, elided to the header,
// whole in its tooltip) and the message text.
void setTexts(const Top &top, const QString &title, const QString &message, int pixelSize);

}  // namespace sheet_layout
