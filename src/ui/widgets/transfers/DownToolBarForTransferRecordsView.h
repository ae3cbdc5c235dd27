#pragma once
// DownToolBarForTransferRecordsView: a bottom bar for a list of transfer
// records with four buttons, reported to its delegate by tag: retry the
// failed tasks (1000), clear the failed tasks (1001), pause or start all
// (1002, with the bar's isStopAll) and cancel or delete all (1003, also any
// other tag). With isRunningTaskType false (a list of finished records) only
// the fourth button shows, titled "全部删除". The owner sets the flags and
// the delegate, then calls rebuild(); the bar never changes a flag itself.
//
// Threading: GUI thread. The delegate outlives the bar.

#include <QWidget>

class BaseButton;

class DownToolBarForTransferRecordsViewDelegate {
 public:
  virtual ~DownToolBarForTransferRecordsViewDelegate() = default;
  virtual void retryFailedTask() = 0;
  virtual void clearFailedTask() = 0;
  virtual void operateAllTaskWithIsStopAll(bool isStopAll) = 0;
  virtual void deleteAllTask() = 0;
};

class DownToolBarForTransferRecordsView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kRetryTag = 1000;
  static constexpr int kClearTag = 1001;
  static constexpr int kPauseAllTag = 1002;
  static constexpr int kDeleteAllTag = 1003;

  explicit DownToolBarForTransferRecordsView(QWidget *parent = nullptr);

  bool isStopAll = true;
  bool isRunningTaskType = true;
  DownToolBarForTransferRecordsViewDelegate *delegate = nullptr;

  // Builds the four buttons again from the flags.
  void rebuild();
  BaseButton *retryFailedButton() const { return m_buttons[0]; }
  BaseButton *clearFailedButton() const { return m_buttons[1]; }
  BaseButton *pauseAllButton() const { return m_buttons[2]; }
  BaseButton *deleteAllButton() const { return m_buttons[3]; }
  // A button's click.
  void baseButtonClickWithTag(int tag);

 protected:
  void resizeEvent(QResizeEvent *event) override;

 private:
  BaseButton *m_buttons[4] = {nullptr, nullptr, nullptr, nullptr};
};
