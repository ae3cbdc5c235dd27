#pragma once
// The cells of the transfer page's status and operation columns:
//
// OptBtnTableCellView    one or two small image buttons at the end of a row;
//                        the style decides their images and whether the
//                        second shows; a click calls the owner's closure
//                        with the clicked button (the first button's tag
//                        names the row);
// ProgressTableCellView  a running transfer (bar, percentage, speed or
//                        state), a finished one (direction icon and
//                        completion text) or one plain line; each operation
//                        sets everything its mode shows, so a reused cell
//                        never shows the previous row's mode.
//
// The texts come from TransferCells (ui/model/transfers).
//
// Threading: GUI thread.

#include "ui/model/transfers/TransferCells.h"
#include "ui/widgets/kit/ElidedText.h"

#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

class OptBtnTableCellView : public QWidget {
  Q_OBJECT
 public:
  using Clicked = std::function<void(QPushButton *button)>;

  explicit OptBtnTableCellView(QWidget *parent = nullptr);

  OptBtnStyle style() const { return m_style; }
  // Stores the style and applies its images and visibility.
  void setStyle(OptBtnStyle style);

  QPushButton *optBtn() const { return m_optBtn; }
  QPushButton *opt2Btn() const { return m_opt2Btn; }
  // The image names shown now ("" for none).
  QString firstImage() const { return m_firstImage; }
  QString secondImage() const { return m_secondImage; }

  Clicked doOptBtnClickedBlock;
  Clicked doOpt2BtnClickedBlock;

 private:
  void doBtnClickedWithSender(QPushButton *sender);
  void do2BtnClickedWithSender(QPushButton *sender);

  QPushButton *m_optBtn;
  QPushButton *m_opt2Btn;
  OptBtnStyle m_style = OptBtnStyle::common;
  QString m_firstImage, m_secondImage;
};

class ProgressTableCellView : public QWidget {
  Q_OBJECT
 public:
  explicit ProgressTableCellView(QWidget *parent = nullptr);

  void showRunningWithSpeed(const QString &speed, bool failed, qint64 state, float progress);
  void showCompletedWithText(const QString &text, bool isUpload);
  void showText(const QString &text, const QString &detail);
  // Shows a cell content of any mode.
  void showCell(const ProgressCell &cell);

  QWidget *runningView() const { return m_runningView; }
  QWidget *completeView() const { return m_completeView; }
  QProgressBar *progress() const { return m_progress; }
  QLabel *progressLabel() const { return m_progressLabel; }
  QLabel *speedLabel() const { return m_speedLabel; }
  QLabel *completeLabel() const { return m_completeLabel; }
  QLabel *completeIcon() const { return m_completeIcon; }
  QLabel *textField() const { return m_textField; }
  QString completeIconName() const { return m_completeIconName; }

 private:
  QWidget *m_runningView;
  QWidget *m_completeView;
  QProgressBar *m_progress;
  QLabel *m_progressLabel;
  kit::ElidedLabel *m_speedLabel;
  QLabel *m_completeLabel;
  QLabel *m_completeIcon;
  QLabel *m_textField;
  QString m_completeIconName;
};
