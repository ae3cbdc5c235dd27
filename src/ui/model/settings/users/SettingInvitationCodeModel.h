#pragma once
// SettingInvitationCodeModel: the invitation sheet's logic. Each load asks
// the account server for a fresh invitation code for the device and makes
// the sepia QR image of "（请使用Marvek家庭存储APP扫描添加）marvek_" followed by
// the code exactly as sent. A failed request, or a reply whose "code" is not
// text, leaves the image empty and shows nothing. Local mode sends nothing
// (the sheet is not offered there).
//
// Threading: GUI thread.

#include "ui/model/settings/users/UserSettingsPorts.h"

#include <QImage>
#include <QObject>

class SettingInvitationCodeModel : public QObject {
  Q_OBJECT
 public:
  static inline const QString kPrefix = QStringLiteral("（请使用Marvek家庭存储APP扫描添加）marvek_");

  explicit SettingInvitationCodeModel(UserSettingsServices services, QObject *parent = nullptr);

  static QString invitationText(const QString &code) { return kPrefix + code; }

  void load();
  const QImage &image() const { return m_image; }
  QString code() const { return m_code; }

 signals:
  void imageChanged();

 private:
  UserSettingsServices m_services;
  QImage m_image;
  QString m_code;
};
