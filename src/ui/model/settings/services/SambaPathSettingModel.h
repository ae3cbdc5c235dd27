#pragma once
// The Samba folder choice (SambaPathSettingVC's logic): which of the
// device's optional folders the Samba share shows.
//
// SambaPathItme              the folder kinds, in list order.
// SambaPathSettingListModel  one row: title, whether it has a check box and
//                            its state, its kind.
// SambaPathSettingViewModel  the rows (without the personal space while
//                            guest access is on), the device's choice read
//                            into them (a box is ticked only by a 1; a
//                            failed read leaves every box clear), the check
//                            box clicks and the confirmation, which sends
//                            the three states as shown and asks the window
//                            to close; a refusal is told and the window and
//                            its choices stay.
//
// Threading: GUI thread; device answers are guarded.

#include "ui/model/settings/services/FileServicePorts.h"

#include <QList>
#include <QObject>
#include <QPointer>

enum class SambaPathItme : int { mySpace = 0, publicSpace = 1, usbSpace = 2, offlineDown = 3, owaDown = 4 };

struct SambaPathSettingListModel {
  QString title;
  bool isCheck = false;
  bool checkStatus = false;
  SambaPathItme item = SambaPathItme::mySpace;

  // The key the device knows the folder by ("usbdisk", "download",
  // "owapp"), or empty for the spaces that cannot be switched off.
  QString deviceKey() const;
  bool operator==(const SambaPathSettingListModel &) const = default;
};

class SambaPathSettingViewModel : public QObject {
  Q_OBJECT
 public:
  static inline const QString kTitle = QStringLiteral("Samba访问路径设置");

  SambaPathSettingViewModel(FileServiceServices services, bool isNoName, QObject *parent = nullptr);

  void setView(QObject *view) { m_view = view; }
  const QList<SambaPathSettingListModel> &rows() const { return m_rows; }

  // Reads the device's choice.
  void getPathInfo();
  // A row's check box was clicked.
  void tapCheck(int index);
  void tapSure();
  void tapCancel() { emit closeRequested(); }

 signals:
  void changed();
  void closeRequested();

 private:
  FileServiceServices m_services;
  QPointer<QObject> m_view;
  QList<SambaPathSettingListModel> m_rows;
  bool m_sending = false;
};
