#include "ui/widgets/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QTranslator>

Q_LOGGING_CATEGORY(lcQtTranslations, "drv.ui.translations")

bool installQtTranslations(QCoreApplication &app) {
  static const char kName[] = "marvekQtTranslator";
  if (app.findChild<QTranslator *>(QLatin1String(kName), Qt::FindDirectChildrenOnly)) return true;
  auto *translator = new QTranslator(&app);
  translator->setObjectName(QLatin1String(kName));
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (!translator->load(QStringLiteral("qtbase_zh_CN"), folder) ||
      !QCoreApplication::installTranslator(translator)) {
    qCWarning(lcQtTranslations) << "Qt's Chinese texts not found in" << folder;
    delete translator;
    return false;
  }
  return true;
}
