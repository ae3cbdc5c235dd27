#pragma once
// SettingItemButton: a clickable row of the account menu and of the settings
// window's tab strip: a label 10 points from the left edge, optionally a
// check mark ("icon_turn") at the right end, and a click reported to its
// delegate on mouse release. The owner chooses the colours
// (setBackground); the button draws nothing itself.
//
// The delegate is any QObject that is also a SettingItemButtonDelegate; the
// button keeps it but notices when it is gone (a click then does nothing).
//
// Threading: GUI thread.

#include <QColor>
#include <QPointer>
#include <QWidget>

class QLabel;
class SettingItemButton;

class SettingItemButtonDelegate {
 public:
  virtual ~SettingItemButtonDelegate() = default;
  virtual void settingItemButtonClicked(SettingItemButton *button) = 0;
};

class SettingItemButton : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kNoTag = 100;
  static inline const QColor kText{39, 28, 12};

  explicit SettingItemButton(QWidget *parent = nullptr);

  // Builds the label and the check mark; called once by the owner after the
  // button has its size.
  template <class Delegate>
  void setupWithLabelName(const QString &label, bool isSubMenuCheckable, Delegate *delegate) {
    setup(label, isSubMenuCheckable, delegate, delegate);
  }

  QString labelName() const { return m_labelName; }
  bool isSubMenuCheckable() const { return m_checkable; }
  int atag() const { return m_atag; }
  void setAtag(int tag) { m_atag = tag; }
  QLabel *labelView() const { return m_label; }
  QLabel *checkSubMenuView() const { return m_check; }
  // The button's background (the owner's selected or unselected colour).
  void setBackground(const QColor &color);
  QColor background() const { return m_background; }

 signals:
  // The mouse entered (true) or left (false) the button.
  void hoverChanged(bool inside);

 protected:
  void mouseReleaseEvent(QMouseEvent *event) override;
  void enterEvent(QEnterEvent *event) override;
  void leaveEvent(QEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  void setup(const QString &label, bool checkable, QObject *owner, SettingItemButtonDelegate *delegate);
  void place();

  QString m_labelName;
  bool m_checkable = false;
  int m_atag = kNoTag;
  QPointer<QObject> m_delegateObject;
  SettingItemButtonDelegate *m_delegate = nullptr;
  QLabel *m_label = nullptr;
  QLabel *m_check = nullptr;
  QColor m_background = Qt::white;
};
