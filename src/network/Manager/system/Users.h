#pragma once
// Device users and storage totals, as the system manager decodes them.
// Plain values; build and read them on any thread.

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// One device user, filled from one entry of the users list.
struct Users {
  std::optional<QString> uid;       // "uid"
  std::optional<QString> username;  // "username"; the uid when the device sent null
  std::optional<QString> nickname;  // "nickname"
  std::optional<QString> nation;    // "nation"
  std::optional<QString> avatar;    // "avatar": the picture address
  QJsonValue type;                  // "type" as sent (undefined when absent)
  std::optional<QString> invitor;   // "invitor"
  QJsonValue create_at;             // "create_at" as sent
  QJsonValue login_at;              // "login_at" as sent; the number 0 when absent
  QString alias_name;               // "alias_name"; the empty text when absent
  bool isAdmin = false;             // "admin" as a truth value
  qint64 space = 0;                 // not filled by the decoder
  qint64 files = 0;                 // not filled by the decoder
  qint64 used = 0;                  // not filled by the decoder

  // The user of one list entry; with nothing, an empty record.
  static Users initUserWithDictionary(const std::optional<QJsonObject> &entry);
};

// One storage total. percent is used / total, from 0 to 1.
struct SpaceInfo {
  qint64 total = 0;
  qint64 free = 0;
  qint64 used = 0;
  QString totalSpace;  // the three sizes as display texts
  QString freeSpace;
  QString usedSpace;
  double percent = 0;

  // Fills the three size texts from the numbers.
  void fillTexts();
};
