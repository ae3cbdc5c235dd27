#pragma once
// The pure rules of the player, the picture viewer and the document window.
//
// Threading: any thread; no state.

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QUrl>

#include <optional>
#include <utility>

namespace MediaRules {

// A position or duration in whole seconds as the player shows it: the time
// of day that many seconds after midnight (UTC), "mm:ss" below an hour and
// "HH:mm:ss" from an hour on, so hours count modulo 24 (75 s: "01:15";
// 90,061 s: "01:01:01"). Negative counts read as 0.
QString timeText(qint64 seconds);

// The title of the speed button for a speed tag (the speed times 100): the
// whole part, ".", then the hundredths, written as tenths when they are a
// multiple of ten, and "x" (50: "0.5x", 125: "1.25x", 200: "2.0x").
QString speedTitle(int tag);

// The speeds the player offers, as tags, slowest first.
inline constexpr int kSpeedTags[] = {50, 75, 100, 125, 150, 200};

// The numbered setting a rotation-row code turns into: "3" flips
// horizontally (setting 46 "1"), "4" vertically (46 "2"); any other code is
// a rotation (setting 41, the code unchanged).
std::pair<int, QString> rotationSetting(const QString &code);

// Fits a picture into a box without ever enlarging it: the side that limits
// it becomes the box's (when the picture is larger there) and the other
// follows the picture's proportions, rounded down. An empty picture or box
// gives the picture's own size.
QSize fitSize(QSize picture, QSize box);

// An index inside a list of count entries: below 0 gives 0, past the end
// the last; -1 for an empty list.
int clampIndex(qsizetype index, qsizetype count);

// Whether a local file name is shown as text in the document window: its
// lower-cased name contains ".txt", ".log" or ".docx" anywhere.
bool isTextName(const QString &fileName);

// Plain text as HTML: "&", "<", ">", '"' and "'" escaped, then every line
// feed a "<br/>".
QString textToHtml(const QString &text);

// Where the document window keeps its local copy of a device file: one path
// component made of the name under folder ("document" when nothing is left
// of it), or nothing when the result would not lie inside folder.
std::optional<QString> localCopyPath(const QString &folder, const QString &fileName);

// The online editor's address when it may be loaded: an http or https URL
// with a host. Anything else (file:, javascript:, data:, no address) is
// refused.
std::optional<QUrl> editorAddress(const QString &text);

}  // namespace MediaRules
