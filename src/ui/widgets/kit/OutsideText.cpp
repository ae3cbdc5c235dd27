#include "ui/widgets/kit/OutsideText.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QHelpEvent>
#include <QLabel>
#include <QTextDocument>
#include <QToolTip>

namespace kit {

namespace {

// Shows the tooltips of a view's items through outsideToolTip, in place of
// the delegate's, which hands them to QToolTip as they stand.
class ItemToolTipFilter : public QObject {
 public:
  explicit ItemToolTipFilter(QAbstractItemView *view) : QObject(view), m_view(view) {}

  bool eventFilter(QObject *, QEvent *event) override {
    if (event->type() != QEvent::ToolTip) return false;
    const auto *help = static_cast<QHelpEvent *>(event);
    const QModelIndex index = m_view->indexAt(help->pos());
    const QString tip = index.isValid() ? index.data(Qt::ToolTipRole).toString() : QString();
    if (tip.isEmpty()) {
      QToolTip::hideText();
      event->ignore();
    } else {
      QToolTip::showText(help->globalPos(), outsideToolTip(tip), m_view->viewport(),
                         m_view->visualRect(index));
    }
    return true;
  }

 private:
  QAbstractItemView *m_view;
};

}  // namespace

void setOutsideText(QLabel *label, const QString &text) {
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
}

QLabel *outsideTextLabel(const QString &text, QWidget *parent) {
  auto *label = new QLabel(parent);
  setOutsideText(label, text);
  return label;
}

QString outsideToolTip(const QString &text) {
  // A tooltip is a label at Qt::AutoText: what Qt::mightBeRichText takes as
  // plain text shows as it stands.
  if (!Qt::mightBeRichText(text)) return text;
  return QStringLiteral("<span style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() +
         QStringLiteral("</span>");
}

void setOutsideToolTip(QWidget *widget, const QString &text) {
  widget->setToolTip(outsideToolTip(text));
}

void setOutsideButtonText(QAbstractButton *button, const QString &text) {
  QString shown = text;
  shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
  button->setText(shown);
}

void showItemToolTipsAsText(QAbstractItemView *view) {
  view->viewport()->installEventFilter(new ItemToolTipFilter(view));
}

}  // namespace kit
