#pragma once
// The device product of the current session, for the device-list cells and a
// few device settings panels, and the images that stand for a device.
//
// Class-level operations only. Each predicate reads the current session record
// afresh (DRVGlobalInfo::getGlobalUserInfo) and compares its model code, and
// for the N6 family its product name, for exact, case-sensitive equality;
// without a current record, or without the fields it needs, it answers false.
// Call on the main thread, like every reader of the current record.
//
// DRVGlobalInfo holds predicates of the same names whose model lists differ
// ("K-RVQ730-00" is an M4 there and an M3 here): keep each class's own.

#include <QString>

class ProductUtils {
 public:
  ProductUtils() = delete;

  static bool getTestIsN6();
  static bool getN6_2G();
  static bool getN6_D();
  static bool getN6_E();
  static bool getM3_D();
  static bool getM3_SF();
  static bool getM3();
  static bool getM4();
  static bool getM4_E();
  static bool getM40();
  static bool getM4Pro();
  static bool getP7();
  static bool getP700Pro();
  static bool getP700();
  static bool getP7e();
  // P7, P700, M4 Pro, P7e or P700 Pro.
  static bool isDevX86();

  // Image names by model code; the product name is not consulted.
  static QString getPruductIconWithModel(const QString &model, const QString &product);      // device lists
  static QString getPruductHomeIconWithModel(const QString &model, const QString &product);  // home screen
  static QString getDevPruductIconWithModel(const QString &model);                           // settings pages
};
