#pragma once
// The top bar of the file-type views (pictures, videos, music, documents).
// It makes no buttons itself: its owner adds BarIconBtn buttons with
// addButton, and the bar turns their tags into calls on its delegate: 2000
// delete, 2001 download, 2002 upload (the tags of the path-view tool bar).
// Other tags, or no delegate, do nothing.
//
// Threading: GUI thread. The delegate is not owned and must outlive the bar
// or be cleared first.

#include <QWidget>

class BarIconBtn;

class UpToolBarForFTypeViewDelegate {
 public:
  virtual ~UpToolBarForFTypeViewDelegate() = default;
  virtual void fileTypeDelete() = 0;    // tag 2000
  virtual void fileTypeDownload() = 0;  // tag 2001
  virtual void fileTypeUpload() = 0;    // tag 2002
};

class UpToolBarForFTypeView : public QWidget {
  Q_OBJECT

 public:
  explicit UpToolBarForFTypeView(QWidget *parent = nullptr);

  UpToolBarForFTypeViewDelegate *delegate = nullptr;

  // Takes the button as a child and reports its clicks to the bar.
  void addButton(BarIconBtn *button);
  // A button's click, by its tag.
  void barIconBtnClickWithTag(int tag);
};
