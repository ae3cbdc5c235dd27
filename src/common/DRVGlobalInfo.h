#pragma once
// The process-wide state of the client, reached through class-level operations
// only: the current session record, where the user is in the application, the
// file lists' display type, the group-space table, the account server's address
// and application identity, the device-model predicates, and the local
// download and temporary folders with their upkeep.
//
// Everything starts empty, 0 or false and is never saved here (what must
// survive a restart goes through DRVUserDefault).
//
// Threading: the screens and request completions use it on the main thread;
// the event stream reads the current record from its own thread. One lock
// keeps each get and set whole; a record handed out is shared, not locked.

#include "common/UserInfo.h"

#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class DRVGlobalInfo {
 public:
  DRVGlobalInfo() = delete;

  // Back to the state at process start (tests).
  static void reset();

  // --- The current session record ---
  // The current record itself, not a copy: a field set on it changes the
  // session at once. Null before the first sign-in.
  static std::shared_ptr<UserInfo> getGlobalUserInfo();
  // Replaces the current record by a session copy of the argument
  // (UserInfo::initWithUserInfo); nullptr clears it. Holders of the previous
  // record keep it alive but no longer see the current one.
  static void setGlobalUserInfo(const UserInfo *info);
  static void setGlobalUserInfo(const UserInfo &info);

  // --- Flags ---
  // Signed in: set once the sign-in flow has connected to a device.
  static bool getIsLogin();
  static void setIsLogin(bool on);
  // In the device window: true while a device's home window is open.
  static bool getIsEnterDev();
  static void setIsEnterDev(bool on);
  // Device list shown.
  static bool getIsNotBindVC();
  static void setIsNotBindVC(bool on);

  // Display type of file lists: 0 table, 1 grid of 120 by 120, 2 grid of 200
  // by 200. Read back as its low 8 bits, signed (258 reads as 2).
  static int getDisplayType();
  static void setDisplayType(qint64 type);

  // Group-space table: the stored dictionary, or a new empty one when none is
  // set (not stored).
  static QVariantMap getGlobalGroupDictory();
  static void setGlobalGroupDictory(const std::optional<QVariantMap> &groups);

  // --- Account server and application identity ---
  // Each value is a setting whose default is the deployment's value, so a
  // deployment or a test can point the client elsewhere without a rebuild.
  // Settings (production / test): "CENTER_IP" / "CENTER_IP_TEST",
  // "APP_ID" / "APP_ID_TEST", "APP_KEY" / "APP_KEY_TEST". The test values are
  // chosen only by DRVUserDefault::getIsGlobalTestModel(), which is always false.
  static QString getCenterIP();  // base address, no path
  // The account server's address for this process only, which getCenterIP()
  // then gives instead of the settings; empty: the settings again. Kept in
  // memory, never stored, so nothing of it outlives the process (the
  // client's entry takes it from its environment at start).
  static void setCenterIPForProcess(const QString &address);
  static QString getCenterURL();  // getCenterIP() + "/drvserver"
  static QString getAPPID();
  static QString getAPPKey();
  static QString getCenterProduct();
  // Stored and never read: getCenterURL does not consult it.
  static void setCenterURL(const QString &url);

  // --- Device models (current record's model and product, compared exactly) ---
  // Which fields the current record must hold before its model is compared.
  enum class ModelGuard { Model, ProductAndModel };
  // Whether the current record is present with the guarded fields and its model
  // is one of `models` (or, when `product` is given, its product is that name).
  static bool currentModelIs(ModelGuard guard, const QStringList &models, const QString &product = {});
  static bool getTestIsN6();
  static bool getN6_E();
  static bool getM3_D();
  static bool getM3_SF();
  static bool getM3();
  static bool getM4();
  static bool getM4_E();
  static bool getM40();
  static bool getM4Pro();
  static bool getP7();
  // Whether a model code is of the P7 family (getP7's list), for a record
  // that is not the current one.
  static bool isP7Model(const QString &model);
  static bool getP700Pro();
  static bool getP700();
  static bool getP7Pro();
  static bool getP7e();
  static bool isDevX86();
  // Image name for device lists.
  static QString getPruductIconWithModel(const QString &model, const QString &product);

  // --- Local folders ---
  // Documents/"Marvek家庭存储"/"download" and .../"temp"; created when missing.
  // The client's own folders (the temporary folder and every folder below it,
  // the caches and temporary folders and their root) are the user's alone:
  // made mode 0700, or narrowed to it, whatever the file mask. The download
  // folders keep the mode they have.
  static QString getDownloadPath();
  static QString getTempPath();
  // Download folder / the current record's nickname (the last stored record's
  // when there is no current one), made into one safe path component; created.
  static QString getDownloadUserPath();
  // Temporary folder / the current record's user name, made safe; creates the
  // user's download folder first.
  static QString getTempUserPath();
  // Temporary folder / "decodeVideo"; created.
  static QString getDownloadCameraDecodeVideoPath();
  // The application's own caches folder and its own temporary folder, both
  // under the user's cache folder in a folder named after the bundle
  // identifier. Clean-ups touch only these and getTempPath(); created.
  static QString getCachesPath();
  static QString getProcessTemporaryPath();

  // Removes what is at the path (a folder with its content; a link itself, not
  // its target). False when nothing is there or the removal failed.
  static bool removePath(const QString &path);
  // Moves the item; false when the move failed or the destination exists.
  static bool moveFileFrom(const QString &source, const QString &destination);
  // Removes everything inside the folder, keeping the folder. True when all of
  // it is gone (a missing folder has nothing to remove).
  static bool cleanDirectory(const QString &path);
  // Empties the application's caches and temporary folders and removes the
  // local temporary folder. Always true.
  static bool cleanAllTempDirectory();
  // The total size of the files in those three folders as "%0.2fK", "%0.2fM"
  // or "%0.2fG".
  static QString getAllTempDirSize();
  // The size text for a byte total (the formatting of getAllTempDirSize).
  static QString formatTempDirSize(quint64 bytes);

  // --- RAID rebuild check ---
  // Asked before a restart, sleep, shutdown or disk operation: whether the
  // device's RAID is rebuilding. Asks the current device (the system
  // manager's "raidsync", on a manager of its own) and calls back once, on
  // the main thread, with isRaidRebuilding of what the request passed (false
  // when it failed). The request lives with the device managers, so this one
  // is defined in drv_network: callers link drv_network.
  static void CheckHdRaid(std::function<void(bool rebuilding)> completion);
  // True exactly when data is an object whose "status" is the text "rebuilding".
  static bool isRaidRebuilding(const std::optional<QJsonValue> &data);

  // --- Values no screen uses: plain stored values ---
  static QObject *getGlobalVPNClient();
  static void setGlobalVPNClient(QObject *client);
  static double getFreeDiskTotalSize();
  static void setFreeDiskTotalSize(double size);
  static double getUsedDiskTotalSize();
  static void setUsedDiskTotalSize(double size);
  static double getAllDiskTotalSize();
  static void setAllDiskTotalSize(double size);
  static QVariantList getOuterOpenArray();
  static void setOuterOpenArray(const QVariantList &list);
  static QVariantList getOuterUploadArray();
  static void setOuterUploadArray(const QVariantList &list);
  // Screen references, held weakly: a closed screen reads back as null.
  enum class Screen {
    BaiduFileList,
    Home,
    Summary,
    Baidu,
    DownLoad,
    Add,
    Tools,
    Recently,
    Document,
    Photo,
    Offline,
    USBDisk,
  };
  static QObject *getGlobalScreen(Screen which);
  static void setGlobalScreen(Screen which, QObject *screen);
};
