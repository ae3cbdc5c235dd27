/*
 * Stacks a close bar above a web view in a dialog, and ends the dialog with 0 when the bar's
 * button is clicked.
 */
#include "ui/widgets/apps/web/XunleiViewController.h"

#include <QBoxLayout>
#include <QPushButton>
#include <QWebEngineView>

XunleiViewController *XunleiViewController::Shared(QWidget *parent) {
  return new XunleiViewController(parent);
}

XunleiViewController::XunleiViewController(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("XunleiViewController"));
  setWindowTitle(QStringLiteral("迅雷下载"));
  // Set before the first show, because Qt applies a changed modality only once the window is
  // hidden and shown again.
  if (parent) setWindowModality(Qt::WindowModal);
  resize(kSize);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto *bar = new QHBoxLayout;
  bar->setContentsMargins(8, 6, 8, 6);
  bar->addStretch(1);
  closeBtn = new QPushButton(QStringLiteral("关闭"), this);
  closeBtn->setObjectName(QStringLiteral("closeBtn"));
  bar->addWidget(closeBtn);
  layout->addLayout(bar);
  webView = new QWebEngineView(this);
  webView->setObjectName(QStringLiteral("webView"));
  layout->addWidget(webView, 1);
  connect(closeBtn, &QPushButton::clicked, this, &XunleiViewController::tapCloseBtn);
}

void XunleiViewController::tapCloseBtn() {
  // Ends the sheet with 0 (or closes the free-standing panel) and hides it;
  // a panel that is not up has nothing to end.
  if (!isVisible()) return;
  // 0 is QDialog::Rejected, so listeners get rejected() along with finished(0).
  done(0);
  hide();
}
