/*
 * Checks how a device's model code and product name select the answers of the ProductUtils
 * predicates and the icon names. The predicates take no arguments and read the global user record,
 * so setCurrent must run before them, inside a SessionSandbox. The icon functions get the model as
 * an argument instead. A table ties each model code to the predicates expected true and to three
 * icons, and separate tests cover missing fields and the product name.
 */
#include "common/DRVGlobalInfo.h"
#include "fakes/SessionSandbox.h"
#include "utils/ProductUtils.h"

#include <gtest/gtest.h>
#include <QSet>

namespace {

// A plain function pointer is enough because the predicates are static and take their input from
// the global record.
struct Predicate {
  const char *name;
  bool (*fn)();
};

// The tests loop over this table, so a predicate that isn't listed here is checked only where a
// test calls it by name. The strings must match those used in the yes sets below.
const Predicate kPredicates[] = {
    {"getTestIsN6", &ProductUtils::getTestIsN6},
    {"getN6_2G", &ProductUtils::getN6_2G},
    {"getN6_D", &ProductUtils::getN6_D},
    {"getN6_E", &ProductUtils::getN6_E},
    {"getM3_D", &ProductUtils::getM3_D},
    {"getM3_SF", &ProductUtils::getM3_SF},
    {"getM3", &ProductUtils::getM3},
    {"getM4", &ProductUtils::getM4},
    {"getM4_E", &ProductUtils::getM4_E},
    {"getM40", &ProductUtils::getM40},
    {"getM4Pro", &ProductUtils::getM4Pro},
    {"getP7", &ProductUtils::getP7},
    {"getP700Pro", &ProductUtils::getP700Pro},
    {"getP700", &ProductUtils::getP700},
    {"getP7e", &ProductUtils::getP7e},
    {"isDevX86", &ProductUtils::isDevX86},
};

// A misspelt name in yes makes the real predicate fail as unexpectedly true, but a name that isn't
// in kPredicates at all is never looked at.
struct ModelCase {
  const char *model;
  QSet<QString> yes;  // the predicates that answer true; every other one answers false
  const char *listIcon;
  const char *homeIcon;
  const char *settingsIcon;
};
void PrintTo(const ModelCase &c, std::ostream *os) {
  *os << c.model;
}

class ProductUtilsTest : public ::testing::TestWithParam<ModelCase> {
 protected:
  testkit::SessionSandbox m_sandbox;
};

// Replaces the whole record, so fields changed or emptied by an earlier step don't carry over.
void setCurrent(const char *model, const char *product) {
  UserInfo record;
  record.setModel(QString::fromLatin1(model));
  record.setProduct(QString::fromLatin1(product));
  DRVGlobalInfo::setGlobalUserInfo(record);
}

TEST_P(ProductUtilsTest, PredicatesAndIcons) {
  const ModelCase &c = GetParam();
  // The product is deliberately not N6, so a true answer from an N6 predicate must come from the
  // model code alone.
  setCurrent(c.model, "X");
  for (const Predicate &p : kPredicates)
    EXPECT_EQ(p.fn(), c.yes.contains(QString::fromLatin1(p.name))) << p.name;
  const QString model = QString::fromLatin1(c.model);
  // N6 is passed as the second argument for every model, and K-RVQ624-00 must still give
  // dev_set_M4, so this argument doesn't override a known model. An unknown model with it still
  // gives icon_device.
  EXPECT_EQ(ProductUtils::getPruductIconWithModel(model, QStringLiteral("N6")),
            QString::fromLatin1(c.listIcon));
  EXPECT_EQ(ProductUtils::getPruductHomeIconWithModel(model, QString()), QString::fromLatin1(c.homeIcon));
  EXPECT_EQ(ProductUtils::getDevPruductIconWithModel(model), QString::fromLatin1(c.settingsIcon));
}

// Predicates overlap on purpose: K-RVQ841-05 is true for getP7 and getP7e but not for getP700Pro,
// which K-RVQ841-00 and K-RVQ841-07 satisfy. The three icons are chosen separately, so K-RVQ676-00
// has dev_set_p48 in the list but home_device_P700 on the home page. Codes that match nothing, the
// empty one included, get icon_device, home_device_M3 and dev_set_M3.
INSTANTIATE_TEST_SUITE_P(
    EveryModelCode, ProductUtilsTest,
    ::testing::Values(
        ModelCase{"K-RVQ410", {"getTestIsN6"}, "pruduct_N6", "home_device_N6", "dev_set_N6"},
        ModelCase{"K-RVQ-410-52", {"getTestIsN6", "getN6_D"}, "pruduct_N6", "home_device_N6", "dev_set_N6"},
        ModelCase{"K-RVQ430", {"getN6_2G"}, "pruduct_N6", "home_device_N6", "dev_set_N6"},
        ModelCase{
            "K-RVQ412-00", {"getTestIsN6", "getN6_E"}, "device_list_N6E", "home_device_N6E", "dev_set_N6E"},
        ModelCase{"K-RVQ623-62", {"getM3_D"}, "icon_device", "home_device_M3", "dev_set_M3"},
        ModelCase{"K-RVQ633-00/62/63", {"getM3_SF"}, "icon_device", "home_device_M3", "dev_set_M3"},
        ModelCase{"K-RVQ623-00/62/63", {"getM3"}, "icon_device", "home_device_M3", "dev_set_M3"},
        ModelCase{"K-RVQ730-00",
                  {"getM3", "getM4_E", "getM40"},
                  "home_device_M40",
                  "home_device_M40",
                  "home_device_M40"},
        ModelCase{"K-RVQ624-00", {"getM4"}, "dev_set_M4", "home_device_M4", "dev_set_M4"},
        ModelCase{"K-RVQ625-00", {"getM4", "getM4_E"}, "dev_set_M4E", "home_device_M4", "dev_set_M4E"},
        ModelCase{"K-RVQ675-00", {"getM4Pro", "isDevX86"}, "dev_set_M4", "home_device_M4", "dev_set_M4"},
        ModelCase{"K-RVQ676-00",
                  {"getM4Pro", "getP700", "isDevX86"},
                  "dev_set_p48",
                  "home_device_P700",
                  "dev_set_p48"},
        ModelCase{"K-RVQ840-00", {"getP7", "isDevX86"}, "dev_set_P7", "home_device_P7", "dev_set_P7"},
        ModelCase{
            "K-RVQ841-00", {"getP7", "getP700Pro", "isDevX86"}, "dev_set_P7", "home_device_P7", "dev_set_P7"},
        ModelCase{
            "K-RVQ841-07", {"getP7", "getP700Pro", "isDevX86"}, "dev_set_P7", "home_device_P7", "dev_set_P7"},
        ModelCase{"K-RVQ841-05",
                  {"getP7", "getP7e", "isDevX86"},
                  "device_list_P7e",
                  "home_device_P7E",
                  "dev_set_P7E"},
        // Exact, case-sensitive codes: no prefix and no other case matches.
        ModelCase{"K-RVQ623-00", {}, "icon_device", "home_device_M3", "dev_set_M3"},
        ModelCase{"k-rvq410", {}, "icon_device", "home_device_M3", "dev_set_M3"},
        ModelCase{"", {}, "icon_device", "home_device_M3", "dev_set_M3"}));

TEST(ProductUtilsGuardTest, NoRecordOrMissingFieldsAnswerFalse) {
  testkit::SessionSandbox sandbox;
  // No record has been set in this sandbox, so each predicate must cope with its absence and
  // answer false.
  for (const Predicate &p : kPredicates) EXPECT_FALSE(p.fn()) << p.name;

  setCurrent("K-RVQ412-00", "N6");
  // Empties the field in the live record, which leaves the model K-RVQ412-00 in place. That model
  // answered true in the table above, so only the missing product can turn the answer to false.
  DRVGlobalInfo::getGlobalUserInfo()->setProduct(std::nullopt);
  EXPECT_FALSE(ProductUtils::getN6_E());  // the N6 family needs the product too
  setCurrent("K-RVQ730-00", "N6");
  DRVGlobalInfo::getGlobalUserInfo()->setProduct(std::nullopt);
  EXPECT_TRUE(ProductUtils::getM3());  // the others only the model
  // With the model gone as well, nothing is left to compare, and an absent model must read as no
  // match.
  DRVGlobalInfo::getGlobalUserInfo()->setModel(std::nullopt);
  EXPECT_FALSE(ProductUtils::getM3());
}

TEST(ProductUtilsGuardTest, ProductN6WithAnyModel) {
  testkit::SessionSandbox sandbox;
  // The model matches no code in the table, so the product name alone makes getTestIsN6 true. The
  // narrower getN6_E still needs its own model code.
  setCurrent("K-RVQ999", "N6");
  EXPECT_TRUE(ProductUtils::getTestIsN6());
  EXPECT_FALSE(ProductUtils::getN6_E());
  // Read afresh on every call.
  DRVGlobalInfo::getGlobalUserInfo()->setProduct(QStringLiteral("n6"));
  // The product is compared with regard to case, so "n6" doesn't count as N6, and a result kept
  // from the call above would show here as true.
  EXPECT_FALSE(ProductUtils::getTestIsN6());
}

}  // namespace
