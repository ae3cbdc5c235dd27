/*
 * Builds a modal attribute dialog and fills it from one record. ShellAttributePanels creates a
 * panel, loads the record and calls begin, in that order, so the panel appears with its texts in
 * place. loadWithFileInfo gets the display texts from AttributeTexts, and elideTexts cuts the name
 * and path to fixed widths. begin hides the home window's title buttons; the close button, the
 * dialog's finished signal and the destructor each ask for them back, and m_buttonsHidden lets
 * only the first request through.
 */
#include "ui/widgets/space/AttributePanel.h"

#include "ui/model/WindowRegistryCore.h"
#include "ui/model/kit/AttributeTexts.h"
#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/kit/OutsideText.h"
#include "ui/widgets/space/SpaceDelegates.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextLayout>
#include <QVBoxLayout>

namespace {

constexpr int kWidth = 380;
constexpr int kMargin = 24;
constexpr int kCaptionWidth = 72;
constexpr int kSpacing = 12;
// The value column and the name beside the icon: fixed, so the texts are
// shortened once, for the width they are shown at.
constexpr int kValueWidth = kWidth - 2 * kMargin - kCaptionWidth - kSpacing;
constexpr int kIconSize = 48;
// Gives 380 - 48 - 48 - 12 = 272 for the name; the value column, with 72 for the caption in place
// of the icon, gets 380 - 48 - 72 - 12 = 248. The same constants size the labels and measure the
// texts, so the two must not drift apart.
constexpr int kNameWidth = kWidth - 2 * kMargin - kIconSize - kSpacing;

// The lines the text takes at the width, wrapped anywhere (counted up to 3).
int lineCount(const QFont &font, const QString &text, int width) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  int lines = 0;
  // The caller only needs to know whether the text exceeds two lines, so counting stops at three
  // and a very long path costs no extra layout work.
  while (lines < 3) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    // The width decides how much text this line takes, and the next createLine starts after it, so
    // it has to be set inside the loop.
    line.setLineWidth(width);
    ++lines;
  }
  layout.endLayout();
  return lines;
}

// Starts empty; loadWithFileInfo supplies the text. The object name is set apart from the text and
// does not show.
QLabel *valueLabel(QWidget *parent, const QString &name) {
  QLabel *label = kit::outsideTextLabel(QString(), parent);
  label->setObjectName(name);
  label->setFont(kit::pixelFont(12));
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setStyleSheet(QStringLiteral("color: rgb(51,51,51);"));
  return label;
}

QLabel *captionLabel(QWidget *parent, const QString &text) {
  auto *label = new QLabel(text, parent);
  label->setFont(kit::pixelFont(12));
  label->setStyleSheet(QStringLiteral("color: rgb(153,153,153);"));
  // Aligned to the top so that the caption of a path on two lines stands beside its first line.
  label->setAlignment(Qt::AlignRight | Qt::AlignTop);
  return label;
}

}  // namespace

AttributePanel::AttributePanel(bool folder, QWidget *parentWindow, WindowRegistryCore *registry)
    : QDialog(parentWindow), m_folder(folder), m_registry(registry) {
  setObjectName(folder ? QStringLiteral("AttributeFolderPanel") : QStringLiteral("AttributePanel"));
  // The panel is deleted once it closes, so it must be created with new, and a pointer kept beyond
  // that has to be a QPointer, as m_last is.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::WindowModal);
  setFixedWidth(kWidth);
  // AttributePanel is matched as a class name, so the rule also covers the panel whose object name
  // is AttributeFolderPanel. The # rules go by the object names set below; renaming one of those
  // widgets loses its style.
  setStyleSheet(QStringLiteral(
      "AttributePanel { background: white; }"
      "#headerView { background: rgb(244,244,244); border: 0px; }"
      "#titleLabel { background: transparent; color: rgb(51,51,51); }"
      "#cancelBtn { background: white; color: rgb(51,51,51); border: 1px solid rgb(190,190,190);"
      " border-radius: 4px; }"));
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 16);
  column->setSpacing(12);

  headerView = new QWidget(this);
  headerView->setObjectName(QStringLiteral("headerView"));
  headerView->setAttribute(Qt::WA_StyledBackground);
  headerView->setFixedHeight(36);
  auto *headerRow = new QHBoxLayout(headerView);
  headerRow->setContentsMargins(16, 0, 16, 0);
  titleLabel = new QLabel(QStringLiteral("属性"), headerView);
  titleLabel->setObjectName(QStringLiteral("titleLabel"));
  titleLabel->setFont(kit::pixelFont(12, QFont::Bold));
  headerRow->addWidget(titleLabel);
  headerRow->addStretch();
  column->addWidget(headerView);

  auto *top = new QHBoxLayout;
  top->setContentsMargins(kMargin, 0, kMargin, 0);
  top->setSpacing(kSpacing);
  iconView = new QLabel(this);
  iconView->setObjectName(QStringLiteral("iconView"));
  iconView->setFixedSize(kIconSize, kIconSize);
  top->addWidget(iconView);
  filenameLabel = valueLabel(this, QStringLiteral("filenameLabel"));
  filenameLabel->setFixedWidth(kNameWidth);
  // Replaces the 12-pixel font from valueLabel. elideTexts measures with the label's own font, so
  // it follows a change made here.
  filenameLabel->setFont(kit::pixelFont(14, QFont::Medium));
  top->addWidget(filenameLabel, 1);
  column->addLayout(top);

  auto *grid = new QGridLayout;
  grid->setContentsMargins(kMargin, 0, kMargin, 0);
  grid->setHorizontalSpacing(kSpacing);
  grid->setVerticalSpacing(8);
  grid->setColumnMinimumWidth(0, kCaptionWidth);
  grid->setColumnStretch(1, 1);
  fullnameLabel = valueLabel(this, QStringLiteral("fullnameLabel"));
  fullnameLabel->setFixedWidth(kValueWidth);
  // Wrapping must be on for the break points that elideTexts puts into the path to have any
  // effect.
  fullnameLabel->setWordWrap(true);
  sizeLabel = valueLabel(this, QStringLiteral("sizeLabel"));
  modifyDataLabel = valueLabel(this, QStringLiteral("modifyDataLabel"));
  modifyDataLabel->setText(AttributeTexts::kNoTime);
  // A caption uses row as it is and its value moves it on, so the pairs take rows 0, 1 and 2 and
  // the folder counts row 3.
  int row = 0;
  grid->addWidget(captionLabel(this, QStringLiteral("位置：")), row, 0);
  grid->addWidget(fullnameLabel, row++, 1);
  grid->addWidget(captionLabel(this, QStringLiteral("大小：")), row, 0);
  grid->addWidget(sizeLabel, row++, 1);
  grid->addWidget(captionLabel(this, QStringLiteral("修改时间：")), row, 0);
  grid->addWidget(modifyDataLabel, row++, 1);
  // A file panel leaves both count labels null, so code that touches them has to check m_folder
  // first.
  if (folder) {
    fileNumLabel = valueLabel(this, QStringLiteral("fileNumLabel"));
    folderNumLabel = valueLabel(this, QStringLiteral("folderNumLabel"));
    grid->addWidget(captionLabel(this, QStringLiteral("包含：")), row, 0);
    auto *counts = new QHBoxLayout;
    counts->setSpacing(16);
    counts->addWidget(fileNumLabel);
    counts->addWidget(folderNumLabel);
    counts->addStretch();
    grid->addLayout(counts, row++, 1);
  }
  column->addLayout(grid);

  auto *buttons = new QHBoxLayout;
  buttons->setContentsMargins(24, 4, 24, 0);
  buttons->addStretch();
  cancelBtn = new QPushButton(QStringLiteral("关闭"), this);
  cancelBtn->setObjectName(QStringLiteral("cancelBtn"));
  cancelBtn->setFixedSize(80, 30);
  // Keeps Enter from pressing the button, which a dialog otherwise does with its auto-default
  // buttons.
  cancelBtn->setAutoDefault(false);
  buttons->addWidget(cancelBtn);
  column->addLayout(buttons);
  connect(cancelBtn, &QPushButton::clicked, this, &AttributePanel::closePanelAction);
  // Escape and the window's own close end the panel as its button does.
  connect(this, &QDialog::finished, this, [this] { setTitleButtonsShown(true); });
}

// Covers a panel destroyed without finishing, for example together with its parent window. After a
// normal close the call does nothing.
AttributePanel::~AttributePanel() {
  setTitleButtonsShown(true);
}

void AttributePanel::loadWithFileInfo(const FileAttributeInfo &info) {
  const AttributeTexts t = m_folder ? AttributeTexts::ofFolder(info) : AttributeTexts::ofFile(info);
  iconView->setPixmap(SpacePaint::fileIcon(t.icon, QSize(kIconSize, kIconSize)));
  // The labels will hold shortened texts, so the full ones are kept here for elideTexts and also
  // go into the tool tips.
  m_name = t.name;
  m_path = t.path;
  kit::setOutsideToolTip(filenameLabel, t.name);
  kit::setOutsideToolTip(fullnameLabel, t.path);
  sizeLabel->setText(t.size);
  modifyDataLabel->setText(t.time);
  if (m_folder) {
    fileNumLabel->setText(t.files);
    folderNumLabel->setText(t.folders);
  }
  // Comes last because it reads m_name and m_path, not the record.
  elideTexts();
}

void AttributePanel::elideTexts() {
  // The name on one line, shortened in the middle; the path on at most two
  // lines, its end shortened.
  const QFontMetrics nameMetrics(filenameLabel->font());
  filenameLabel->setText(nameMetrics.elidedText(m_name, Qt::ElideMiddle, kNameWidth));
  const QFont pathFont = fullnameLabel->font();
  const auto lines = [&pathFont](const QString &text) { return lineCount(pathFont, text, kValueWidth); };
  QString path = m_path;
  // Each pass drops a sixteenth of what is left, at least one character: 320 characters lose 20,
  // the remaining 300 lose 18, and 10 lose one. Long paths shrink in few passes, though the result
  // may fall a little short of two full lines. The test includes the ellipsis, so adding it
  // afterwards does not start a third line, and at least one character of the path stays.
  if (lines(path) > 2) {
    // Keep what fits in two lines, then the ellipsis.
    while (path.size() > 1 && lines(path + QStringLiteral("…")) > 2)
      path.chop(std::max<qsizetype>(1, path.size() / 16));
    path += QStringLiteral("…");
  }
  // Zero-width spaces let a path without spaces wrap anywhere.
  QString wrappable;
  // One zero-width space follows each character, so 5 characters become 10. The label's text is
  // then no longer the path itself; m_path still holds that.
  wrappable.reserve(path.size() * 2);
  for (QChar c : path) {
    wrappable.append(c);
    wrappable.append(QChar(0x200B));
  }
  fullnameLabel->setText(wrappable);
}

void AttributePanel::begin() {
  setTitleButtonsShown(false);
  open();
}

void AttributePanel::closePanelAction() {
  // done emits finished, whose handler asks for the buttons again; the flag is already cleared by
  // then, so that second call returns early. Closing also leads to the panel's deletion.
  setTitleButtonsShown(true);
  done(0);
}

void AttributePanel::setTitleButtonsShown(bool shown) {
  // Only a real change passes. At first m_buttonsHidden is false: a call with true differs from it
  // and returns, a call with false equals it and hides. After that only true gets through, once.
  if (shown != m_buttonsHidden) return;  // hidden once, shown again once
  // Recorded before the checks below, so hiding and showing stay paired even with no registry or
  // home window. The registry may have been null from the start or destroyed since, which clears
  // the QPointer.
  m_buttonsHidden = !shown;
  if (!m_registry) return;
  if (RegisteredWindow *home = m_registry->window(WindowSlot::Home)) home->setTitleButtonsShown(shown);
}

// ---- The kit's port --------------------------------------------------------------------

void ShellAttributePanels::show(QObject *anchor, const FileAttributeInfoPtr &record, bool folder) {
  // Without a record no panel opens, and lastPanel keeps its earlier answer.
  if (!record) return;
  // The anchor may be null or no widget at all; the panel then has no parent window. Otherwise the
  // whole window around the anchor becomes the parent, since that is what the modal panel blocks.
  auto *anchorWidget = qobject_cast<QWidget *>(anchor);
  auto *panel = new AttributePanel(folder, anchorWidget ? anchorWidget->window() : nullptr, m_registry);
  panel->loadWithFileInfo(*record);
  // Does not own the panel: it turns null by itself once the panel is deleted, and a newer panel
  // replaces it.
  m_last = panel;
  panel->begin();
}

void ShellAttributePanels::showFolderAttributes(QObject *anchor, const FileAttributeInfoPtr &folder) {
  show(anchor, folder, true);
}

void ShellAttributePanels::showFileAttributes(QObject *anchor, const FileAttributeInfoPtr &file) {
  show(anchor, file, false);
}
