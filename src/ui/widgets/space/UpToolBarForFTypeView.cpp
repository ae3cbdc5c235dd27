/*
 * Buttons made elsewhere become children of the bar, and all their clicks meet in one switch that
 * picks the delegate call.
 */
#include "ui/widgets/space/UpToolBarForFTypeView.h"

#include "ui/widgets/kit/KitButtons.h"

UpToolBarForFTypeView::UpToolBarForFTypeView(QWidget *parent) : QWidget(parent) {}

void UpToolBarForFTypeView::addButton(BarIconBtn *button) {
  button->setParent(this);
  connect(button, &BarIconBtn::barIconBtnClickWithTag, this, &UpToolBarForFTypeView::barIconBtnClickWithTag);
  // setParent() hides a widget, so the button has to be shown again.
  button->show();
}

void UpToolBarForFTypeView::barIconBtnClickWithTag(int tag) {
  if (!delegate) return;
  switch (tag) {
    case 2000:
      delegate->fileTypeDelete();
      break;
    case 2001:
      delegate->fileTypeDownload();
      break;
    case 2002:
      delegate->fileTypeUpload();
      break;
    default:
      break;
  }
}
