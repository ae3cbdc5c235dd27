/*
 * Lays out a note list beside a note editor and keeps both in step with a view model. Clicks,
 * searches and typing go out as calls to the view model, and its answers come back as signals. A
 * state signal makes the page reread its labels, tabs and buttons in one pass; the editor's text
 * is left out of that pass and arrives by a signal of its own. One flag marks changes made by
 * code, so that they are not reported back as the user's edits.
 */
#include "ui/widgets/notebook/NoteBookMainScreen.h"

#include "ui/model/WindowRegistryCore.h"
#include "ui/widgets/kit/ElidedText.h"
#include "ui/widgets/kit/OutsideText.h"
#include "ui/widgets/notebook/NoteBookListCell.h"
#include "ui/widgets/notebook/NoteBookSafeSettingView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

const QString kMainAccent = QStringLiteral("rgb(219,186,146)");
const QString kWritePrompt = QStringLiteral("在这里写下笔记，第一行是标题");

QPushButton *button(const QString &name, const QString &text, QWidget *parent) {
  auto *b = new QPushButton(text, parent);
  b->setObjectName(name);
  b->setCursor(Qt::PointingHandCursor);
  b->setAutoDefault(false);
  return b;
}

QFrame *frame(const QString &name, QWidget *parent) {
  auto *f = new QFrame(parent);
  f->setObjectName(name);
  return f;
}

}  // namespace

// The order matters. buildLeft() and buildRight() connect to the view model and take its row
// model, so it is created first. refresh() writes to the widgets they make, so it follows them.
// loadData() comes last, with the signals connected, so that nothing it emits is missed.
NoteBookMainScreen::NoteBookMainScreen(NoteBookServices services, WindowRegistryCore *registry,
                                       QWidget *parent)
    : QWidget(parent), m_model(new NoteBookMainViewModel(services, this)), m_registry(registry) {
  setObjectName(QStringLiteral("NoteBookMainVC"));
  // A QWidget subclass does not paint a style sheet background by itself; without this attribute
  // the #NoteBookMainVC rule would not show.
  setAttribute(Qt::WA_StyledBackground);
  m_model->setView(this);

  auto *layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto *left = new QWidget(this);
  left->setObjectName(QStringLiteral("leftView"));
  left->setFixedWidth(280);
  buildLeft(left);
  lineView = frame(QStringLiteral("lineView"), this);
  lineView->setFixedWidth(1);
  auto *right = new QWidget(this);
  right->setObjectName(QStringLiteral("rightView"));
  buildRight(right);
  layout->addWidget(left);
  layout->addWidget(lineView);
  layout->addWidget(right, 1);

  // The # selectors match object names, so renaming a widget drops its rule without an error. The
  // tab buttons get no text colour here, because refresh() sets it on the buttons themselves.
  setStyleSheet(
      QStringLiteral("#NoteBookMainVC, #leftView, #rightView { background: rgb(245,246,247); }"
                     "#lineView { background: rgb(216,216,216); border: none; }"
                     "#normalBottomView, #privacyBottomView { background: %1; border: none; }"
                     "#normalBtn, #privacBtn { border: none; background: transparent; font-size: 15px; }"
                     "#backSearchView { background: white; border: 0.5px solid rgb(216,216,216);"
                     " border-radius: 16px; }"
                     "#searchText { border: none; background: transparent; }"
                     "#addBtn { border: none; background: %1; color: white; border-radius: 16px;"
                     " font-size: 20px; }"
                     "#tableView { background: rgb(245,246,247); border: none; }"
                     "#textBackView { background: white; border: none; border-radius: 6px; }"
                     "#detailText { border: none; background: white; }"
                     "#titleLabel { color: rgb(51,51,51); }"
                     "#timeLabel { color: rgb(153,153,153); }"
                     "#operatPrivacyBtn, #downBtn, #deleBtn { border: none; background: transparent;"
                     " color: rgb(102,102,102); }"
                     "#cancelBtn { border: 1px solid rgb(229,229,229); border-radius: 4px; background: white;"
                     " color: black; }"
                     "#saveBtn { border: none; border-radius: 4px; background: %1; color: white; }")
          .arg(kMainAccent));

  connect(m_model, &NoteBookMainViewModel::stateChanged, this, &NoteBookMainScreen::refresh);
  connect(m_model, &NoteBookMainViewModel::editorTextReplaced, this, &NoteBookMainScreen::setEditorText);
  connect(m_model, &NoteBookMainViewModel::unlockSheetRequested, this, &NoteBookMainScreen::showUnlockSheet);
  // The user may have cancelled before the unlock is done; m_sheet is a QPointer and reads as null
  // once the sheet has deleted itself.
  connect(m_model, &NoteBookMainViewModel::unlockSheetDone, this, [this] {
    if (m_sheet) m_sheet->dismiss();
  });
  refresh();
  m_model->loadData();
}

NoteBookSafeSettingView *NoteBookMainScreen::unlockSheet() const {
  return m_sheet.data();
}

void NoteBookMainScreen::buildLeft(QWidget *left) {
  auto *column = new QVBoxLayout(left);
  column->setContentsMargins(0, 12, 0, 0);
  column->setSpacing(10);

  auto *tabs = new QHBoxLayout;
  tabs->setContentsMargins(20, 0, 20, 0);
  tabs->setSpacing(24);
  // The member pointers come in by reference, so the lambda fills the button and bar members
  // itself; refresh() relies on all four being set.
  auto tab = [&](QPushButton *&btn, QFrame *&bar, const QString &name, const QString &barName,
                 const QString &text) {
    auto *box = new QVBoxLayout;
    box->setSpacing(4);
    btn = button(name, text, left);
    btn->setFixedHeight(28);
    bar = frame(barName, left);
    bar->setFixedHeight(2);
    // The hidden bar keeps its room, so the two titles stay level.
    QSizePolicy policy = bar->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    bar->setSizePolicy(policy);
    box->addWidget(btn);
    box->addWidget(bar);
    tabs->addLayout(box);
  };
  tab(normalBtn, normalBottomView, QStringLiteral("normalBtn"), QStringLiteral("normalBottomView"),
      QStringLiteral("普通笔记"));
  tab(privacBtn, privacyBottomView, QStringLiteral("privacBtn"), QStringLiteral("privacyBottomView"),
      QStringLiteral("私密笔记"));
  tabs->addStretch(1);
  column->addLayout(tabs);

  auto *searchRow = new QHBoxLayout;
  searchRow->setContentsMargins(16, 0, 16, 0);
  searchRow->setSpacing(10);
  backSearchView = frame(QStringLiteral("backSearchView"), left);
  backSearchView->setFixedHeight(32);
  auto *searchLayout = new QHBoxLayout(backSearchView);
  searchLayout->setContentsMargins(14, 0, 14, 0);
  searchText = new QLineEdit(backSearchView);
  searchText->setObjectName(QStringLiteral("searchText"));
  searchText->setPlaceholderText(QStringLiteral("搜索笔记"));
  searchLayout->addWidget(searchText);
  addBtn = button(QStringLiteral("addBtn"), QStringLiteral("+"), left);
  addBtn->setFixedSize(32, 32);
  addBtn->setToolTip(QStringLiteral("新建笔记"));
  searchRow->addWidget(backSearchView, 1);
  searchRow->addWidget(addBtn);
  column->addLayout(searchRow);

  tableView = new QListView(left);
  tableView->setObjectName(QStringLiteral("tableView"));
  tableView->setModel(m_model->rows());
  // setItemDelegate() does not take ownership, so the delegate gets the view as its parent and
  // goes with it.
  tableView->setItemDelegate(new NoteBookListDelegate(tableView));
  tableView->setSelectionMode(QAbstractItemView::NoSelection);
  tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Lets the view measure one row for all of them, which holds only while the rows share one
  // height.
  tableView->setUniformItemSizes(true);
  tableView->setFrameShape(QFrame::NoFrame);
  column->addWidget(tableView, 1);

  connect(normalBtn, &QPushButton::clicked, m_model, &NoteBookMainViewModel::tapNormal);
  connect(privacBtn, &QPushButton::clicked, m_model, &NoteBookMainViewModel::tapPrivacy);
  connect(addBtn, &QPushButton::clicked, m_model, &NoteBookMainViewModel::tapAdd);
  // editingFinished comes on Return or when focus leaves the field, so no search runs at each
  // keystroke.
  connect(searchText, &QLineEdit::editingFinished, this, [this] { m_model->search(searchText->text()); });
  connect(tableView, &QListView::clicked, this,
          [this](const QModelIndex &index) { m_model->clickRow(index.row()); });
}

void NoteBookMainScreen::buildRight(QWidget *right) {
  auto *column = new QVBoxLayout(right);
  column->setContentsMargins(24, 16, 24, 16);
  column->setSpacing(8);

  auto *head = new QHBoxLayout;
  auto *labels = new QVBoxLayout;
  labels->setSpacing(4);
  // A note's title from the device: one line, elided to the editor's width.
  titleLabel = new kit::ElidedLabel(right);
  titleLabel->setObjectName(QStringLiteral("titleLabel"));
  QFont titleFont = titleLabel->font();
  titleFont.setPixelSize(20);
  titleFont.setWeight(QFont::Medium);
  titleLabel->setFont(titleFont);
  timeLabel = new QLabel(right);
  timeLabel->setObjectName(QStringLiteral("timeLabel"));
  labels->addWidget(titleLabel);
  labels->addWidget(timeLabel);
  head->addLayout(labels, 1);
  operatPrivacyBtn = button(QStringLiteral("operatPrivacyBtn"), NoteBookMainViewModel::kMoveIn, right);
  downBtn = button(QStringLiteral("downBtn"), QStringLiteral("下载"), right);
  deleBtn = button(QStringLiteral("deleBtn"), QStringLiteral("删除"), right);
  for (QPushButton *b : {operatPrivacyBtn, downBtn, deleBtn}) head->addWidget(b, 0, Qt::AlignTop);
  column->addLayout(head);

  textBackView = frame(QStringLiteral("textBackView"), right);
  auto *textLayout = new QVBoxLayout(textBackView);
  textLayout->setContentsMargins(16, 12, 16, 12);
  detailText = new QTextEdit(textBackView);
  detailText->setObjectName(QStringLiteral("detailText"));
  // Pasted text comes in without its formatting, which leaves the document's formats to restyle().
  detailText->setAcceptRichText(false);
  detailText->setPlaceholderText(kWritePrompt);
  textLayout->addWidget(detailText);
  column->addWidget(textBackView, 1);

  auto *bottom = new QHBoxLayout;
  bottom->addStretch(1);
  cancelBtn = button(QStringLiteral("cancelBtn"), QStringLiteral("取消"), right);
  saveBtn = button(QStringLiteral("saveBtn"), QStringLiteral("保存"), right);
  for (QPushButton *b : {cancelBtn, saveBtn}) b->setFixedSize(88, 32);
  bottom->addWidget(cancelBtn);
  bottom->addSpacing(12);
  bottom->addWidget(saveBtn);
  column->addLayout(bottom);

  connect(operatPrivacyBtn, &QPushButton::clicked, m_model, &NoteBookMainViewModel::tapMove);
  connect(downBtn, &QPushButton::clicked, m_model, &NoteBookMainViewModel::tapDownload);
  connect(deleBtn, &QPushButton::clicked, m_model, &NoteBookMainViewModel::tapDelete);
  connect(cancelBtn, &QPushButton::clicked, m_model, &NoteBookMainViewModel::tapCancel);
  connect(saveBtn, &QPushButton::clicked, m_model, &NoteBookMainViewModel::tapSave);
  connect(detailText, &QTextEdit::textChanged, this, &NoteBookMainScreen::onTextChanged);
}

// Keeps nothing from the call before and reads the whole state again, so it can run any number of
// times once the widgets are built.
void NoteBookMainScreen::refresh() {
  const bool privacy = m_model->isPrivacy();
  normalBtn->setStyleSheet(QStringLiteral("color: %1;").arg(privacy ? QStringLiteral("black") : kMainAccent));
  privacBtn->setStyleSheet(QStringLiteral("color: %1;").arg(privacy ? kMainAccent : QStringLiteral("black")));
  normalBottomView->setVisible(!privacy);
  privacyBottomView->setVisible(privacy);
  operatPrivacyBtn->setText(m_model->moveTitle());
  kit::setOutsideText(titleLabel, m_model->titleText());
  kit::setOutsideToolTip(titleLabel, m_model->titleText());
  timeLabel->setText(m_model->timeText());
  // saveBtn is not in this list and stays visible whatever the answer is, while cancelBtn comes
  // and goes with the three note buttons.
  const bool noteButtons = m_model->noteButtonsShown();
  for (QPushButton *b : {operatPrivacyBtn, downBtn, deleBtn, cancelBtn}) b->setVisible(noteButtons);
  // A stored note takes typing only over its own text.
  detailText->setReadOnly(m_model->isEditorReadOnly());
  // A placeholder shows only in an empty editor, so it serves as the status of the note's text:
  // the writing prompt when the text is there, nothing while it loads, and the kNotOpened message
  // on failure.
  switch (m_model->noteText()) {
    case NoteBookMainViewModel::NoteText::Shown:
      detailText->setPlaceholderText(kWritePrompt);
      break;
    case NoteBookMainViewModel::NoteText::Loading:
      detailText->setPlaceholderText(QString());
      break;
    case NoteBookMainViewModel::NoteText::Failed:
      detailText->setPlaceholderText(NoteBookMainViewModel::kNotOpened);
      break;
  }
}

// Equal text is left alone, because setPlainText() would send the caret to the start and drop the
// undo history. For new text m_quiet keeps the resulting textChanged from going to the view model
// as an edit. That also skips the restyling in onTextChanged(), so restyle() is called here.
void NoteBookMainScreen::setEditorText(const QString &text) {
  if (detailText->toPlainText() == text) return;
  m_quiet = true;
  detailText->setPlainText(text);
  m_quiet = false;
  restyle();
}

// Hands over the whole plain text, not the difference, then redoes the formats, since the edit may
// have added or removed the first line feed.
void NoteBookMainScreen::onTextChanged() {
  if (m_quiet) return;
  m_model->textEdited(detailText->toPlainText());
  restyle();
}

// Format changes emit textChanged too, so without m_quiet this would call itself through
// onTextChanged() without end. The flag is cleared at the end, not put back to its former value,
// so a caller cannot count on it staying set.
void NoteBookMainScreen::restyle() {
  m_quiet = true;
  // Only formats change below, not characters, so these offsets still name the same places
  // afterwards.
  QTextCursor caret = detailText->textCursor();
  const int position = caret.position();
  const int anchor = caret.anchor();
  QTextDocument *document = detailText->document();
  QTextCursor all(document);
  all.select(QTextCursor::Document);
  QTextBlockFormat block;
  block.setLineHeight(5, QTextBlockFormat::LineDistanceHeight);
  all.mergeBlockFormat(block);
  QTextCharFormat body;
  // Each line feed starts a new block. "Milk" alone is one block and gets 18 medium throughout.
  // With a second line there are two, so all the text first gets 14 normal and the first block is
  // then set back to 18 medium. An empty document counts as one block.
  const bool lines = document->blockCount() > 1;
  body.setFontPointSize(lines ? 14 : 18);
  body.setFontWeight(lines ? QFont::Normal : QFont::Medium);
  all.setCharFormat(body);
  if (lines) {
    QTextCursor first(document->firstBlock());
    first.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    QTextCharFormat head;
    head.setFontPointSize(18);
    head.setFontWeight(QFont::Medium);
    first.setCharFormat(head);
  }
  QTextCursor restored(document);
  // Setting the anchor first and then moving with KeepAnchor keeps a selection and its direction:
  // with anchor 7 and caret 3 the cursor goes to 7, then back to 3, with 3 to 7 selected.
  restored.setPosition(anchor);
  restored.setPosition(position, QTextCursor::KeepAnchor);
  detailText->setTextCursor(restored);
  m_quiet = false;
}

// While m_sheet is set a further request does nothing, and without a window to carry the sheet the
// request is dropped. The account text and okBlock are set before begin(), so the sheet appears
// ready for use.
void NoteBookMainScreen::showUnlockSheet() {
  if (m_sheet) return;
  NoteBookSafeSettingView *sheet = NoteBookSafeSettingView::Shared(this, m_registry);
  if (!sheet) return;
  sheet->load(m_model->accountText());
  sheet->okBlock = [this, sheet](const QString &password) { m_model->submitPassword(password, sheet); };
  m_sheet = sheet;
  sheet->begin();
}
