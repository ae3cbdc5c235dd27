/*
 * Builds the screens of the file services: the LAN account sheet, the security page, the list page
 * shared by Samba and WebDAV, and the folder sheet. Each owns its view model and forwards input to
 * it, as a row index or as typed text. A page's openSheet signal leads to openFileServiceSheet,
 * except for the safe box sheets, which come from a separate service. The static open functions
 * keep one order: construct with the connections made, show, then ask the model for its data.
 */
#include "ui/widgets/settings/FileServiceScreens.h"

#include "ui/model/Dialogs.h"
#include "ui/model/Toasts.h"
#include "ui/model/settings/services/SambaMainViewModel.h"
#include "ui/widgets/kit/OutsideText.h"
#include "ui/widgets/safebox/SafeBoxSettingSheets.h"
#include "ui/widgets/settings/SettingCells.h"
#include "ui/widgets/settings/SettingsPaint.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

const QString kPrimary = QStringLiteral(
    "QPushButton { background: rgb(230,37,20); color: white; border: 1px solid rgb(204,204,204); "
    "border-radius: 4px; padding: 4px 18px; }");
const QString kSecondary = QStringLiteral(
    "QPushButton { background: white; color: rgb(51,51,51); border: 1px solid rgb(229,229,229); "
    "border-radius: 4px; padding: 4px 18px; }");
const QString kField = QStringLiteral(
    "QLineEdit { border: 1px solid rgb(229,229,229); border-radius: 5px; padding: 4px 6px; background: "
    "white; }");

// A null anchor gives null, and the open functions then make no sheet and return null.
QWidget *keyWindowOf(QWidget *anchor) {
  return anchor ? anchor->window() : nullptr;
}

QLabel *serviceLabel(const QString &text, int pointSize, const QString &style, QWidget *parent) {
  QLabel *l = kit::outsideTextLabel(text, parent);
  QFont f = l->font();
  f.setPointSize(pointSize);
  l->setFont(f);
  l->setStyleSheet(style);
  return l;
}

// The sheets' "取消" and "确定" buttons, at the right of a row.
QHBoxLayout *cancelOkRow(QWidget *sheet, QPushButton *&cancel, QPushButton *&ok) {
  // Hands both buttons back through the references and connects neither; the caller does that. The
  // layout has no parent until the caller adds it to its own.
  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  cancel = new QPushButton(QStringLiteral("取消"), sheet);
  cancel->setStyleSheet(kSecondary);
  ok = new QPushButton(QStringLiteral("确定"), sheet);
  ok->setStyleSheet(kPrimary);
  buttons->addWidget(cancel);
  buttons->addWidget(ok);
  return buttons;
}

}  // namespace

// ---- LAN access account sheet -----------------------------------------------------------------

SafeLANSettingView *SafeLANSettingView::open(const FileServiceServices &services, QWidget *anchor) {
  QWidget *window = keyWindowOf(anchor);
  if (!window) return nullptr;
  auto *sheet = new SafeLANSettingView(services, window);
  // The sheet is made with new and freed through this attribute once it closes, so the returned
  // pointer must not be used beyond that point without a guard such as QPointer.
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowModality(Qt::WindowModal);
  sheet->show();
  // load() comes last, when the constructor has already connected nameLoaded, so a name is caught
  // even if load() reports it at once.
  sheet->model().load();
  return sheet;
}

SafeLANSettingView::SafeLANSettingView(const FileServiceServices &services, QWidget *parent)
    : QDialog(parent), m_model(std::make_unique<SafeLANSettingModel>(services)) {
  setObjectName(QStringLiteral("SafeLANSettingView"));
  setWindowTitle(QStringLiteral("局域网访问账号设置"));
  setFixedSize(420, 300);
  setStyleSheet(QStringLiteral("QDialog { background: white; }"));
  m_model->setView(this);

  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(30, 20, 30, 20);
  outer->setSpacing(12);
  outer->addWidget(
      serviceLabel(QStringLiteral("局域网访问账号设置"), 14, QStringLiteral("color: rgb(51,51,51);"), this));
  outer->addWidget(
      serviceLabel(SafeLANSettingModel::kSharedBy, 11, QStringLiteral("color: rgb(153,153,153);"), this));
  auto *grid = new QGridLayout;
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(10);
  // Fills one grid row, title in column 0 and field in column 1, and stores the field in the
  // member passed by reference. With secret set, the typed characters are masked.
  auto addField = [&](int row, const QString &title, QLineEdit *&field, bool secret) {
    grid->addWidget(serviceLabel(title, 12, QStringLiteral("color: rgb(51,51,51);"), this), row, 0);
    field = new QLineEdit(this);
    field->setStyleSheet(kField);
    field->setFixedHeight(30);
    if (secret) field->setEchoMode(QLineEdit::Password);
    grid->addWidget(field, row, 1);
  };
  addField(0, QStringLiteral("用户名"), nameField, false);
  addField(1, QStringLiteral("密码"), passwordField, true);
  addField(2, QStringLiteral("确认密码"), sureWordField, true);
  // Only a hint shown while the field is empty: no validator or length limit is set here, and
  // save() gets the texts as typed.
  passwordField->setPlaceholderText(QStringLiteral("6-20位数字、字母或下划线"));
  outer->addLayout(grid);
  outer->addStretch();
  outer->addLayout(cancelOkRow(this, cancelBtn, okBtn));

  connect(m_model.get(), &SafeLANSettingModel::nameLoaded, nameField, &QLineEdit::setText);
  // The lambda calls this class's done, so a close asked for by the model also empties the
  // password fields; the code becomes the dialog's result.
  connect(m_model.get(), &SafeLANSettingModel::closeRequested, this, [this](int code) { done(code); });
  connect(cancelBtn, &QPushButton::clicked, this, [this] { done(0); });
  connect(okBtn, &QPushButton::clicked, this,
          [this] { m_model->save(nameField->text(), passwordField->text(), sureWordField->text()); });
}

// Cancel, the model's request, Escape and the window's close button all arrive here, because
// QDialog's reject() calls the virtual done(). The fields are emptied before the base call, which
// hides the sheet and, with WA_DeleteOnClose, leads to its deletion.
void SafeLANSettingView::done(int code) {
  // The typed passwords leave with the sheet.
  passwordField->clear();
  sureWordField->clear();
  QDialog::done(code);
}

void openFileServiceSheet(const FileServiceScreenServices &services, FileServicePageModel::Sheet sheet,
                          bool guestOn, QWidget *anchor) {
  // guestOn matters for Folders alone; the other two cases ignore it. The pointers the open
  // functions return are dropped, as the sheets free themselves.
  switch (sheet) {
    case FileServicePageModel::Sheet::LanAccount:
      SafeLANSettingView::open(services.model, anchor);
      return;
    case FileServicePageModel::Sheet::LocalModeNotice: {
      ConfirmRequest notice;
      notice.title = FileServicePageModel::kNoticeTitle;
      notice.message = FileServicePageModel::kLocalMode;
      // With no second button there is nothing to choose, hence the callback that ignores the
      // answer.
      notice.showCancel = false;
      services.dialogs->confirm(anchor, notice, [](int) {});
      return;
    }
    case FileServicePageModel::Sheet::Folders:
      SambaPathSettingWindow::open(services.model, guestOn, anchor);
      return;
  }
}

// ---- Security page -------------------------------------------------------------------------------

SettingSafePage::SettingSafePage(const FileServiceScreenServices &services,
                                 std::unique_ptr<SettingSafeViewModel> model, QWidget *parent)
    : SettingPage(SettingSafeViewModel::kTitle, parent), m_services(services), m_model(std::move(model)) {
  setObjectName(QStringLiteral("SettingSafeViewController"));
  m_model->setView(this);
  connect(m_model.get(), &SettingSafeViewModel::openSheet, this, [this](SettingSafeViewModel::Sheet sheet) {
    using S = SettingSafeViewModel::Sheet;
    switch (sheet) {
      case S::LanAccount:
        // false only fills the guestOn argument, which neither this sheet nor the notice below
        // reads.
        return openFileServiceSheet(m_services, FileServicePageModel::Sheet::LanAccount, false, this);
      case S::LocalModeNotice:
        return openFileServiceSheet(m_services, FileServicePageModel::Sheet::LocalModeNotice, false, this);
      case S::SafeBoxPassword:
        // safeBoxSheets may be null; the request then does nothing.
        if (m_services.safeBoxSheets) m_services.safeBoxSheets->showPasswordSheet(window());
        return;
      case S::SafeBoxReset:
        if (m_services.safeBoxSheets) m_services.safeBoxSheets->showResetSheet(window());
        return;
    }
  });
  // rowFor numbers its cells with this counter, so it must be back at 0 before any setRows;
  // otherwise the numbering would go on from the last index and taps would miss their rows.
  m_nextRow = 0;
  setRows(m_model->rows());
}

QWidget *SettingSafePage::rowFor(const SettingListModel &record) {
  auto *cell = new SettingBaseCell;
  cell->setSafeModel(record);
  // The index stands for the record's place in the model's rows: the third record gets 2 and its
  // switch calls tapRow(2). That holds as long as the records come here once each and in order.
  const int index = m_nextRow++;
  cell->tapSwitchBlock = [this, index] { m_model->tapRow(index); };
  return cell;
}

// ---- Samba and WebDAV pages ----------------------------------------------------------------------

FileServiceListPage::FileServiceListPage(const FileServiceScreenServices &services,
                                         std::unique_ptr<FileServicePageModel> model, QWidget *parent)
    : QWidget(parent), m_services(services), m_model(std::move(model)) {
  // One class serves both services; the model's runtime type tells them apart, and whatever is not
  // a SambaMainViewModel counts as WebDAV.
  setObjectName(qobject_cast<SambaMainViewModel *>(m_model.get()) ? QStringLiteral("SambaMainVC")
                                                                  : QStringLiteral("WebDAVListVC"));
  m_model->setView(this);
  auto *scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto *content = new QWidget;
  content->setObjectName(QStringLiteral("serviceRows"));
  content->setAttribute(Qt::WA_StyledBackground);
  content->setStyleSheet(QStringLiteral("#serviceRows { background: rgb(245,246,247); }"));
  auto *list = new QVBoxLayout(content);
  list->setContentsMargins(0, 0, 0, 10);
  list->setSpacing(0);
  const auto &rows = m_model->rows();
  // The last entry of rows() gets no list view, and the bottom view stands after the others: five
  // entries give views for 0 to 3. With one entry or none the loop does not run.
  for (int i = 0; i + 1 < rows.size(); ++i) {
    auto *view = new SambaMainListView(content);
    view->tapSwitchBlock = [this, i] { m_model->tapSwitch(i); };
    view->tapCellBlock = [this, i] { m_model->tapRow(i); };
    // m_rows keeps the model's order, so the index captured above and the one in refresh mean the
    // same row.
    m_rows << view;
    list->addWidget(view);
  }
  m_bottom = new SambaMainBottomView(content);
  list->addWidget(m_bottom);
  list->addStretch();
  scroll->setWidget(content);
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scroll);
  connect(m_model.get(), &FileServicePageModel::changed, this, &FileServiceListPage::refresh);
  connect(m_model.get(), &FileServicePageModel::openSheet, this, [this](FileServicePageModel::Sheet sheet) {
    // The guest state is read when the sheet opens, not when the page is built, so the sheet
    // starts from the present value. With a WebDAV model the cast is null and false is passed.
    const auto *samba = qobject_cast<const SambaMainViewModel *>(m_model.get());
    openFileServiceSheet(m_services, sheet, samba && samba->guestOn(), this);
  });
  refresh();
}

void FileServiceListPage::refresh() {
  const auto &rows = m_model->rows();
  const bool samba = qobject_cast<SambaMainViewModel *>(m_model.get()) != nullptr;
  // The views are made once, in the constructor, and a refresh neither adds nor removes any, so
  // both lengths bound the loop.
  for (int i = 0; i < m_rows.size() && i < rows.size(); ++i) {
    // Samba rows are grouped by item, WebDAV rows by webItem; the other service's field is not
    // read.
    const auto grouping = samba ? SambaListViewModel::sambaGrouping(rows[i].item)
                                : SambaListViewModel::webDAVGrouping(rows[i].webItem);
    ServiceRowLook look;
    // Assigns only the ServiceRow part of the look. The list is positional and must follow the
    // order of that struct's fields; the two group flags are set separately below.
    static_cast<ServiceRow &>(look) = {rows[i].title,    rows[i].detail,       rows[i].rightT,
                                       rows[i].isSwitch, rows[i].switchStatus, rows[i].isRow};
    look.beginsGroup = grouping.beginsGroup;
    look.endsGroup = grouping.endsGroup;
    m_rows[i]->setLook(look);
  }
  m_bottom->detailLabel()->setText(m_model->helpDetail());
  m_bottom->userLabel()->setText(m_model->helpUser());
  // Hidden when there is no user text, so the layout keeps no room for an empty label.
  m_bottom->userLabel()->setVisible(!m_model->helpUser().isEmpty());
}

// ---- Folder choice -------------------------------------------------------------------------------

SambaPathSettingListView::SambaPathSettingListView(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("SambaPathSettingListView"));
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(24, 6, 24, 6);
  titleBtn = serviceLabel(QString(), 13, QStringLiteral("color: rgb(51,51,51);"), this);
  checkBtn = new QPushButton(this);
  // A checkable button flips its own state on a click, before clicked is sent; setModel brings
  // state and icon back to what the model says.
  checkBtn->setCheckable(true);
  checkBtn->setFlat(true);
  checkBtn->setIconSize(settingsui::kChoiceSize);
  checkBtn->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
  row->addWidget(titleBtn, 1);
  row->addWidget(checkBtn);
  connect(checkBtn, &QPushButton::clicked, this, [this] {
    if (tapCheckBlock) tapCheckBlock();
  });
}

void SambaPathSettingListView::setModel(const SambaPathSettingListModel &model) {
  titleBtn->setText(model.title);
  // isCheck says whether the row has a box at all, checkStatus whether it is ticked. setChecked
  // does not send clicked, so drawing a row does not call tapCheckBlock.
  checkBtn->setVisible(model.isCheck);
  checkBtn->setChecked(model.checkStatus);
  checkBtn->setIcon(QIcon(
      settingsui::image(model.checkStatus ? QStringLiteral("select_btn") : QStringLiteral("select_no_btn"),
                        settingsui::kChoiceSize)));
}

SambaPathSettingWindow *SambaPathSettingWindow::open(const FileServiceServices &services, bool guestOn,
                                                     QWidget *anchor) {
  QWidget *window = keyWindowOf(anchor);
  if (!window) return nullptr;
  auto *sheet = new SambaPathSettingWindow(services, guestOn, window);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowModality(Qt::WindowModal);
  sheet->show();
  // Asked for last, when changed and closeRequested are connected, so an answer that comes at once
  // still reaches the sheet.
  sheet->model().getPathInfo();
  return sheet;
}

SambaPathSettingWindow::SambaPathSettingWindow(const FileServiceServices &services, bool guestOn,
                                               QWidget *parent)
    : QDialog(parent), m_model(std::make_unique<SambaPathSettingViewModel>(services, guestOn)) {
  setObjectName(QStringLiteral("SambaPathSettingVC"));
  setWindowTitle(SambaPathSettingViewModel::kTitle);
  setFixedSize(380, 330);
  setStyleSheet(QStringLiteral("QDialog { background: white; }"));
  m_model->setView(this);
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 20, 0, 20);
  auto *title =
      serviceLabel(SambaPathSettingViewModel::kTitle, 14, QStringLiteral("color: rgb(51,51,51);"), this);
  title->setContentsMargins(24, 0, 24, 8);
  outer->addWidget(title);
  const auto &rows = m_model->rows();
  // Makes one view for each row the model has at construction; the captured index is the one
  // tapCheck receives.
  for (int i = 0; i < rows.size(); ++i) {
    auto *view = new SambaPathSettingListView(this);
    view->tapCheckBlock = [this, i] { m_model->tapCheck(i); };
    m_rows << view;
    outer->addWidget(view);
  }
  outer->addStretch();
  auto *buttons = cancelOkRow(this, cancelBtn, okBtn);
  buttons->setContentsMargins(24, 0, 24, 0);
  outer->addLayout(buttons);
  connect(m_model.get(), &SambaPathSettingViewModel::changed, this, &SambaPathSettingWindow::refresh);
  // Both buttons report to the model, and the sheet closes when the model asks for it. The result
  // is 0 on this path after OK as well as after Cancel, so it does not tell the two apart.
  connect(m_model.get(), &SambaPathSettingViewModel::closeRequested, this, [this] { done(0); });
  connect(okBtn, &QPushButton::clicked, m_model.get(), &SambaPathSettingViewModel::tapSure);
  connect(cancelBtn, &QPushButton::clicked, m_model.get(), &SambaPathSettingViewModel::tapCancel);
  // Draws the rows as the model starts out, before open() has called getPathInfo.
  refresh();
}

void SambaPathSettingWindow::refresh() {
  const auto &rows = m_model->rows();
  for (int i = 0; i < m_rows.size() && i < rows.size(); ++i) m_rows[i]->setModel(rows[i]);
}
