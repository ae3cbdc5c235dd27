// Camera model names and the minute label of a recording.
#include "network/Manager/services/CameraRecords.h"

#include <gtest/gtest.h>
#include <QDateTime>
#include <QTimeZone>

namespace {

TEST(CameraRecordsTest, ModelNamesComeFromOneTable) {
  const std::pair<const char *, const char *> cases[] = {
      {"chuangmi.camera.v4", "小白智能摄像机Mini版"},
      {"chuangmi.camera.ipc009", "小米米家智能摄像机云台版 "},  // the blank is the vendor's
      {"chuangmi.gateway.ipc011", "小白摄像机网关"},
      {"chuangmi.camera.V4", "未知"},  // exact text only
      {"", "未知"},
  };
  for (const auto &[model, name] : cases) {
    EXPECT_EQ(CameraDirectInfo::getChineseNameFromModel(QString::fromUtf8(model)), QString::fromUtf8(name))
        << model;
    EXPECT_EQ(CameraUnSettedDirectInfo::getChineseNameFromModel(QString::fromUtf8(model)),
              QString::fromUtf8(name))
        << model;
  }
  EXPECT_EQ(CameraDirectInfo::getChineseNameFromModel(QString()), QStringLiteral("未知"));
}

TEST(CameraRecordsTest, MinuteNameIsTheMinutesOfItsStart) {
  const qint64 start =
      QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7), QTimeZone(QByteArrayLiteral("Asia/Shanghai")))
          .toSecsSinceEpoch();
  MinsInfo minute;
  minute.name = QStringLiteral("old");
  minute.st_time = start;
  minute.updateName();
  EXPECT_EQ(minute.name, QStringLiteral("06"));

  // A start the device left at 0 reads "-": the name stays.
  MinsInfo unset;
  unset.name = QStringLiteral("old");
  unset.updateName();
  EXPECT_EQ(unset.name, QStringLiteral("old"));
}

}  // namespace
