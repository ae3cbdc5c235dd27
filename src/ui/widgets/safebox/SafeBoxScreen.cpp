/*
 * Shows a card with one of three pages, sign-in, new password or security questions, as the view
 * model dictates. The constructor builds the pages, connects the model's signals and renders once;
 * from then on the changed signal leads to render(), which picks the page, resizes the card and
 * refreshes the question pickers. Typed text stays in the fields and goes to the model on
 * submission, which is why clearing it needs signals of its own. The sign-in page keeps two fields
 * for one password, and m_eyeTag tells which of them is current.
 */
#include "ui/widgets/safebox/SafeBoxScreen.h"

#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/kit/OutsideText.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kCardWidth = 420;
constexpr int kFieldHeight = 36;
constexpr int kFieldWidth = 300;
constexpr int kPickerLength = 18;  // characters a picker shows before it elides

const QString kFieldStyle = QStringLiteral(
    "QLineEdit { border: 1px solid rgb(216,216,216); border-radius: 4px; padding: 0 10px;"
    " background: white; color: rgb(51,51,51); }");
const QString kActionStyle = QStringLiteral(
    "QPushButton { background: rgb(209,171,126); color: white; border: none; border-radius: 5px; }"
    "QPushButton:pressed { background: rgb(219,186,146); }");

QLineEdit *passwordField(const QString &name, const QString &placeholder, QWidget *parent) {
  auto *field = new QLineEdit(parent);
  field->setObjectName(name);
  field->setEchoMode(QLineEdit::Password);
  field->setPlaceholderText(placeholder);
  field->setFixedHeight(kFieldHeight);
  field->setStyleSheet(kFieldStyle);
  field->setFont(kit::pixelFont(14));
  return field;
}

QPushButton *actionButton(const QString &title, const QString &name, QWidget *parent) {
  auto *button = new QPushButton(title, parent);
  button->setObjectName(name);
  button->setFixedHeight(kFieldHeight + 4);
  button->setFont(kit::pixelFont(15, QFont::DemiBold));
  button->setStyleSheet(kActionStyle);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

QLabel *titleLabel(const QString &text, const QString &name, QWidget *parent) {
  QLabel *label = kit::outsideTextLabel(text, parent);
  label->setObjectName(name);
  label->setFont(kit::pixelFont(18, QFont::DemiBold));
  label->setStyleSheet(QStringLiteral("color: rgb(51,51,51);"));
  label->setAlignment(Qt::AlignCenter);
  return label;
}

// A view of the card: its fields in one column, centred.
QVBoxLayout *columnOf(QWidget *view) {
  auto *column = new QVBoxLayout(view);
  column->setContentsMargins(40, 32, 40, 32);
  column->setSpacing(14);
  return column;
}

// A question picker: the field's look with the kit's up-down mark at its end.
class QuestionPicker : public QComboBox {
 public:
  using QComboBox::QComboBox;

 protected:
  // The base class draws first, so the mark lands on top of the finished field; the style sheet
  // set in buildQuestionView() removes the usual arrow. The mark ends 12 pixels before the right
  // edge, and in a field 36 high it starts at y = (36 - 12) / 2 = 12.
  void paintEvent(QPaintEvent *event) override {
    QComboBox::paintEvent(event);
    QPainter painter(this);
    const QSize mark(12, 12);
    painter.drawPixmap(width() - mark.width() - 12, (height() - mark.height()) / 2,
                       kit::namedImage(QStringLiteral("上下箭头"), mark));
  }
};

}  // namespace

SafeBoxScreen::SafeBoxScreen(SafeBoxViewModel::Services services, QWidget *parent)
    : QWidget(parent), m_vm(std::make_unique<SafeBoxViewModel>(services)) {
  setObjectName(QStringLiteral("SafeBoxViewController"));
  setAttribute(Qt::WA_StyledBackground, true);
  setStyleSheet(QStringLiteral("SafeBoxViewController { background: rgb(247,247,247); }"));

  m_background = new QWidget(this);
  m_background->setObjectName(QStringLiteral("safeboxBGView"));
  auto *outer = new QGridLayout(this);
  outer->addWidget(m_background, 0, 0, Qt::AlignCenter);

  m_views = new QStackedWidget(m_background);
  m_views->setObjectName(QStringLiteral("safeboxCard"));
  m_views->setFixedWidth(kCardWidth);
  m_views->setAttribute(Qt::WA_StyledBackground, true);
  m_views->setStyleSheet(QStringLiteral(
      "#safeboxCard { background: white; border: 1px solid rgb(234,234,234); border-radius: 10px; }"));
  auto *backgroundLayout = new QVBoxLayout(m_background);
  backgroundLayout->setContentsMargins(0, 0, 0, 0);
  backgroundLayout->addWidget(m_views);
  // The pages are built after m_vm exists, because the build functions connect to it and read the
  // picker placeholders from it.
  m_views->addWidget(m_loginView = buildLoginView());
  m_views->addWidget(m_passwordView = buildPasswordView());
  m_views->addWidget(m_questionView = buildQuestionView());

  m_vm->setAnchors(this, m_background);
  connect(m_vm.get(), &SafeBoxViewModel::changed, this, &SafeBoxScreen::render);
  // render() leaves typed text alone, so a change in the model does not disturb typing; the fields
  // are emptied only on these explicit signals.
  connect(m_vm.get(), &SafeBoxViewModel::answersCleared, this, [this] {
    for (QLineEdit *field : m_answers) field->clear();
  });
  connect(m_vm.get(), &SafeBoxViewModel::newPasswordsCleared, this, [this] {
    m_newField->clear();
    m_confirmField->clear();
  });
  // The connections bring later changes only, so the model's first state is drawn by this call.
  render();
}

SafeBoxScreen::~SafeBoxScreen() = default;

// ---- Views -----------------------------------------------------------------------------

QWidget *SafeBoxScreen::buildLoginView() {
  // Two fields stand for the same password, one masked and one plain, with one of them visible at
  // a time. Both the button and the Return key end in signIn(), which takes the text of the
  // visible one.
  auto *view = new QWidget(m_views);
  view->setObjectName(QStringLiteral("safeboxLoginView"));
  QVBoxLayout *column = columnOf(view);

  auto *lock = new QLabel(view);
  lock->setPixmap(kit::namedImage(QStringLiteral("保险箱"), QSize(56, 56)));
  lock->setAlignment(Qt::AlignCenter);
  column->addWidget(lock);
  m_userName = new QPushButton(view);
  m_userName->setObjectName(QStringLiteral("safeboxUserNameBtn"));
  m_userName->setFlat(true);
  m_userName->setFont(kit::pixelFont(16, QFont::DemiBold));
  m_userName->setStyleSheet(QStringLiteral("QPushButton { border: none; color: rgb(51,51,51); }"));
  column->addWidget(m_userName);

  // The secure field and the plain one share one place; the eye sits in it.
  auto *input = new QWidget(view);
  input->setObjectName(QStringLiteral("inputBGView"));
  input->setFixedHeight(kFieldHeight);
  // One grid cell holds both fields and, over their right end, the eye.
  auto *cell = new QGridLayout(input);
  cell->setContentsMargins(0, 0, 0, 0);
  m_loginField =
      passwordField(QStringLiteral("safeboxLoginPwdField"), QStringLiteral("请输入保险箱密码"), input);
  m_loginShowField = new QLineEdit(input);
  m_loginShowField->setObjectName(QStringLiteral("safeboxLoginPwdShowField"));
  m_loginShowField->setPlaceholderText(m_loginField->placeholderText());
  m_loginShowField->setFixedHeight(kFieldHeight);
  m_loginShowField->setStyleSheet(kFieldStyle);
  m_loginShowField->setFont(kit::pixelFont(14));
  m_loginShowField->hide();
  for (QLineEdit *field : {m_loginField, m_loginShowField}) {
    // The right margin of 30 keeps the text from running under the eye, which takes 20 pixels of
    // icon and 6 of margin.
    field->setTextMargins(0, 0, 30, 0);
    cell->addWidget(field, 0, 0);
  }
  m_eye = new QToolButton(input);
  m_eye->setObjectName(QStringLiteral("eyeButton"));
  m_eye->setAutoRaise(true);
  // The button takes no focus when clicked; doClickEyesAction() puts the focus into the field that
  // appears.
  m_eye->setFocusPolicy(Qt::NoFocus);
  m_eye->setIconSize(QSize(20, 20));
  m_eye->setCursor(Qt::PointingHandCursor);
  m_eye->setStyleSheet(
      QStringLiteral("QToolButton { border: none; background: transparent; margin-right: 6px; }"));
  m_eye->setIcon(QIcon(kit::namedImage(QStringLiteral("icon_openeye"), QSize(20, 20))));
  cell->addWidget(m_eye, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
  // Fields and eye overlap in one grid cell, so the eye has to be on top to be seen and clicked.
  m_eye->raise();
  column->addWidget(input);

  m_enter = actionButton(QStringLiteral("进入保险箱"), QStringLiteral("enterSafeBoxBtn"), view);
  column->addWidget(m_enter);
  m_forget = new QPushButton(QStringLiteral("忘记密码?"), view);
  m_forget->setObjectName(QStringLiteral("forgetBtn"));
  m_forget->setFlat(true);
  m_forget->setFont(kit::pixelFont(13));
  m_forget->setCursor(Qt::PointingHandCursor);
  m_forget->setStyleSheet(QStringLiteral("QPushButton { border: none; color: rgb(210,172,128); }"));
  column->addWidget(m_forget, 0, Qt::AlignRight);

  connect(m_eye, &QToolButton::clicked, this, &SafeBoxScreen::doClickEyesAction);
  connect(m_enter, &QPushButton::clicked, this, &SafeBoxScreen::signIn);
  connect(m_forget, &QPushButton::clicked, m_vm.get(), &SafeBoxViewModel::forgetPassword);
  // Return goes through signInFromField(), which ignores an empty field, while the button hands
  // even an empty password to the model.
  connect(m_loginField, &QLineEdit::returnPressed, this, &SafeBoxScreen::signInFromField);
  connect(m_loginShowField, &QLineEdit::returnPressed, this, &SafeBoxScreen::signInFromField);
  return view;
}

QWidget *SafeBoxScreen::buildPasswordView() {
  auto *view = new QWidget(m_views);
  view->setObjectName(QStringLiteral("safeboxChangePwdView"));
  QVBoxLayout *column = columnOf(view);
  column->addWidget(
      titleLabel(QStringLiteral("设置保险箱密码"), QStringLiteral("safeboxChangePwdTitle"), view));
  m_newField =
      passwordField(QStringLiteral("safeboxChangePwdField"), QStringLiteral("请输入6-20位新密码"), view);
  m_confirmField =
      passwordField(QStringLiteral("safeboxChangePwdField02"), QStringLiteral("请再次输入新密码"), view);
  column->addWidget(m_newField);
  column->addWidget(m_confirmField);
  m_modify = actionButton(QStringLiteral("确定密码"), QStringLiteral("modifyChangePwdBtn"), view);
  column->addSpacing(6);
  column->addWidget(m_modify);
  // Both texts are read at the moment of the click and passed on as typed; comparing them is left
  // to the model.
  connect(m_modify, &QPushButton::clicked, this,
          [this] { m_vm->submitNewPassword(m_newField->text(), m_confirmField->text()); });
  return view;
}

QWidget *SafeBoxScreen::buildQuestionView() {
  auto *view = new QWidget(m_views);
  view->setObjectName(QStringLiteral("safeboxMibaoView"));
  QVBoxLayout *column = columnOf(view);
  m_questionTitle = titleLabel(QString(), QStringLiteral("safeboxAnswerTitleLabel"), view);
  column->addWidget(m_questionTitle);
  // Builds each picker with its answer field below it. The index ties them together: m_pickers[i],
  // m_answers[i] and the model's pickers()[i] belong to the same question.
  for (int i = 0; i < SafeBoxViewModel::kPickers; ++i) {
    auto *picker = new QuestionPicker(view);
    kit::showItemToolTipsAsText(picker->view());
    // The number is padded to two digits, so i = 0 gives question01Downlist, and the answer field
    // becomes safeboxAnswer01Field.
    picker->setObjectName(QStringLiteral("question%1Downlist").arg(i + 1, 2, 10, QLatin1Char('0')));
    picker->setPlaceholderText(m_vm->pickers()[i].placeholder);
    // A long question must not widen the screen: the picker keeps its width
    // and elides, in its face and in its list.
    picker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    picker->setMinimumContentsLength(kPickerLength);
    picker->setFixedHeight(kFieldHeight);
    picker->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    picker->view()->setTextElideMode(Qt::ElideRight);
    picker->setFont(kit::pixelFont(14));
    picker->setStyleSheet(
        QStringLiteral("QComboBox { border: 1px solid rgb(216,216,216); border-radius: 4px; padding: 0 10px;"
                       " background: white; color: rgb(51,51,51); }"
                       "QComboBox::drop-down { border: none; width: 28px; }"
                       "QComboBox::down-arrow { image: none; }"));
    auto *answer = new QLineEdit(view);
    answer->setObjectName(QStringLiteral("safeboxAnswer%1Field").arg(i + 1, 2, 10, QLatin1Char('0')));
    answer->setPlaceholderText(QStringLiteral("请输入答案"));
    answer->setFixedHeight(kFieldHeight);
    answer->setStyleSheet(kFieldStyle);
    answer->setFont(kit::pixelFont(14));
    column->addWidget(picker);
    column->addWidget(answer);
    if (i + 1 < SafeBoxViewModel::kPickers) column->addSpacing(4);
    m_pickers[i] = picker;
    m_answers[i] = answer;
    // activated fires for a choice by the user but not for setCurrentIndex(), so renderPickers()
    // does not feed the model's own choice back to it. The index i is captured by value, because
    // the loop is over when the signal comes.
    connect(picker, &QComboBox::activated, this, [this, i](int item) { m_vm->choose(i, item); });
  }
  m_answer = actionButton(QStringLiteral("确定"), QStringLiteral("safeboxMibaoBtn"), view);
  column->addSpacing(6);
  column->addWidget(m_answer);
  connect(m_answer, &QPushButton::clicked, this, [this] {
    // The answers are named by index, so this list has to change together with kPickers; fewer
    // than 3 pickers would leave it reading fields that were not built.
    m_vm->submitAnswers({m_answers[0]->text(), m_answers[1]->text(), m_answers[2]->text()});
  });
  return view;
}

// ---- Drawing ---------------------------------------------------------------------------

QWidget *SafeBoxScreen::shownView() const {
  return m_views->currentWidget();
}

void SafeBoxScreen::render() {
  // The question page is the fallback: it is shown for any view value other than SignIn and
  // Password.
  QWidget *shown = m_questionView;
  if (m_vm->view() == SafeBoxView::SignIn) shown = m_loginView;
  if (m_vm->view() == SafeBoxView::Password) shown = m_passwordView;
  // The card takes the height of the view shown, not of the tallest.
  for (QWidget *view : {m_loginView, m_passwordView, m_questionView})
    view->setSizePolicy(QSizePolicy::Preferred,
                        view == shown ? QSizePolicy::Preferred : QSizePolicy::Ignored);
  // A stack's size hint is the largest among its pages, and a page with an Ignored policy counts
  // as zero in that direction. The policies therefore have to be set before adjustSize() reads the
  // hint.
  m_views->setCurrentWidget(shown);
  m_views->adjustSize();
  kit::setOutsideButtonText(m_userName, m_vm->userName());
  m_questionTitle->setText(m_vm->questionTitle());
  renderPickers();
}

// Brings each picker in line with the model: the items are rebuilt only if the questions differ,
// while the choice is set on each call.
void SafeBoxScreen::renderPickers() {
  for (int i = 0; i < SafeBoxViewModel::kPickers; ++i) {
    const SafeBoxQuestionPicker &model = m_vm->pickers()[i];
    QComboBox *picker = m_pickers[i];
    // Clearing, filling and setting the index would otherwise emit index changes; the block ends
    // with each turn of the loop.
    const QSignalBlocker block(picker);
    // The comparison uses the whole questions kept as tool tips, because an elided item text would
    // differ from the model's even when nothing had changed.
    QStringList shown;
    for (int row = 0; row < picker->count(); ++row)
      shown << picker->itemData(row, Qt::ToolTipRole).toString();
    if (shown != model.items) {
      // A question too long for the picker shows its start and an ellipsis;
      // the whole question is its tool tip.
      const int room = kCardWidth - 80 - 48;
      picker->clear();
      for (const QString &question : model.items) {
        // The room is 420 - 80 - 48 = 292 pixels, the 80 matching the two side margins of 40 set
        // in columnOf(). It is measured in the picker's own font, set when the picker was built.
        picker->addItem(picker->fontMetrics().elidedText(question, Qt::ElideRight, room));
        picker->setItemData(picker->count() - 1, question, Qt::ToolTipRole);
      }
    }
    // This has to follow the rebuild, because clear() loses the current item. An index of -1
    // selects nothing and lets the placeholder show.
    picker->setCurrentIndex(model.isChosen() ? model.chosen : -1);
  }
}

// ---- Actions ---------------------------------------------------------------------------

void SafeBoxScreen::doClickEyesAction() {
  // Each branch copies the text into the field about to appear before swapping the two, so what
  // was typed survives the switch. Focus is then set explicitly, since a field that is hidden
  // loses it. Between switches the hidden field may hold an older text, so readers have to go by
  // m_eyeTag.
  if (m_eyeTag == kEyeHidden) {
    m_eyeTag = kEyeShown;
    m_eye->setIcon(QIcon(kit::namedImage(QStringLiteral("icon_closeeye"), QSize(20, 20))));
    m_loginShowField->setText(m_loginField->text());
    m_loginField->hide();
    m_loginShowField->show();
    m_loginShowField->setFocus();
  } else {
    m_eyeTag = kEyeHidden;
    m_eye->setIcon(QIcon(kit::namedImage(QStringLiteral("icon_openeye"), QSize(20, 20))));
    m_loginField->setText(m_loginShowField->text());
    m_loginField->show();
    m_loginShowField->hide();
    m_loginField->setFocus();
  }
  m_eye->raise();
}

// In plain mode the typed text is first copied back into the masked field, whose text is what the
// model gets in both modes.
void SafeBoxScreen::signIn() {
  // The field shown holds what the user typed.
  if (m_eyeTag == kEyeShown) m_loginField->setText(m_loginShowField->text());
  m_vm->signIn(m_loginField->text());
}

// Looks at the visible field, as the hidden one may be out of date; if it is empty, the model is
// not called.
void SafeBoxScreen::signInFromField() {
  const QLineEdit *shown = m_eyeTag == kEyeShown ? m_loginShowField : m_loginField;
  if (shown->text().isEmpty()) return;
  signIn();
}

// ---- Gate ------------------------------------------------------------------------------

void SafeBoxScreen::showLoginView() {
  // The page is not switched here: it changes when the model emits changed and render() runs. The
  // same holds for the password setup below.
  m_vm->showLoginView();
}

void SafeBoxScreen::showPasswordSetupView() {
  m_vm->showPasswordSetupView();
}

void SafeBoxScreen::setOpenedHandler(std::function<void()> handler) {
  m_vm->setOpenedHandler(std::move(handler));
}

// The questions are asked for at each show and not at construction, so a screen that is built but
// not yet shown does not ask for them here.
void SafeBoxScreen::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  m_vm->loadQuestionList();
}
