/*
 * Runs the file operations of a screen from the question to the reload. The public methods put
 * their texts and a request into confirmThen or inputName, or send directly. Most confirmed
 * requests go through Context::sendWithSpinner, which ends in Context::report, while input sheets
 * handle their own reply because errors belong on the sheet. The callbacks capture the shared
 * Context or a copy of it and not the manager, so they still work after the manager is gone.
 */
#include "ui/model/kit/ToolbarManager.h"

#include "common/LogHelpers.h"
#include "ui/model/AppEvents.h"
#include "ui/model/Dialogs.h"
#include "ui/model/Toasts.h"
#include "utils/FileUtils.h"
#include "utils/JsonNumber.h"

#include <QRegularExpression>

// What a callback needs once the manager is gone: borrowed service pointers and the weakly held
// delegate. Copying it is cheap and does not extend the life of the delegate or the services.
struct ToolbarManager::Context {
  ToolbarServices services;
  QPointer<QObject> delegateObject;
  ToolbarDelegate *delegate = nullptr;

  // The raw delegate pointer may dangle once its object is destroyed; the QPointer turns null at
  // that moment, so the delegate is reached only through this test.
  ToolbarDelegate *alive() const { return delegateObject ? delegate : nullptr; }
  // Looked up anew on each call, and null when the delegate is gone or has no view, which makes
  // toast do nothing.
  QObject *view() const {
    ToolbarDelegate *d = alive();
    return d ? d->containerView() : nullptr;
  }
  void refresh() const {
    if (ToolbarDelegate *d = alive()) d->refresh();
  }
  void toastOn(QObject *container, const QString &message) const {
    if (container && services.toasts) services.toasts->makeToast(container, message);
  }
  void toast(const QString &message) const { toastOn(view(), message); }
  // Tells every space that the device folder's content changed.
  void changed(const QString &folder) const {
    // An empty folder stands for "no device folder changed", the default for commands that do not
    // name one.
    if (services.events && !folder.isEmpty()) emit services.events->deviceFolderChanged(folder);
  }
  // Success tells of the changed folder (if any) and reloads, a failure shows
  // the reply's text (and reloads too when the command asks for it). The
  // reload comes last: it takes the change for the delegate's own space.
  void report(bool ok, const QString &message, bool refreshAfterFailure = false,
              const QString &changedFolder = QString()) const {
    // With refreshAfterFailure a failure gives the toast and then the reload; without it, the
    // toast alone. The folder change is told on success only.
    if (!ok) toast(message);
    if (ok) changed(changedFolder);
    if (ok || refreshAfterFailure) refresh();
  }
  // Shows the spinner, sends, and reports once the spinner is gone.
  void sendWithSpinner(const std::function<void(IToolbarRequests &, ToolbarDone)> &request,
                       bool refreshAfterFailure = false, const QString &changedFolder = QString()) const;
};

namespace {

const QString kRemoved = QStringLiteral("移除成功");
const QString kRemoveFailed = QStringLiteral("移除失败");

}  // namespace

void ToolbarManager::Context::sendWithSpinner(
    const std::function<void(IToolbarRequests &, ToolbarDone)> &request, bool refreshAfterFailure,
    const QString &changedFolder) const {
  // Tested before the spinner is shown, since without a request no completion would come to hide
  // it.
  if (!services.requests) return;
  if (QObject *v = view(); v && services.toasts) services.toasts->showSpinner(v);
  // Copies of the services and the weak delegate, not this context, travel
  // with the completion.
  const Context self = *this;
  // A null QPointer alone cannot tell a manager made without a delegate object from one whose
  // delegate has died. Remembering the state at sending lets the first kind still report its
  // change, while the second stops.
  const bool forScreen = !delegateObject.isNull();
  request(*services.requests,
          [self, forScreen, refreshAfterFailure, changedFolder](bool ok, const QString &message) {
            // A screen that went away while the request was out took its window's
            // services with it: nothing is left to address.
            if (forScreen && !self.delegateObject) return;
            // Holds its own copies because it is handed to hide and may run after this completion
            // has returned; report then tests the delegate again through alive.
            const auto report = [self, ok, message, refreshAfterFailure, changedFolder] {
              self.report(ok, message, refreshAfterFailure, changedFolder);
            };
            if (self.services.toasts)
              self.services.toasts->hide(report);
            else
              report();
          });
}

ToolbarManager::ToolbarManager(const ToolbarServices &services, QObject *delegateObject,
                               ToolbarDelegate *delegate)
    : m_context(std::make_shared<Context>(Context{services, delegateObject, delegate})) {}

// The count appears only in the isClean text; the other text tells the user that the files can be
// restored from the recycle bin.
QString ToolbarManager::deleteMessage(qsizetype count, bool isClean) {
  if (isClean) return QStringLiteral("确认删除这%1个文件吗").arg(count);
  return QStringLiteral("被删除文件可在回收站中查看或还原，是否删除文件？");
}

// Shared path of the confirmation sheets: onOk runs for kOk only, and any other code just logs
// cancelLog, or nothing when it is null. The pointer is kept and its text is not copied, so pass a
// string literal or other text that outlives the sheet.
void ToolbarManager::confirmThen(const QString &title, const QString &message, const char *cancelLog,
                                 std::function<void()> onOk) {
  if (!m_context->services.dialogs) return;
  m_context->services.dialogs->confirm(m_context->view(), ConfirmRequest{title, message, true},
                                       [onOk = std::move(onOk), cancelLog](int code) {
                                         if (code == IDialogs::kOk) {
                                           onOk();
                                         } else if (cancelLog) {
                                           DRVLOG("%s", cancelLog);
                                         }
                                       });
}

// ---- Confirmations ---------------------------------------------------------

void ToolbarManager::showDeleteAlert(const FileRecords &files, bool isClean) {
  // The lambda shares ownership of the context, which keeps it alive until the sheet is answered,
  // even if the manager is dropped right after this call.
  const std::shared_ptr<Context> ctx = m_context;
  confirmThen(QStringLiteral("删除项目"), deleteMessage(files.size(), isClean), "取消删除",
              [ctx, files, isClean] {
                // An empty list still shows the sheet, but confirming it sends nothing.
                if (files.isEmpty()) return;
                // The closing true makes the list reload after a failed delete as well, once the
                // reply's text has been shown.
                ctx->sendWithSpinner(
                    [files, isClean](IToolbarRequests &r, ToolbarDone done) {
                      r.deleteFiles(files, isClean, std::move(done));
                    },
                    true);
              });
}

void ToolbarManager::showRecoverRecycleFileAlert(const FileRecords &files) {
  const std::shared_ptr<Context> ctx = m_context;
  confirmThen(QStringLiteral("还原文件"), QStringLiteral("是否恢复这%1个文件？").arg(files.size()),
              "取消还原", [ctx, files] {
                // Uses the defaults of sendWithSpinner: a failure shows its text without a reload,
                // and no changed folder is announced.
                ctx->sendWithSpinner([files](IToolbarRequests &r, ToolbarDone done) {
                  r.restoreRecycleFiles(files, std::move(done));
                });
              });
}

void ToolbarManager::showClearAlert() {
  const std::shared_ptr<Context> ctx = m_context;
  confirmThen(QStringLiteral("提示"), QStringLiteral("是否确定清空回收站"), "取消清空", [ctx] {
    ctx->sendWithSpinner([](IToolbarRequests &r, ToolbarDone done) { r.cleanRecycle(std::move(done)); });
  });
}

// Only the first group is named and deleted, whatever else the list holds; an empty list or a null
// first entry shows no sheet.
void ToolbarManager::showDeleteGroupSpaceAlert(const FileRecords &groups) {
  if (groups.isEmpty() || !groups.first()) return;
  const std::shared_ptr<Context> ctx = m_context;
  // The id is copied into the callback below, so the request uses the group named in the question
  // even if the record changes while the sheet is open.
  const FileAttributeInfoPtr first = groups.first();
  confirmThen(QStringLiteral("删除项目"),
              QStringLiteral("确认删除“%1”吗").arg(first->fileName.value_or(QString())), "取消删除",
              [ctx, gid = first->fid] {
                ctx->sendWithSpinner([gid](IToolbarRequests &r, ToolbarDone done) {
                  r.deleteGroupSpace(gid, std::move(done));
                });
              });
}

// The sheet shows just the last part of the path, while the request gets the whole path.
void ToolbarManager::showUMountUSBDiskAlertWithPath(const QString &fullPath) {
  const std::shared_ptr<Context> ctx = m_context;
  confirmThen(QStringLiteral("提示"),
              QStringLiteral("确认卸载外部存储“%1”吗？").arg(FileUtils::lastPathComponent(fullPath)),
              "取消弹出外部存储", [ctx, fullPath] {
                ctx->sendWithSpinner([fullPath](IToolbarRequests &r, ToolbarDone done) {
                  r.umountUsb(fullPath, std::move(done));
                });
              });
}

// Removal needs the entry's sid, but the caller has only a path. After the confirmation the
// current list is fetched, the entry with the same fullName is looked up and its sid is sent, so
// there are two requests in a row.
void ToolbarManager::showRemoveFastFile(const QString &fullPath) {
  const std::shared_ptr<Context> ctx = m_context;
  confirmThen(QStringLiteral("提示"),
              QStringLiteral("确定移除快捷文件夹“%1”？").arg(FileUtils::lastPathComponent(fullPath)), nullptr,
              [ctx, fullPath] {
                if (!ctx->services.requests) return;
                if (QObject *v = ctx->view(); v && ctx->services.toasts) ctx->services.toasts->showSpinner(v);
                const Context self = *ctx;
                ctx->services.requests->fastFolders([self, fullPath](std::optional<FileRecords> list,
                                                                     const QString &message) {
                  // The spinner covers the list request only; this step runs after it is hidden
                  // and sends the removal without a new one.
                  const auto next = [self, fullPath, list, message] {
                    // No list means that the first request failed, which differs from an empty
                    // list: that one passes the loop and counts as already removed.
                    if (!list) {
                      self.toast(message);
                      return;
                    }
                    for (const FileAttributeInfoPtr &entry : *list) {
                      if (!entry || entry->fullName != fullPath) continue;
                      // The reply's own text is ignored here in favour of the two fixed texts, and
                      // only a success reloads.
                      self.services.requests->removeFastFolder(entry->sid, [self](bool ok, const QString &) {
                        self.toast(ok ? kRemoved : kRemoveFailed);
                        if (ok) self.refresh();
                      });
                      // Stops at the first match; going on would reach the "already removed" toast
                      // below while the removal is still under way.
                      return;
                    }
                    // The device no longer lists it: nothing left to remove.
                    self.toast(kRemoved);
                    self.refresh();
                  };
                  if (self.services.toasts)
                    self.services.toasts->hide(next);
                  else
                    next();
                });
              });
}

// ---- Move, copy, attributes -----------------------------------------------------

void ToolbarManager::doMove(const FileRecords &files, const QString &toDir) {
  // The target folder is passed as the changed folder, so a successful move announces it before
  // the reload. A failure only shows its text.
  m_context->sendWithSpinner(
      [files, toDir](IToolbarRequests &r, ToolbarDone done) { r.moveFiles(files, toDir, std::move(done)); },
      false, toDir);
}

void ToolbarManager::doCopy(const FileRecords &files, const QString &toDir) {
  if (!m_context->services.requests) return;
  const Context self = *m_context;
  // Reports straight from the completion, as there is no spinner to hide first; otherwise the
  // outcome is handled as for a move.
  m_context->services.requests->copyFiles(files, toDir, [self, toDir](bool ok, const QString &message) {
    self.report(ok, message, false, toDir);
  });
}

// A file's record already holds what its panel shows, so the panel opens at once. For "dir" the
// size and counts are requested first and the panel opens from the reply.
void ToolbarManager::showAttributeAlert(const FileAttributeInfoPtr &file) {
  const Context self = *m_context;
  if (!file || !self.services.panels) return;
  if (file->fileType != QStringLiteral("dir")) {
    self.services.panels->showFileAttributes(self.view(), file);
    return;
  }
  if (!self.services.requests) return;
  self.services.requests->folderAttributes(file, [self, file](std::optional<QJsonObject> data) {
    // A failed request still shows the panel, with zero size and counts.
    const QJsonObject d = data.value_or(QJsonObject());
    // A new record is filled because the caller's one is shared and would otherwise change under
    // its other holders.
    auto info = std::make_shared<FileAttributeInfo>();
    info->fileLength = JsonNumber::toInteger<qint64>(d.value(QStringLiteral("size"))).value_or(0);
    // The size may come as a number or as text. Text such as "1024" is parsed here and replaces
    // the value set above; text that is not a number gives 0.
    if (d.value(QStringLiteral("size")).isString())
      info->fileLength = d.value(QStringLiteral("size")).toString().toLongLong();
    info->dirNum = d.value(QStringLiteral("dirs")).toInteger();
    info->fileNum = d.value(QStringLiteral("files")).toInteger();
    info->fileName = file->fileName;
    info->fullName = file->fullName;
    info->updateTime = file->updateTime;
    self.services.panels->showFolderAttributes(self.view(), info);
  });
}

// ---- Input sheets ----------------------------------------------------------------

void ToolbarManager::inputName(NameDialog dialog, const QString &title, const QString &message,
                               const std::optional<QString> &initial, QObject *anchor,
                               const QString &currentName,
                               std::function<void(const QString &name, ToolbarDone done)> send,
                               bool postsRefreshFileList, const QString &changedFolder) {
  // Shared path of the input sheets: read the text, let NameRule judge it, send it, then act on
  // the reply. The sheet is dismissed here only after a successful reply, so after a refusal or a
  // failed request the user can correct the name.
  const Context self = *m_context;
  if (!self.services.dialogs) return;
  const InputRequest request{title, message, initial, NameRule::kPlaceholder, false};
  self.services.dialogs->input(
      anchor, request,
      [self, dialog, currentName, send, postsRefreshFileList, changedFolder](InputSheet &sheet) {
        const QString typed = sheet.textValue();
        // The sheet may end (and be deleted) before a reply arrives; it is
        // addressed only while it lives.
        const QPointer<QObject> sheetObject = dynamic_cast<QObject *>(&sheet);
        // InputSheet's own type cannot be watched by a QPointer, so the plain pointer is kept for
        // the dismiss call and is used only while sheetObject is not null. A sheet that is not a
        // QObject leaves sheetObject null and gets neither toasts nor the dismissal.
        InputSheet *const sheetPtr = &sheet;
        // Wrapped as a function because it runs either at once or after the extension question. It
        // sends the text as read above, not what the field holds later.
        const auto sendNow = [self, typed, send, sheetObject, sheetPtr, postsRefreshFileList, changedFolder] {
          send(typed, [self, sheetObject, sheetPtr, postsRefreshFileList, changedFolder](
                          bool ok, const QString &reply) {
            if (!ok) {
              // Shown on the sheet rather than on the delegate's view, and dropped if the sheet
              // has already ended.
              self.toastOn(sheetObject, reply);
              return;
            }
            if (sheetObject) sheetPtr->dismiss();
            // The order matters: other spaces hear of the change first, then the delegate reloads,
            // and the general list refresh comes last when asked for.
            self.changed(changedFolder);
            self.refresh();
            if (postsRefreshFileList && self.services.events) emit self.services.events->refreshFileList();
          });
        };
        const NameCheck check = NameRule::check(dialog, typed, currentName);
        switch (check.outcome) {
          case NameCheck::Outcome::Ignore:
            return;
          case NameCheck::Outcome::Refuse:
            self.toastOn(sheetObject, check.message);
            return;
          case NameCheck::Outcome::SameName:
            self.toastOn(sheetObject, check.message);
            // An unchanged name sends no request, yet the delegate still reloads.
            self.refresh();
            return;
          case NameCheck::Outcome::ConfirmExtension:
            // On the key window, which is the input sheet.
            self.services.dialogs->confirm(
                nullptr, ConfirmRequest{NameRule::kExtensionTitle, NameRule::kExtensionMessage, true},
                [sendNow](int code) {
                  // Any other answer sends nothing and leaves the input sheet open with its text.
                  if (code == IDialogs::kOk) sendNow();
                });
            return;
          case NameCheck::Outcome::Accept:
            sendNow();
            return;
        }
      });
}

// The present name serves twice: as the text the field starts with and as the name that NameRule
// compares the typed one with. The file itself is addressed by its full path, taken before the
// sheet opens.
void ToolbarManager::showRenameAlert(const FileAttributeInfoPtr &file) {
  if (!file) return;
  const QString current = file->fileName.value_or(QString());
  const QString fullName = file->fullName.value_or(QString());
  IToolbarRequests *requests = m_context->services.requests;
  inputName(
      NameDialog::Rename, QStringLiteral("文件重命名"), QStringLiteral("请输入新文件名："), current,
      m_context->view(), current,
      [requests, fullName](const QString &name, ToolbarDone done) {
        if (requests) requests->renameFile(fullName, name, std::move(done));
      },
      false);
}

// The two targets take the new folder differently. With "/a/b" and the name "c", the Baidu request
// gets the joined path "/a/b/c", while the device request gets "/a/b/" and "c" apart. Only the
// device folder is announced as changed, and both kinds post refreshFileList.
void ToolbarManager::showNewFolderAlert(const QString &folderPath, bool isBaidu) {
  if (folderPath.isEmpty()) return;
  IToolbarRequests *requests = m_context->services.requests;
  QString folder = folderPath;
  // Added only when absent, so the join below yields exactly one slash before the name.
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  // On the key window at this moment (a folder picker's sheet, when it asks).
  inputName(
      NameDialog::NewFolder, QStringLiteral("新建文件夹"), QStringLiteral("请输入文件夹名："), std::nullopt,
      nullptr, {},
      [requests, folder, isBaidu](const QString &name, ToolbarDone done) {
        if (!requests) return;
        if (isBaidu)
          requests->newBaiduFolder(folder + name, std::move(done));
        else
          requests->newFolder(folder, name, std::move(done));
      },
      true, isBaidu ? QString() : folder);
}

void ToolbarManager::showNewGroupSpaceAlert() {
  IToolbarRequests *requests = m_context->services.requests;
  inputName(
      NameDialog::NewGroupSpace, QStringLiteral("新建"), QStringLiteral("请输入群组空间名："), std::nullopt,
      m_context->view(), {},
      [requests](const QString &name, ToolbarDone done) {
        // The name goes out as typed, unlike in the group rename below, which trims it first.
        if (requests) requests->addGroupSpace(name, std::move(done));
      },
      false);
}

// The group is addressed by its fid, so the request does not depend on the old name.
void ToolbarManager::showRenameGroupSpaceAlert(const FileAttributeInfoPtr &group) {
  if (!group) return;
  const QString current = group->fileName.value_or(QString());
  IToolbarRequests *requests = m_context->services.requests;
  inputName(
      NameDialog::RenameGroupSpace, QStringLiteral("重命名"), QStringLiteral("请输入新群组空间名："), current,
      m_context->view(), current,
      [requests, gid = group->fid](const QString &name, ToolbarDone done) {
        // Trimming happens only on sending; NameRule::check has seen the text with its outer
        // spaces and tabs.
        if (requests) requests->renameGroupSpace(gid, NameRule::trimSpacesAndTabs(name), std::move(done));
      },
      false);
}

// ---- Number texts ------------------------------------------------------------------

bool ToolbarManager::isPureInt(const QString &text) {
  // Outer white space and one sign are allowed: " -12 " passes, while "", "1 2" and "1.5" do not.
  // The size of the number is not checked, so a match may still overflow an integer type.
  static const QRegularExpression re(QStringLiteral("^\\s*[+-]?\\d+\\s*$"));
  return re.match(text).hasMatch();
}

bool ToolbarManager::isPureFloat(const QString &text) {
  // Needs a digit before or after the point: "1.", ".5" and "2e-3" pass, "." and "e5" do not.
  // Whole numbers pass too, so test isPureInt first to tell the two apart.
  static const QRegularExpression re(QStringLiteral("^\\s*[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?\\s*$"));
  return re.match(text).hasMatch();
}
