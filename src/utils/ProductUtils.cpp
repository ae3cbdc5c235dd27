/*
 * Answers yes/no questions about the session's device model and picks the image names that stand
 * for a model. The predicates all go through currentIs into DRVGlobalInfo, so their answers can
 * change as soon as the session record does. The three icon functions work apart from the session:
 * their caller supplies the model, and iconRow finds it in one table. The predicates' model groups
 * overlap, so several can be true for one device.
 */
#include "utils/ProductUtils.h"

#include "common/DRVGlobalInfo.h"

#include <QStringList>

namespace {

using Guard = DRVGlobalInfo::ModelGuard;

bool currentIs(Guard guard, const QStringList &models, const QString &product = QString()) {
  return DRVGlobalInfo::currentModelIs(guard, models, product);
}

// One row serves every model in its list; the three names are the images for the device lists, the
// home screen and the settings pages.
struct IconRow {
  QStringList models;
  const char *list;
  const char *home;
  const char *settings;
};

// First matching row wins; the last row answers every other model.
const IconRow &iconRow(const QString &model) {
  // Built once, on the first call, and kept for the life of the process, so the returned reference
  // stays valid. "K-RVQ625-00" gets its own list image "dev_set_M4E" but shares "home_device_M4"
  // with the plain M4 row.
  static const IconRow rows[] = {
      {{"K-RVQ410", "K-RVQ-410-52", "K-RVQ430"}, "pruduct_N6", "home_device_N6", "dev_set_N6"},
      {{"K-RVQ412-00"}, "device_list_N6E", "home_device_N6E", "dev_set_N6E"},
      {{"K-RVQ840-00", "K-RVQ841-00", "K-RVQ841-07"}, "dev_set_P7", "home_device_P7", "dev_set_P7"},
      {{"K-RVQ841-05"}, "device_list_P7e", "home_device_P7E", "dev_set_P7E"},
      {{"K-RVQ676-00"}, "dev_set_p48", "home_device_P700", "dev_set_p48"},
      {{"K-RVQ624-00", "K-RVQ675-00"}, "dev_set_M4", "home_device_M4", "dev_set_M4"},
      {{"K-RVQ625-00"}, "dev_set_M4E", "home_device_M4", "dev_set_M4E"},
      {{"K-RVQ730-00"}, "home_device_M40", "home_device_M40", "home_device_M40"},
      {{}, "icon_device", "home_device_M3", "dev_set_M3"},
  };
  for (const IconRow &row : rows)
    if (row.models.contains(model)) return row;
  // The last row's model list is empty, so the loop can't match it; it must stay last to serve as
  // the fallback.
  return rows[std::size(rows) - 1];
}

}  // namespace

bool ProductUtils::getTestIsN6() {
  // "K-RVQ430" is not in this list, though iconRow gives it the same images as "K-RVQ410";
  // getN6_2G answers for it.
  return currentIs(Guard::ProductAndModel, {"K-RVQ410", "K-RVQ-410-52", "K-RVQ412-00"}, QStringLiteral("N6"));
}
bool ProductUtils::getN6_2G() {
  return currentIs(Guard::ProductAndModel, {"K-RVQ430"});
}
bool ProductUtils::getN6_D() {
  return currentIs(Guard::ProductAndModel, {"K-RVQ-410-52"});
}
bool ProductUtils::getN6_E() {
  return currentIs(Guard::ProductAndModel, {"K-RVQ412-00"});
}
bool ProductUtils::getM3_D() {
  return currentIs(Guard::Model, {"K-RVQ623-62"});
}
bool ProductUtils::getM3_SF() {
  return currentIs(Guard::Model, {"K-RVQ633-00/62/63"});
}
bool ProductUtils::getM3() {
  return currentIs(Guard::Model, {"K-RVQ623-00/62/63", "K-RVQ730-00"});
}
bool ProductUtils::getM4() {
  return currentIs(Guard::Model, {"K-RVQ624-00", "K-RVQ625-00"});
}
bool ProductUtils::getM4_E() {
  // "K-RVQ730-00" also satisfies getM3 and getM40 but not getM4, so code that branches on these
  // predicates depends on the order it tests them in.
  return currentIs(Guard::Model, {"K-RVQ625-00", "K-RVQ730-00"});
}
bool ProductUtils::getM40() {
  return currentIs(Guard::Model, {"K-RVQ730-00"});
}
bool ProductUtils::getM4Pro() {
  return currentIs(Guard::Model, {"K-RVQ675-00", "K-RVQ676-00"});
}
bool ProductUtils::getP7() {
  return currentIs(Guard::Model, {"K-RVQ840-00", "K-RVQ841-05", "K-RVQ841-00", "K-RVQ841-07"});
}
bool ProductUtils::getP700Pro() {
  return currentIs(Guard::Model, {"K-RVQ841-00", "K-RVQ841-07"});
}
bool ProductUtils::getP700() {
  return currentIs(Guard::Model, {"K-RVQ676-00"});
}
bool ProductUtils::getP7e() {
  return currentIs(Guard::Model, {"K-RVQ841-05"});
}

bool ProductUtils::isDevX86() {
  // Stops at the first match: "K-RVQ676-00" fails getP7 and is accepted by getP700.
  return getP7() || getP700() || getM4Pro() || getP7e() || getP700Pro();
}

QString ProductUtils::getPruductIconWithModel(const QString &model, const QString &) {
  return QString::fromLatin1(iconRow(model).list);
}

QString ProductUtils::getPruductHomeIconWithModel(const QString &model, const QString &) {
  return QString::fromLatin1(iconRow(model).home);
}

QString ProductUtils::getDevPruductIconWithModel(const QString &model) {
  return QString::fromLatin1(iconRow(model).settings);
}
