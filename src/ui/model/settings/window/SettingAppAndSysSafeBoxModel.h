#pragma once
// SettingAppAndSysSafeBoxModel: the safe-box tab ("保险箱") of the settings
// window: changing the safe-box password and resetting the safe box.
//
// Four password pairs (old, new, new again, reset), each a hidden field and a
// plain twin of which one shows at a time; the eye button moves the text to
// the other one. What is checked and sent is the hidden field's text, after
// the visible plain twin's text was copied into it.
//
// Change: the one safe-box password rule (a blank, empty, the two new ones
// differ, the old one's length, the new one's length), the question
// "确认修改保险箱密码？", then "modify"; success empties the six fields of the
// change (the reset pair keeps its text). Reset: a blank, empty, 6 to 20
// characters ("密码长度应该为6-20位"), the question "确认重置保险箱？", then
// "delete"; success stops and empties the safe-box queues, empties the reset
// pair and forgets the safe-box transfer records. Every refusal and failure
// is one toast; the fields keep their text.
//
// Threading: GUI thread.

#include "ui/model/safebox/SafeBoxPorts.h"

#include <QObject>
#include <QPointer>

#include <array>

class IDialogs;
class IToasts;

struct SafeBoxTabServices {
  ISafeBoxService *safeBox = nullptr;
  ISafeBoxTransfers *transfers = nullptr;
  IDialogs *dialogs = nullptr;
  IToasts *toasts = nullptr;
};

class SettingAppAndSysSafeBoxModel : public QObject {
  Q_OBJECT
 public:
  static inline const QString kChangeTitle = QStringLiteral("提示");
  static inline const QString kChangeQuestion = QStringLiteral("确认修改保险箱密码？");
  static inline const QString kChanged = QStringLiteral("修改密码成功");
  static inline const QString kResetTitle = QStringLiteral("确认重置保险箱？");
  static inline const QString kResetQuestion =
      QStringLiteral("此功能将清除保险箱密码，同时也将删除保险箱中的所有数据。");
  static inline const QString kReset = QStringLiteral("重置保险箱成功");

  enum class Field { Old, New, Repeat, Reset };
  struct Pair {
    QString hidden;
    QString plain;
    bool plainShown = false;
    bool operator==(const Pair &) const = default;
  };

  explicit SettingAppAndSysSafeBoxModel(SafeBoxTabServices services, QObject *parent = nullptr);

  void setView(QObject *view) { m_view = view; }
  const Pair &pair(Field field) const { return m_pairs[index(field)]; }
  // What the user typed into the visible field of a pair.
  void setText(Field field, const QString &text);
  // The eye button: the other field of the pair shows, with the text.
  void toggleEye(Field field);
  // Every field emptied (opening and closing the window).
  void clearFields();

  void modifyPassword();
  void resetSafeBox();

 signals:
  void changed();

 private:
  static int index(Field field) { return static_cast<int>(field); }
  void takeVisible(Field field);
  void toast(const QString &text);

  SafeBoxTabServices m_services;
  QPointer<QObject> m_view;
  std::array<Pair, 4> m_pairs;
};
