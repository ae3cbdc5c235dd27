#include "ui/widgets/SheetLayout.h"

#include "ui/widgets/kit/ElidedText.h"
#include "ui/widgets/kit/OutsideText.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace sheet_layout {

Top addTop(QDialog *sheet, const QString &name, int spacing) {
  sheet->setObjectName(name);
  // No window-manager frame: its title bar would sit over the sheet's own
  // header. The sheet draws a thin edge of its own instead (kEdgeStyle).
  sheet->setWindowFlags(Qt::Sheet | Qt::FramelessWindowHint);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowModality(Qt::WindowModal);
  sheet->setFixedWidth(400);
  Top top;
  top.layout = new QVBoxLayout(sheet);
  top.layout->setContentsMargins(kEdge, kEdge, kEdge, 20);
  top.layout->setSpacing(spacing);
  top.headerView = new QFrame(sheet);
  top.headerView->setObjectName(QStringLiteral("headerView"));
  top.headerView->setFixedHeight(44);
  auto *header = new QHBoxLayout(top.headerView);
  header->setContentsMargins(20, 0, 20, 0);
  // The title may hold a name from outside (a file or folder name): it ends
  // in "…" at the header's edge and shows whole in its tooltip.
  top.titleLabel = new kit::ElidedLabel(top.headerView);
  top.titleLabel->setObjectName(QStringLiteral("titleLabel"));
  header->addWidget(top.titleLabel);
  top.layout->addWidget(top.headerView);
  top.messageLabel = new QLabel(sheet);
  top.messageLabel->setObjectName(QStringLiteral("messageLabel"));
  top.messageLabel->setWordWrap(true);
  top.messageLabel->setContentsMargins(20, 0, 20, 0);
  top.layout->addWidget(top.messageLabel);
  return top;
}

Buttons addButtons(QDialog *sheet, QVBoxLayout *layout, int okSpacing) {
  Buttons b;
  b.row = new QHBoxLayout;
  b.row->setContentsMargins(20, 0, 20, 0);
  b.cancelBtn = new QPushButton(QStringLiteral("取消"), sheet);
  b.cancelBtn->setObjectName(QStringLiteral("cancelBtn"));
  b.okBtn = new QPushButton(QStringLiteral("确定"), sheet);
  b.okBtn->setObjectName(QStringLiteral("okBtn"));
  for (QPushButton *button : {b.cancelBtn, b.okBtn}) {
    button->setAutoDefault(false);
    button->setFixedSize(88, 32);
  }
  b.row->addStretch(1);
  b.row->addWidget(b.cancelBtn);
  b.row->addSpacing(okSpacing);
  b.row->addWidget(b.okBtn);
  layout->addLayout(b.row);
  return b;
}

void setTexts(const Top &top, const QString &title, const QString &message, int pixelSize) {
  kit::setOutsideText(top.titleLabel, title);
  kit::setOutsideToolTip(top.titleLabel, title);
  QFont bold = top.titleLabel->font();
  bold.setBold(true);
  bold.setPixelSize(pixelSize);
  top.titleLabel->setFont(bold);
  kit::setOutsideText(top.messageLabel, message);
}

}  // namespace sheet_layout
