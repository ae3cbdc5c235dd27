#pragma once
// The file-service screens:
//
// SafeLANSettingView       the LAN access account sheet: the account's name,
//                          the new password twice (password fields), "确定"
//                          and "取消"; the rules are SafeLANSettingModel's.
// SettingSafePage          the security page ("安全设置"): three rows with a
//                          button each; the LAN row opens the sheet above,
//                          the safe-box rows the safe box's own sheets
//                          (SafeBoxSettingSheets, the one entry).
// FileServiceListPage      the Samba page (SambaMainViewModel) or the WebDAV
//                          page (WebDAVListViewModel) over the service rows
//                          and help block of the apps area
//                          (SambaMainListView, SambaMainBottomView).
// SambaPathSettingListView one row of the folder choice: title and check box.
// SambaPathSettingWindow   the folder choice (SambaPathSettingViewModel).
//
// The widgets only draw their models and forward input; every rule is the
// view models'. Sheets are window-modal on the page's window and delete
// themselves when they close; password fields are cleared as soon as they
// are sent or the sheet closes.
//
// Threading: GUI thread.

#include "ui/model/settings/services/FileServicePageModel.h"
#include "ui/model/settings/services/SafeLANSettingModel.h"
#include "ui/model/settings/services/SambaPathSettingModel.h"
#include "ui/model/settings/services/SettingSafeViewModel.h"
#include "ui/widgets/apps/SambaMainListView.h"
#include "ui/widgets/settings/SettingPage.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>

class IDialogs;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class SafeBoxSettingSheets;

// What the file-service screens open besides their view models.
struct FileServiceScreenServices {
  FileServiceServices model;
  IDialogs *dialogs = nullptr;
  SafeBoxSettingSheets *safeBoxSheets = nullptr;  // null: the safe-box rows open nothing
};

class SafeLANSettingView : public QDialog {
  Q_OBJECT
 public:
  // A new sheet on the window of anchor (null when there is none), its name
  // read at once.
  static SafeLANSettingView *open(const FileServiceServices &services, QWidget *anchor);

  SafeLANSettingView(const FileServiceServices &services, QWidget *parent);
  SafeLANSettingModel &model() { return *m_model; }

  QLineEdit *nameField, *passwordField, *sureWordField;
  QPushButton *okBtn, *cancelBtn;

 protected:
  void done(int code) override;

 private:
  std::unique_ptr<SafeLANSettingModel> m_model;
};

// Opens the sheet a page's row asks for.
void openFileServiceSheet(const FileServiceScreenServices &services, FileServicePageModel::Sheet sheet,
                          bool guestOn, QWidget *anchor);

class SettingSafePage : public SettingPage {
  Q_OBJECT
 public:
  SettingSafePage(const FileServiceScreenServices &services, std::unique_ptr<SettingSafeViewModel> model,
                  QWidget *parent);
  SettingSafeViewModel &viewModel() { return *m_model; }

 protected:
  QWidget *rowFor(const SettingListModel &record) override;

 private:
  FileServiceScreenServices m_services;
  std::unique_ptr<SettingSafeViewModel> m_model;
  int m_nextRow = 0;
};

class FileServiceListPage : public QWidget {
  Q_OBJECT
 public:
  FileServiceListPage(const FileServiceScreenServices &services, std::unique_ptr<FileServicePageModel> model,
                      QWidget *parent);
  FileServicePageModel &viewModel() { return *m_model; }
  SambaMainListView *rowView(int index) const { return index < m_rows.size() ? m_rows[index] : nullptr; }
  SambaMainBottomView *bottomView() const { return m_bottom; }
  // Draws the rows as the model has them.
  void refresh();

 private:
  FileServiceScreenServices m_services;
  std::unique_ptr<FileServicePageModel> m_model;
  QList<SambaMainListView *> m_rows;
  SambaMainBottomView *m_bottom = nullptr;
};

class SambaPathSettingListView : public QWidget {
  Q_OBJECT
 public:
  explicit SambaPathSettingListView(QWidget *parent = nullptr);
  void setModel(const SambaPathSettingListModel &model);
  std::function<void()> tapCheckBlock;
  QLabel *titleBtn;
  QPushButton *checkBtn;
};

class SambaPathSettingWindow : public QDialog {
  Q_OBJECT
 public:
  static SambaPathSettingWindow *open(const FileServiceServices &services, bool guestOn, QWidget *anchor);
  SambaPathSettingWindow(const FileServiceServices &services, bool guestOn, QWidget *parent);
  SambaPathSettingViewModel &model() { return *m_model; }
  SambaPathSettingListView *rowView(int index) const {
    return index < m_rows.size() ? m_rows[index] : nullptr;
  }

  QPushButton *okBtn, *cancelBtn;

 private:
  void refresh();
  std::unique_ptr<SambaPathSettingViewModel> m_model;
  QList<SambaPathSettingListView *> m_rows;
};
