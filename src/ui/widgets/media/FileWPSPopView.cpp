/*
 * Builds the tip sheet and leads its buttons, and Escape, to one ending. The order of calls is
 * construct, set tapSureBlock, load, beginSheet, as showTip does. load tells the home window that
 * a sheet began, and end tells it once that the sheet is over. The tick is kept by the model; the
 * view only fetches the picture for its present state.
 */
#include "ui/widgets/media/FileWPSPopView.h"

#include "ui/model/WindowRegistryCore.h"
#include "ui/widgets/ShellWindow.h"
#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/media/MediaImages.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kTick = 16;

}  // namespace

FileWPSPopView::FileWPSPopView(QWidget *parentWindow, IDocumentFiles *documents, WindowRegistryCore *registry)
    : QDialog(parentWindow), m_model(documents), m_registry(registry) {
  setObjectName(QStringLiteral("FileWPSPopView"));
  setWindowModality(Qt::WindowModal);
  // QDialog::done honours this flag too, so ending the sheet deletes it. Nobody else has to, and a
  // pointer to it must not be kept beyond that.
  setAttribute(Qt::WA_DeleteOnClose);
  setFixedSize(420, 210);
  // The rules find their widgets by object name, so a name changed below must be changed here as
  // well.
  setStyleSheet(
      QStringLiteral("#FileWPSPopView{background:white;}"
                     "#titleLabel{color:rgb(51,51,51);}"
                     "#messageLabel{color:rgb(85,85,85);}"
                     "#okBtn{background:rgb(255,149,0);color:white;border:none;border-radius:4px;}"
                     "#okBtn:pressed{background:rgb(230,130,0);}"
                     "#tipBtn{color:rgb(85,85,85);border:none;background:transparent;text-align:left;}"
                     "#closeBtn{color:rgb(150,150,150);border:none;background:transparent;}"));

  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(24, 12, 12, 20);
  auto *top = new QHBoxLayout;
  auto *title = new QLabel(kTitle, this);
  title->setObjectName(QStringLiteral("titleLabel"));
  title->setFont(kit::pixelFont(16, QFont::DemiBold));
  closeBtn = new QPushButton(QStringLiteral("✕"), this);
  closeBtn->setObjectName(QStringLiteral("closeBtn"));
  closeBtn->setFixedSize(28, 28);
  closeBtn->setFont(kit::pixelFont(14));
  closeBtn->setCursor(Qt::PointingHandCursor);
  top->addWidget(title);
  top->addStretch(1);
  top->addWidget(closeBtn, 0, Qt::AlignTop);
  column->addLayout(top);

  messageLabel = new QLabel(kMessage, this);
  messageLabel->setObjectName(QStringLiteral("messageLabel"));
  messageLabel->setWordWrap(true);
  messageLabel->setFont(kit::pixelFont(13));
  messageLabel->setContentsMargins(0, 0, 12, 0);
  column->addWidget(messageLabel, 1);

  auto *bottom = new QHBoxLayout;
  tipBtn = new QPushButton(QStringLiteral("不再提示"), this);
  tipBtn->setObjectName(QStringLiteral("tipBtn"));
  tipBtn->setFont(kit::pixelFont(13));
  tipBtn->setIconSize(QSize(kTick, kTick));
  tipBtn->setCursor(Qt::PointingHandCursor);
  okBtn = new QPushButton(QStringLiteral("确定"), this);
  okBtn->setObjectName(QStringLiteral("okBtn"));
  okBtn->setFixedSize(96, 32);
  okBtn->setFont(kit::pixelFont(14));
  okBtn->setCursor(Qt::PointingHandCursor);
  // Enter presses OK unless another button of the dialog has the focus.
  okBtn->setDefault(true);
  bottom->addWidget(tipBtn);
  bottom->addStretch(1);
  bottom->addWidget(okBtn);
  bottom->addSpacing(12);
  column->addLayout(bottom);

  connect(tipBtn, &QPushButton::clicked, this, &FileWPSPopView::tapTipBtn);
  connect(okBtn, &QPushButton::clicked, this, &FileWPSPopView::tapOkBtn);
  connect(closeBtn, &QPushButton::clicked, this, &FileWPSPopView::tapCloseBtn);
}

void FileWPSPopView::load() {
  // With no registry, or a controller that is not a ShellWindow, m_home stays null and the sheet
  // works without telling a home window.
  if (m_registry) m_home = qobject_cast<ShellWindow *>(m_registry->controller(WindowSlot::Home));
  if (m_home) m_home->sheetBegan();
  tipBtn->setIcon(media::mediaImage(m_model.tipImage(), QSize(kTick, kTick)));
}

void FileWPSPopView::beginSheet() {
  // Returns at once; the user's answer arrives later through the button slots.
  open();
}

void FileWPSPopView::tapTipBtn() {
  m_model.tapTip();
  tipBtn->setIcon(media::mediaImage(m_model.tipImage(), QSize(kTick, kTick)));
}

void FileWPSPopView::tapOkBtn() {
  end(QDialog::Accepted);
  // The deletion started by end is deferred, so the member can still be read here. It is emptied
  // before the call, so a second click finds no block and the action runs at most once.
  if (auto sure = std::exchange(tapSureBlock, nullptr)) sure();
}

void FileWPSPopView::tapCloseBtn() {
  end(QDialog::Rejected);
}

// QDialog calls this for Escape and for closing the window, so those paths also pass through end
// and the home window is told.
void FileWPSPopView::reject() {
  tapCloseBtn();
}

void FileWPSPopView::end(int code) {
  if (m_ended) return;
  // Set before the calls below, so that a call coming back in from one of them returns at once.
  m_ended = true;
  if (m_home) m_home->sheetEnded();
  done(code);
}

// Returns false, without a sheet and without running confirmed, when anchor is null, not a widget
// or in a window that is not visible. True means only that the sheet was opened; confirmed runs
// later, on OK, and is dropped if the sheet is closed otherwise.
bool DesktopTipSheets::showTip(QObject *anchor, std::function<void()> confirmed) {
  auto *widget = qobject_cast<QWidget *>(anchor);
  QWidget *window = widget ? widget->window() : nullptr;
  if (!window || !window->isVisible()) return false;
  auto *sheet = new FileWPSPopView(window, m_documents, m_registry);
  sheet->tapSureBlock = std::move(confirmed);
  sheet->load();
  sheet->beginSheet();
  return true;
}
