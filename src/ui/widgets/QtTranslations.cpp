#include "ui/widgets/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QTranslator>

Q_LOGGING_CATEGORY(lcQtTranslations, "drv.ui.translations")

std::unique_ptr<QTranslator> installQtTranslations() {
  auto translator = std::make_unique<QTranslator>();
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  // The system locale's catalogue when it is a Chinese one, else zh_CN; "qt"
  // is the catalogue that gathers Qt's modules (qtbase among them).
  const QLocale system = QLocale::system();
  const QLocale chinese(QLocale::Chinese, QLocale::China);
  const bool loaded = (system.language() == QLocale::Chinese &&
                       translator->load(system, QStringLiteral("qt"), QStringLiteral("_"), folder)) ||
                      translator->load(chinese, QStringLiteral("qt"), QStringLiteral("_"), folder);
  if (!loaded || !QCoreApplication::installTranslator(translator.get())) {
    qCWarning(lcQtTranslations) << "Qt's Chinese texts not found in" << folder
                                << "(package qt6-translations-l10n)";
    return nullptr;
  }
  return translator;
}
