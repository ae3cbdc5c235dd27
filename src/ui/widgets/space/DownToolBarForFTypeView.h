#pragma once
// The bottom bar of the file-type views: one borderless button, 30 points
// from the left edge, showing the view's type ("图片", "视频", "音乐" or
// "文档" for classify "pic", "video", "audio", "doc"; nothing for any other)
// followed by the 24 x 24 "icon_right" arrow. A click asks the delegate to
// refresh. The button, its label and its arrow are made once and laid out
// again whenever the type or the bar's size changes.
//
// Threading: GUI thread. The delegate is not owned and must outlive the bar
// or be cleared first.

#include <QWidget>

class QLabel;
class QPushButton;

class DownToolBarForFTypeViewDelegate {
 public:
  virtual ~DownToolBarForFTypeViewDelegate() = default;
  virtual void fileTypeRefresh() = 0;
};

class DownToolBarForFTypeView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kButtonX = 30;
  static constexpr int kArrowSize = 24;

  explicit DownToolBarForFTypeView(QWidget *parent = nullptr);

  DownToolBarForFTypeViewDelegate *delegate = nullptr;

  void setClassify(const QString &classify);
  QString classify() const { return m_classify; }
  QPushButton *refreshButton() const { return m_refreshButton; }
  QLabel *titleLabel() const { return m_label; }
  QLabel *arrowView() const { return m_arrow; }

  // The refresh button's action.
  void onRefreshBtnClick();

 protected:
  void resizeEvent(QResizeEvent *event) override;

 private:
  void layoutButton();

  QString m_classify;
  QPushButton *m_refreshButton = nullptr;
  QLabel *m_label = nullptr;
  QLabel *m_arrow = nullptr;
};
