/*
 * Supplies the two texts the camera screens derive from raw records: a display name for a model
 * identifier, and a minute label for a recording. Bound cameras and newly found ones go through
 * one lookup, so a model reads the same before and after it is added. The label is cut out of the
 * formatted start time, so it depends on the layout that DateText gives.
 */
#include "network/Manager/services/CameraRecords.h"

#include "utils/DateText.h"

#include <QHash>

namespace {

// Four names end in a blank: that is how the cameras' vendor spells them.
QString modelName(const QString &model) {
  // Built on the first call and only read afterwards; C++ makes that first build happen once even
  // when threads race. Keys match exactly, including case.
  static const QHash<QString, QString> kNames = {
      {QStringLiteral("chuangmi.camera.ipc004b"), QStringLiteral("小白智能摄像机720P青春版 ")},
      {QStringLiteral("chuangmi.camera.ipc007b"), QStringLiteral("小白智能摄像机旗舰版")},
      {QStringLiteral("chuangmi.camera.ipc009"), QStringLiteral("小米米家智能摄像机云台版 ")},
      {QStringLiteral("chuangmi.camera.ipc010"), QStringLiteral("小白智能摄像机1080P大众版 ")},
      {QStringLiteral("chuangmi.camera.ipc013"), QStringLiteral("小白智能摄像机青春版")},
      {QStringLiteral("chuangmi.camera.ipc013b"), QStringLiteral("小白智能摄像机国际版")},
      {QStringLiteral("chuangmi.camera.ipc013d"), QStringLiteral("小白智能摄像机增强版")},
      {QStringLiteral("chuangmi.camera.ipc016"), QStringLiteral("小白智能摄像机云台版")},
      {QStringLiteral("chuangmi.camera.ipc13a2"), QStringLiteral("小白1080P智能摄像机T13")},
      {QStringLiteral("chuangmi.camera.ipc16a2"), QStringLiteral("小白1080P智能摄像机T16")},
      {QStringLiteral("chuangmi.camera.v2"), QStringLiteral("米家智能摄像机云台版")},
      {QStringLiteral("chuangmi.camera.v3"), QStringLiteral("小白智能摄像机1080P云台版 ")},
      {QStringLiteral("chuangmi.camera.v4"), QStringLiteral("小白智能摄像机Mini版")},
      {QStringLiteral("chuangmi.camera.v5"), QStringLiteral("小白智能摄像机大众版")},
      {QStringLiteral("chuangmi.camera.v6"), QStringLiteral("小白智能摄像机增强版")},
      {QStringLiteral("chuangmi.camera.xiaobai"), QStringLiteral("小白智能摄像机")},
      {QStringLiteral("chuangmi.gateway.ipc011"), QStringLiteral("小白摄像机网关")},
  };
  return kNames.value(model, QStringLiteral("未知"));
}

}  // namespace

QString CameraDirectInfo::getChineseNameFromModel(const QString &model) {
  return modelName(model);
}

QString CameraUnSettedDirectInfo::getChineseNameFromModel(const QString &model) {
  return modelName(model);
}

// The text splits into "2021-03-04 05", "06" and "07", so piece 1 is the minutes. The size test
// guards at(1), which must not be called beyond the end of the list.
void MinsInfo::updateName() {
  const QStringList pieces = DateText::of(st_time).split(QLatin1Char(':'));
  if (pieces.size() >= 2) name = pieces.at(1);
}
