#pragma once
// One member tile of the share window: 78 x 82 points, the member's round
// avatar (40 x 40 at (16, 10)), the name under it (centred, 12 points, shown
// as plain text) and a check box at (50, 5). A click on the tile flips the
// tick, a click on the box sets it; both are reported, and the view model's
// answer is drawn with setTicked.
//
// Threading: GUI thread.

#include <QWidget>

class AvatarLoader;
class QCheckBox;
class QLabel;

class SharedUserCollectionCell : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 78;
  static constexpr int kHeight = 82;
  static constexpr int kAvatarSide = 40;

  explicit SharedUserCollectionCell(QWidget *parent = nullptr);

  // Fills the tile: its tag (index + 100), name, avatar address and tick.
  void loadWithUser(int theTag, const QString &name, const QString &avatar, bool isChecked,
                    AvatarLoader *loader);
  void setTicked(bool ticked);
  int theTag() const { return m_tag; }
  bool isChecked() const;
  QLabel *headerView() const { return m_avatar; }
  QLabel *userNameLabel() const { return m_name; }
  QCheckBox *checkBox() const { return m_check; }

 signals:
  // The tile was clicked: the tick flips.
  void doSelfAction(int theTag);
  // The box was clicked: the tick becomes checked.
  void doCheckBoxAction(int theTag, bool checked);

 protected:
  void mouseReleaseEvent(QMouseEvent *event) override;

 private:
  QLabel *m_avatar;
  QLabel *m_name;
  QCheckBox *m_check;
  int m_tag = 0;
};
