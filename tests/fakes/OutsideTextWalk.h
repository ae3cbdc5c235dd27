#pragma once
// A hostile name for outside text (a file, folder, group, user, note or
// torrent name, a device's message) and a walk over a window's widgets that
// finds every place not showing it as it stands: a label that renders it as
// rich text, a tooltip or an item's tooltip that is not escaped, a text box
// whose document holds its picture, a button that takes its "&" for the
// mark of a shortcut key.
//
// The name's picture is a small file of the test's own (MarkerPicture), so a
// label that takes the name as markup shows that picture instead of reading
// a device file; the walk finds it by the name's pieces all the same.

#include "fakes/EventLoop.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolTip>
#include <QWidget>

#include <optional>

namespace testkit {

// The name with the picture at path: "<img src=…>x<b>bold", the path's
// slashes written "&#47;" and no closing tag, as a file name must.
inline QString hostileName(const QString &picturePath) {
  QString src = picturePath;
  src.replace(QLatin1Char('/'), QStringLiteral("&#47;"));
  return QStringLiteral("<img src=") + src + QStringLiteral(">x<b>bold");
}

// A 4 x 4 picture in a folder of its own, and the hostile name that names it.
class MarkerPicture {
 public:
  MarkerPicture() {
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    image.save(path());
  }
  QString path() const { return m_dir.filePath(QStringLiteral("marker.png")); }
  QString name() const { return hostileName(path()); }

 private:
  QTemporaryDir m_dir;
};

// What a widget that shows text in format shows: the text itself, or the
// text of the document it makes when it takes the text as markup.
inline QString shownText(const QString &text, Qt::TextFormat format) {
  const bool rich = format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
  if (!rich) return text;
  QTextDocument document;
  document.setHtml(text);
  return document.toPlainText();
}

// Whether text holds a hostile name (whole, shortened at its end or in its
// middle, or escaped).
inline bool holdsHostile(const QString &text) {
  return text.contains(QLatin1String("<img")) || text.contains(QLatin1String("&lt;img"));
}

// Whether what is shown is the hostile name as it stands: its markup shown
// as characters, no picture in its place.
inline bool showsLiterally(const QString &shown) {
  return !shown.contains(QChar::ObjectReplacementCharacter) && shown.contains(QLatin1String("<img"));
}

// Whether a button's text has an "&" a button takes as the mark of its
// shortcut key (one that is not doubled), so that the "&" does not show.
inline bool marksAShortcut(const QString &text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text.at(i) != QLatin1Char('&')) continue;
    if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('&')) {
      ++i;
      continue;
    }
    return true;
  }
  return false;
}

// A tooltip as QToolTip shows it (a label at Qt::AutoText).
inline QString shownToolTip(const QString &tip) {
  return shownText(tip, Qt::AutoText);
}

// Takes the tooltip shown away at once (QToolTip::hideText lets it fade).
inline void dropToolTip() {
  for (QWidget *top : QApplication::topLevelWidgets())
    if (top->objectName() == QLatin1String("qtooltip_label")) delete top;
}

// Asks view for the tooltip of the item at index as a pointer resting on
// it (at its centre, or at the point of the viewport given) would, and
// answers the text of the tooltip shown (empty: none).
inline QString askItemToolTip(QAbstractItemView *view, const QModelIndex &index,
                              std::optional<QPoint> point = std::nullopt) {
  dropToolTip();
  const QRect rect = view->visualRect(index);
  if (!rect.isValid()) return {};
  const QPoint at = point.value_or(rect.center());
  QHelpEvent event(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
  QApplication::sendEvent(view->viewport(), &event);
  const QString shown = QToolTip::isVisible() ? QToolTip::text() : QString();
  dropToolTip();
  return shown;
}

// Every place under top (top itself included) that shows a hostile name as
// markup, each as "Class objectName: what". Items of views are asked for
// their tooltips up to maxRows rows.
inline QStringList markupLeaks(QWidget *top, int maxRows = 40) {
  QStringList leaks;
  QList<QWidget *> widgets = top->findChildren<QWidget *>();
  widgets.prepend(top);
  const auto where = [](const QObject *o) {
    return QString::fromLatin1(o->metaObject()->className()) + QLatin1Char(' ') + o->objectName() +
           QStringLiteral(": ");
  };
  for (QWidget *w : widgets) {
    if (auto *label = qobject_cast<QLabel *>(w);
        label && holdsHostile(label->text()) &&
        !showsLiterally(shownText(label->text(), label->textFormat())))
      leaks << where(w) + QStringLiteral("label renders ") + label->text();
    if (auto *button = qobject_cast<QAbstractButton *>(w);
        button && holdsHostile(button->text()) && marksAShortcut(button->text()))
      leaks << where(w) + QStringLiteral("button hides an \"&\" of ") + button->text();
    if (holdsHostile(w->toolTip()) && !showsLiterally(shownToolTip(w->toolTip())))
      leaks << where(w) + QStringLiteral("tooltip renders ") + w->toolTip();
    if (auto *edit = qobject_cast<QTextEdit *>(w); edit && edit->toHtml().contains(QLatin1String("<img")))
      leaks << where(w) + QStringLiteral("text box renders ") + edit->toHtml();
    auto *view = qobject_cast<QAbstractItemView *>(w);
    if (!view || !view->model() || !view->isVisible()) continue;
    const QAbstractItemModel *model = view->model();
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < std::min(model->rowCount(root), maxRows); ++row)
      for (int column = 0; column < model->columnCount(root); ++column) {
        const QModelIndex index = model->index(row, column, root);
        if (!holdsHostile(index.data(Qt::ToolTipRole).toString())) continue;
        const QString shown = askItemToolTip(view, index);
        if (holdsHostile(shown) && !showsLiterally(shownToolTip(shown)))
          leaks << where(w) + QStringLiteral("item tooltip renders ") + shown;
      }
  }
  return leaks;
}

// How many places under top show a hostile name (as text or as markup):
// a walk that finds none has not seen the name at all.
inline int hostileShown(QWidget *top) {
  int seen = 0;
  QList<QWidget *> widgets = top->findChildren<QWidget *>();
  widgets.prepend(top);
  for (QWidget *w : widgets) {
    if (auto *label = qobject_cast<QLabel *>(w);
        label && label->isVisibleTo(top) && holdsHostile(label->text()))
      ++seen;
    if (auto *button = qobject_cast<QAbstractButton *>(w); button && holdsHostile(button->text())) ++seen;
    if (holdsHostile(w->toolTip())) ++seen;
    auto *view = qobject_cast<QAbstractItemView *>(w);
    if (!view || !view->model()) continue;
    const QAbstractItemModel *model = view->model();
    for (int row = 0; row < model->rowCount(view->rootIndex()); ++row)
      for (int column = 0; column < model->columnCount(view->rootIndex()); ++column) {
        const QModelIndex index = model->index(row, column, view->rootIndex());
        if (holdsHostile(index.data(Qt::DisplayRole).toString()) ||
            holdsHostile(index.data(Qt::ToolTipRole).toString()))
          ++seen;
      }
  }
  return seen;
}

}  // namespace testkit
