#pragma once
// The geometry of the kit's passing feedback as pure functions, so every
// edge case is tested without drawing: the progress HUD's box, indicator and
// status text; the text toast's frame and corner; the HUD holder; the text
// HUD's display time.
//
// The HUD layout is computed in y-up coordinates (origin at the bottom-left
// of the host, as the layout rules are stated); toTopLeft() turns a result
// rectangle into Qt's y-down coordinates.

#include <QRectF>
#include <QSizeF>
#include <QString>

namespace HudLayout {

enum class Mode { Indeterminate, Determinate, Info, Success, Error, Text, Custom };
enum class Position { Top, Center, Bottom };

struct Input {
  QSizeF host;       // W, H: the HUD's bounds (its superview's bounds)
  QSizeF indicator;  // the indicator view's bounds; empty without one
  QSizeF text;       // the status text's size; empty for an empty text
  Mode mode = Mode::Indeterminate;
  Position position = Position::Bottom;
  double margin = 10;
  double padding = 4;
  double spinnerSize = 120;
};

struct Result {
  QRectF indicator;  // y-up
  QRectF label;      // y-up
  QRectF box;        // y-up: the rounded box that is drawn
};

// The margin used is at least the padding (see the status text's place).
Result layout(const Input &in);

// A rectangle of a y-up layout in a host of the given height, in y-down
// coordinates.
QRectF toTopLeft(const QRectF &r, double hostHeight);

// The holder of the shared HUD with message: 300 x 100, centred
// horizontally, its centre 25 above the container's centre (y-down).
QRectF holderRect(const QSizeF &container);

// The text toast: the full width of the container, 100 high, vertically
// centred (y-down).
QRectF toastFrame(const QSizeF &container);
// The label's corner radius: 10 when the message holds a line feed, else 7.
int toastCornerRadius(const QString &message);
// The label box around a fitted text: 20 larger each way, centred in the toast.
QRectF toastLabelRect(const QSizeF &toast, const QSizeF &fittedText);

// How long the text HUD stays: 0.5 s + 0.06 s per character, within 1 s and 2 s.
int textHudDelayMs(const QString &message);

}  // namespace HudLayout
