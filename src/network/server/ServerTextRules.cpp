#include "network/server/ServerTextRules.h"

#include <QStringList>
#include <QTextBoundaryFinder>

namespace ServerTextRules {

int userCharacterCount(const QString &text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int count = 0;
  while (finder.toNextBoundary() != -1) ++count;
  return count;
}

bool isFeedbackTooLong(const QString &text) {
  return userCharacterCount(text) > kFeedbackMaxCharacters;
}

QString upgradeVersionNumber(const QString &shortVersion) {
  QString out;
  for (const QString &piece : shortVersion.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
    bool ok = false;
    const qlonglong value = piece.toLongLong(&ok);
    // A piece that is no number goes out as it is; a built version never has one.
    out += (ok && value <= 9) ? QLatin1Char('0') + piece : piece;
  }
  return out;
}

}  // namespace ServerTextRules
