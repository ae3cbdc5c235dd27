/*
 * Builds the sign-in form and keeps it in step with its view model. Typing and button clicks go
 * straight to the model's slots, and the model answers with signals that refill the fields, change
 * the login title or close the sheet. The search button opens a second sheet whose chosen address
 * goes back to the same model, not to the text field. Each time the sheet is shown it is first
 * resized to its owner window, with the form kept in the middle by the layout's margins.
 */
#include "ui/widgets/local/LocalModeLoginSheet.h"

#include "ui/model/local/LocalModeLoginViewModel.h"
#include "ui/model/local/LocalModeSearchListViewModel.h"
#include "ui/widgets/local/LocalModeSearchListSheet.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

LocalModeLoginSheet::LocalModeLoginSheet(LocalModeLoginViewModel *model, LanDiscovery *discovery,
                                         QWidget *parent)
    : QDialog(parent, Qt::Sheet | Qt::FramelessWindowHint), m_model(model), m_discovery(discovery) {
  // Makes the sheet the model's owner, so the model is deleted together with the sheet when
  // WA_DeleteOnClose takes effect.
  m_model->setParent(this);
  m_model->setAnchor(this);
  setObjectName(QStringLiteral("LocalModeLoginVC"));
  setWindowTitle(QStringLiteral("本地模式登录"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::WindowModal);
  setFixedSize(kFormWidth, kFormHeight);
  // The selectors match object names, so renaming a frame, a caption or a button below makes it
  // lose its look.
  setStyleSheet(QStringLiteral(
      "LocalModeLoginSheet { background: white; }"
      "#ipView, #nameView, #passView { border: 1px solid rgb(229,229,229); border-radius: 5px;"
      " background: white; }"
      "QLineEdit { border: 0px; background: transparent; color: rgb(51,51,51); font-size: 13px; }"
      "#fieldCaption { color: rgb(153,153,153); font-size: 12px; }"
      "#loginBtn { background: rgb(219,186,146); color: white; border: 0px; border-radius: 15px;"
      " font-size: 14px; }"
      "#loginBtn:pressed { background: rgb(209,171,126); }"
      "#searchBtn { color: rgb(209,171,126); border: 0px; background: transparent; font-size: 13px; }"
      "#cancelBtn { color: rgb(153,153,153); border: 0px; background: transparent; font-size: 13px; }"));

  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(kFormMargins);
  layout->setSpacing(12);
  auto *title = new QLabel(QStringLiteral("本地模式登录"), this);
  title->setAlignment(Qt::AlignCenter);
  title->setStyleSheet(QStringLiteral("color: rgb(51,51,51); font-size: 18px; font-weight: bold;"));
  layout->addWidget(title);
  auto *hint = new QLabel(QStringLiteral("使用设备的用户名和密码登录同一局域网内的设备"), this);
  hint->setAlignment(Qt::AlignCenter);
  hint->setStyleSheet(QStringLiteral("color: rgb(153,153,153); font-size: 12px;"));
  layout->addWidget(hint);

  ipView = fieldFrame(QStringLiteral("ipView"), QStringLiteral("地址"), &IPTextLabel);
  IPTextLabel->setPlaceholderText(QStringLiteral("设备IP，如 192.168.1.10"));
  searchBtn = new QPushButton(QStringLiteral("搜索"), ipView);
  searchBtn->setObjectName(QStringLiteral("searchBtn"));
  searchBtn->setCursor(Qt::PointingHandCursor);
  // fieldFrame() gave the frame a row layout, so the button lands to the right of the address
  // field, inside the same border.
  ipView->layout()->addWidget(searchBtn);
  nameView = fieldFrame(QStringLiteral("nameView"), QStringLiteral("用户名"), &nameLabel);
  nameLabel->setPlaceholderText(QStringLiteral("设备用户名"));
  passView = fieldFrame(QStringLiteral("passView"), QStringLiteral("密码"), &passLabel);
  passLabel->setPlaceholderText(QStringLiteral("设备密码"));
  passLabel->setEchoMode(QLineEdit::Password);
  for (QFrame *f : {ipView, nameView, passView}) layout->addWidget(f);

  layout->addSpacing(8);
  loginBtn = new QPushButton(m_model->loginTitle(), this);
  loginBtn->setObjectName(QStringLiteral("loginBtn"));
  loginBtn->setFixedHeight(36);
  loginBtn->setDefault(true);
  layout->addWidget(loginBtn);
  cancelBtn = new QPushButton(QStringLiteral("取消"), this);
  cancelBtn->setObjectName(QStringLiteral("cancelBtn"));
  layout->addWidget(cancelBtn, 0, Qt::AlignHCenter);
  layout->addStretch(1);

  // Tab runs through the form as it is filled in: address, user, password,
  // then the search for an address, the login and cancel.
  setTabOrder(IPTextLabel, nameLabel);
  setTabOrder(nameLabel, passLabel);
  setTabOrder(passLabel, searchBtn);
  setTabOrder(searchBtn, loginBtn);
  setTabOrder(loginBtn, cancelBtn);

  // textEdited is emitted only for changes made by the user, not for setText(). showForm() can
  // therefore write the model's values into the fields without sending them back to the model;
  // textChanged would create that loop.
  connect(IPTextLabel, &QLineEdit::textEdited, m_model, &LocalModeLoginViewModel::setAddress);
  connect(nameLabel, &QLineEdit::textEdited, m_model, &LocalModeLoginViewModel::setUserName);
  connect(passLabel, &QLineEdit::textEdited, m_model, &LocalModeLoginViewModel::setPassword);
  connect(loginBtn, &QPushButton::clicked, m_model, &LocalModeLoginViewModel::tapLoginBtn);
  connect(passLabel, &QLineEdit::returnPressed, m_model, &LocalModeLoginViewModel::tapLoginBtn);
  connect(cancelBtn, &QPushButton::clicked, m_model, &LocalModeLoginViewModel::tapCancel);
  connect(searchBtn, &QPushButton::clicked, this, &LocalModeLoginSheet::tapSearchBtn);
  connect(m_model, &LocalModeLoginViewModel::formChanged, this, &LocalModeLoginSheet::showForm);
  connect(m_model, &LocalModeLoginViewModel::titleChanged, this,
          [this] { loginBtn->setText(m_model->loginTitle()); });
  connect(m_model, &LocalModeLoginViewModel::closeRequested, this, &QDialog::close);
  // Fills in what the model already holds, since no formChanged has reached the sheet yet.
  showForm();
}

// show(), open() and exec() of QDialog all pass through here, so the size and position are right
// before the sheet appears, whichever of them is used.
void LocalModeLoginSheet::setVisible(bool visible) {
  if (visible) coverParentWindow();
  QDialog::setVisible(visible);
}

void LocalModeLoginSheet::coverParentWindow() {
  // The sheet covers the whole window it belongs to, with the form in its
  // middle: a form smaller than the window would leave the window's own
  // content cut off around its edges.
  QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr;
  if (!owner) return;
  // The sheet is never smaller than the form: for a 300 x 300 owner it becomes 400 x 350 and both
  // offsets are 0. Without an owner window the size from the constructor stays.
  const QSize size = owner->size().expandedTo(QSize(kFormWidth, kFormHeight));
  setFixedSize(size);
  // geometry() leaves out the window frame and the sheet has none, so the sheet's corner meets
  // that of the owner's content.
  move(owner->geometry().topLeft());
  const int dx = (size.width() - kFormWidth) / 2;
  const int dy = (size.height() - kFormHeight) / 2;
  // The right and bottom margins take what the halving leaves over. For a 1001 x 700 owner dx is
  // 300 and dy is 175, so the margins are 340 left, 199 top, 341 right and 191 bottom, and the
  // form keeps its 400 x 350. Starting from kFormMargins each time keeps the offsets from adding
  // up over several shows.
  layout()->setContentsMargins(
      kFormMargins + QMargins(dx, dy, size.width() - kFormWidth - dx, size.height() - kFormHeight - dy));
}

// Returns the bordered frame and hands the new line edit back through field, which must not be
// null. The caller still has to add the frame to a layout. The edit's object name follows from the
// frame's name, and a name other than ipView or nameView gives passLabel.
QFrame *LocalModeLoginSheet::fieldFrame(const QString &name, const QString &caption, QLineEdit **field) {
  auto *frame = new QFrame(this);
  frame->setObjectName(name);
  frame->setFixedHeight(40);
  auto *row = new QHBoxLayout(frame);
  row->setContentsMargins(12, 0, 8, 0);
  auto *label = new QLabel(caption, frame);
  label->setObjectName(QStringLiteral("fieldCaption"));
  label->setFixedWidth(44);
  row->addWidget(label);
  *field = new QLineEdit(frame);
  (*field)->setObjectName(name == QLatin1String("ipView")     ? QStringLiteral("IPTextLabel")
                          : name == QLatin1String("nameView") ? QStringLiteral("nameLabel")
                                                              : QStringLiteral("passLabel"));
  row->addWidget(*field, 1);
  return frame;
}

void LocalModeLoginSheet::showForm() {
  IPTextLabel->setText(m_model->address());
  nameLabel->setText(m_model->userName());
  passLabel->setText(m_model->password());
}

LocalModeSearchListSheet *LocalModeLoginSheet::tapSearchBtn() {
  if (!m_discovery) return nullptr;
  auto *model = new LocalModeSearchListViewModel(*m_discovery);
  // The block holds a guarded pointer, so a choice made after the login model is gone does
  // nothing.
  QPointer<LocalModeLoginViewModel> login(m_model);
  model->setSelectBlock([login](const LocalSearchListModel &chosen) {
    if (login) login->chooseSearchedAddress(chosen.ip);
  });
  auto *sheet = new LocalModeSearchListSheet(model, this);
  sheet->open();
  // The search starts only after the list sheet exists, because its constructor connects to the
  // model's signals and would otherwise miss the first state change. A caller must not keep the
  // returned sheet beyond its closing, which deletes it.
  model->searchDevice();
  return sheet;
}
