#pragma once
// The player's settings pane: four categories on the left ("字幕", "声音",
// "画面", "色彩"; the first selected) and, on the right, one row per
// category: the first with the aspect-ratio options, the others with the
// rotation and flip options, each row with its own selection. Choosing an
// option selects it in its row and posts its code to the player as
// AppEvents::videoScaleSetting {"scale": code} or videoRotatSetting
// {"rotat": code}; choosing the selected one posts again. Choosing a
// category only moves the left highlight. Nothing is stored: a row's
// options start from their defaults whenever the row is made anew.
//
// Threading: GUI thread.

#include <QList>
#include <QObject>
#include <QString>

#include <vector>

class AppEvents;

struct APlayerMacSettingLeftModel {
  QString title;
  bool isSelect = false;
};

struct APlayerMacSettingRightPictureModel {
  QString title;
  bool isSelect = false;
  QString code;
};

class APlayerMacSettingViewModel : public QObject {
  Q_OBJECT
 public:
  static constexpr int kRowHeight = 40;
  static constexpr int kPaneWidth = 310;
  static constexpr int kPaneHeight = 270;

  struct RightRow {
    bool isScale = true;                                  // the aspect-ratio options, else rotation and flips
    QList<APlayerMacSettingRightPictureModel> listArray;  // aspect ratios
    QList<APlayerMacSettingRightPictureModel> rotatArray;  // rotations and flips
    const QList<APlayerMacSettingRightPictureModel> &items() const {
      return isScale ? listArray : rotatArray;
    }
  };

  explicit APlayerMacSettingViewModel(AppEvents *events, QObject *parent = nullptr);

  // Fills the four categories and makes every right row anew.
  void loadLeftArray();
  const QList<APlayerMacSettingLeftModel> &leftArray() const { return m_leftArray; }
  // Both tables have one row per category.
  int rowCount() const { return static_cast<int>(m_leftArray.size()); }

  // The left table's selection moved.
  void selectLeftRow(int row);
  // A right row's view is made: its options start from their defaults.
  const RightRow &makeRightRow(int row);
  const RightRow &rightRow(int row) const;
  // An option of a right row was chosen.
  void selectItem(int row, int index);

  static QList<APlayerMacSettingRightPictureModel> scaleDefaults();
  static QList<APlayerMacSettingRightPictureModel> rotatDefaults();

 signals:
  void leftChanged();
  void rightRowChanged(int row);

 private:
  AppEvents *m_events;
  QList<APlayerMacSettingLeftModel> m_leftArray;
  std::vector<RightRow> m_rows;
};
