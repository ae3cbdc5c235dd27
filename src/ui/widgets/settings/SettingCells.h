#pragma once
// The settings pages' row widgets, each filled from one SettingListModel
// (the rules are SettingRows'): a title, a detail line under it, a separator
// at the bottom and one control at the right.
//
// SettingBaseCell       a switch image, or the button "清空" (cellType 0);
//                       setSafeModel fills the right-text style. A press runs
//                       tapSwitchBlock.
// SettingSetCell        the page's own button (the transfer page's folder
//                       button) in the accent colour; a press runs
//                       tapSwitchBlock.
// SettingPopupCell      a pop-up of counts; a choice stores the count (rows of
//                       type 6 and 7) and then runs tapPopBtnBlock.
// SettingTwoSelectCell  overwrite or rename, stored as the upload same-name
//                       choice at once; the page is not told.
//
// A row keeps a copy of its record and its closure; refilling replaces both
// completely. Threading: GUI thread.

#include "ui/model/session/SessionPorts.h"
#include "ui/model/settings/SettingListModel.h"
#include "ui/model/settings/SettingRows.h"

#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QPushButton;
namespace kit {
class FillView;
}

// Title, detail and separator, shared by every row.
class SettingCellFrame : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kRowHeight = 68;

  QLabel *titleLabel() const { return m_title; }
  QLabel *detailLabel() const { return m_detail; }
  kit::FillView *lineView() const { return m_line; }

 protected:
  explicit SettingCellFrame(QWidget *parent);
  void fillTexts(const SettingListModel &record);
  // Puts the row's control at the right end.
  void addControl(QWidget *control);

 private:
  QLabel *m_title;
  QLabel *m_detail;
  kit::FillView *m_line;
  class QHBoxLayout *m_controls;
};

class SettingBaseCell : public SettingCellFrame {
  Q_OBJECT
 public:
  explicit SettingBaseCell(QWidget *parent = nullptr);

  // Fills the row (a switch or the "清空" button).
  void setModel(const SettingListModel &record);
  // Fills the row in the right-text style.
  void setSafeModel(const SettingListModel &record);
  std::optional<SettingListModel> model() const { return m_model; }
  std::optional<SettingListModel> safeModel() const { return m_safeModel; }

  std::function<void()> tapSwitchBlock;

  QPushButton *switchBtn() const { return m_switch; }
  // The image the button shows now ("icon_switch_on", ...; empty: none).
  QString switchImage() const { return m_image; }

 protected:
  void applyLook(const SettingRows::ControlLook &look);

  QPushButton *m_switch;
  QString m_image;
  QString m_fixedTitle;
  std::optional<SettingListModel> m_model;
  std::optional<SettingListModel> m_safeModel;
};

class SettingSetCell : public SettingBaseCell {
  Q_OBJECT
 public:
  // The button's own title.
  static inline const QString kButtonTitle = QStringLiteral("更改目录");

  explicit SettingSetCell(QWidget *parent = nullptr);
  void setModel(const SettingListModel &record);
  void setSafeModel(const SettingListModel &record);
};

class SettingPopupCell : public SettingCellFrame {
  Q_OBJECT
 public:
  // settings: where a chosen count is stored (outlives the row).
  SettingPopupCell(ISettingsStore *settings, QWidget *parent = nullptr);

  void setModel(const SettingListModel &record);
  std::optional<SettingListModel> model() const { return m_model; }
  std::function<void()> tapPopBtnBlock;

  QComboBox *popupBtn() const { return m_popup; }
  // The user chose the item (what the pop-up's activation does).
  void tapPopBtn(int index);

 private:
  ISettingsStore *m_settings;
  QComboBox *m_popup;
  std::optional<SettingListModel> m_model;
};

class SettingTwoSelectCell : public SettingCellFrame {
  Q_OBJECT
 public:
  static inline const QString kOverwrite = QStringLiteral("覆盖");
  static inline const QString kRename = QStringLiteral("重命名");

  SettingTwoSelectCell(ISettingsStore *settings, QWidget *parent = nullptr);

  void setModel(const SettingListModel &record);
  std::optional<SettingListModel> model() const { return m_model; }

  QPushButton *oneBtn() const { return m_one; }
  QPushButton *twoBtn() const { return m_two; }
  // The images the two choices show now.
  std::pair<QString, QString> images() const { return m_images; }
  void tapCoverBtn();
  void tapRenameBtn();

 private:
  void showChoice(bool overwrite);

  ISettingsStore *m_settings;
  QPushButton *m_one;
  QPushButton *m_two;
  std::pair<QString, QString> m_images;
  std::optional<SettingListModel> m_model;
};
