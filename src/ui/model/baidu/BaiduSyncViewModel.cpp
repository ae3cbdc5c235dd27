/*
 * Takes the page from a binding check to a netdisk listing and sends transfers both ways.
 * Appearing, a finished binding window and a finished code exchange lead to checkBinding(), whose
 * answer lands in onBinding(). A valid one goes on to bindingValid(), which opens the gate
 * m_oauthValid that loadPage() tests; the others end in the placeholder, a sheet or a log line.
 * Replies come later, so callbacks test a QPointer before they touch the model, and binding and
 * exchange answers also compare session generations.
 */
#include "ui/model/baidu/BaiduSyncViewModel.h"

#include "common/LogHelpers.h"
#include "common/UserInfo.h"
#include "ui/model/Dialogs.h"
#include "ui/model/Toasts.h"
#include "ui/model/commands/CommandPorts.h"
#include "ui/model/session/SessionPorts.h"
#include "ui/model/spaceview/SpaceViewRules.h"

#include <QJsonDocument>

namespace {

using baidu::intValue;
using baidu::textValue;

const QString kTitle = QStringLiteral("提示");
const QString kAuthoriseAgain = QStringLiteral("百度登录失效，请重新授权登录");
const QString kRoot = QStringLiteral("/");
const QString kShownRoot = QStringLiteral("/baiduSync/");

}  // namespace

BaiduSyncViewModel::BaiduSyncViewModel(SpaceServices space, BaiduSyncServices baidu, QObject *parent)
    : PublicSpaceViewModel(std::move(space), parent), m_baidu(std::move(baidu)) {
  setCurrentPath(kRoot);
}

// Without session facts this is false, which sends checkBinding() to the account server.
bool BaiduSyncViewModel::multiUser() const {
  return facts() && facts()->hasFeature(baidu::kFeatureBaiduMultiUser);
}

// A missing session or user counts as older firmware, so push and pull then go through
// netdiskUpload() and netdiskDownload().
bool BaiduSyncViewModel::deviceRunsTasks() const {
  const auto user = facts() ? facts()->user() : std::nullopt;
  return user && user->sysVerno() >= baidu::kDeviceTasksFirmware;
}

QObject *BaiduSyncViewModel::pageAnchor() const {
  return view() ? view()->anchor() : nullptr;
}

// An empty text shows nothing, so a failure that arrives without a message stays silent.
void BaiduSyncViewModel::pageToast(const QString &text) {
  if (view() && !text.isEmpty()) view()->showToast(text);
}

void BaiduSyncViewModel::homeToast(const QString &text) {
  if (view() && !text.isEmpty()) view()->showHomeToast(text);
}

// The follow-up is handed to the toast port's hide(); without a port it runs at once, so a result
// toast placed in it is not lost.
void BaiduSyncViewModel::hideProgress(std::function<void()> then) {
  if (m_baidu.toasts)
    m_baidu.toasts->hide(std::move(then));
  else
    then();
}

// Emits on each call, changed or not, which is why bindingValid() and the code exchange test
// m_placeholder before they clear it. Showing it also stops the indicator, as no listing reply
// need follow that would end it.
void BaiduSyncViewModel::setPlaceholder(bool shown) {
  m_placeholder = shown;
  if (shown && view()) view()->stopIndicator();
  emit placeholderChanged(shown);
}

// ---- Binding ------------------------------------------------------------------------

void BaiduSyncViewModel::viewWillAppear() {
  clearSelection();
  reloadCurrentPage();
  checkBinding();
}

void BaiduSyncViewModel::checkBinding() {
  if (multiUser())
    doBaiduMultiRequest();
  else
    doBaiduRequest();
}

quint64 BaiduSyncViewModel::sessionGeneration() const {
  return facts() ? facts()->sessionGeneration() : 0;
}

// Without session facts no session counts as ended, and the answer is accepted.
bool BaiduSyncViewModel::sessionEnded(quint64 generation) const {
  if (!facts() || facts()->isCurrentSession(generation)) return false;
  printLog(QStringLiteral("a baidu answer of an ended session is dropped"));
  return true;
}

void BaiduSyncViewModel::doBaiduRequest() {
  if (!m_baidu.requests) return;
  QPointer<BaiduSyncViewModel> guard(this);
  // The generation is read in the capture list, while the request is being made. Read inside the
  // callback it would be the generation current at the reply, and a changed session would go
  // unnoticed.
  m_baidu.requests->bindingAtServer(
      [guard, generation = sessionGeneration()](const baidu::BaiduResult &result) {
        if (guard && !guard->sessionEnded(generation)) guard->onBinding(Road::Server, result, generation);
      });
}

void BaiduSyncViewModel::doBaiduMultiRequest() {
  if (!m_baidu.requests) return;
  QPointer<BaiduSyncViewModel> guard(this);
  m_baidu.requests->multiMethod(QStringLiteral("auth"), QJsonObject(),
                                [guard, generation = sessionGeneration()](const baidu::BaiduResult &result) {
                                  if (guard && !guard->sessionEnded(generation))
                                    guard->onBinding(Road::Device, result, generation);
                                });
}

// Both roads end here. The road matters at two points: what a non-zero oauth_valid offers, and
// whether the allow list is consulted.
void BaiduSyncViewModel::onBinding(Road road, const baidu::BaiduResult &result, quint64 generation) {
  if (!result.ok()) {
    // The tests run in order and the first match wins: an answer with code -48003 whose text also
    // holds "-40001" counts as not bound and does not offer the sign-out.
    if (result.code == -48003) {
      notBound();
    } else if (result.code == -48001) {
      askToAuthorise();
    } else if (result.text.contains(QLatin1String("-40001")) || result.code == -40001) {
      askToSignOut();
    } else {
      printLog(QStringLiteral("baidu binding check failed: %1").arg(result.text));
    }
    return;
  }
  const QJsonObject reply = result.object();
  const std::optional<qint64> valid = intValue(reply, "oauth_valid");
  // A missing value is kept apart from 0. Taken as 0 it would pass for a valid binding; here it
  // leaves the page as it was.
  if (!valid) {
    printLog(QStringLiteral("baidu binding reply without oauth_valid"));
    return;
  }
  if (*valid != 0) {
    if (road == Road::Server) {
      askToAuthorise();
      return;
    }
    if (!services().dialogs) return;
    // The ok button carries the unbinding and the cancel button the new sign-in, so both buttons
    // act and neither merely closes the sheet.
    ConfirmRequest sheet{kTitle, QStringLiteral("百度登录失效，请选择重新授权登录或解绑原账号再登录")};
    sheet.okTitle = QStringLiteral("解绑后登录");
    sheet.cancelTitle = QStringLiteral("重新登录");
    QPointer<BaiduSyncViewModel> guard(this);
    services().dialogs->confirm(pageAnchor(), sheet, [guard](int code) {
      if (!guard) return;
      if (code == IDialogs::kOk) {
        if (guard->m_baidu.unbindOnDevice) guard->m_baidu.unbindOnDevice();
      } else {
        if (guard->m_baidu.clearCookies) guard->m_baidu.clearCookies();
        if (guard->m_baidu.signOut) guard->m_baidu.signOut();
      }
    });
    return;
  }
  const std::optional<QString> token = textValue(reply, "access_token");
  const std::optional<QString> deviceId = textValue(reply, "device_id");
  // Both values are required before anything is written, so the record never gets a new token
  // beside the device id of an earlier binding.
  if (!token || !deviceId) {
    printLog(QStringLiteral("baidu binding reply without its token or device id"));
    return;
  }
  if (facts()) {
    // This is a local copy: the two setters reach the session record only through setUser(), which
    // is given the generation the request started with.
    if (std::optional<UserInfo> user = facts()->user()) {
      user->setBaidu_accessToken(token);
      user->setBaidu_device_id(deviceId);
      facts()->setUser(*user, generation);
    }
  }
  // An unset allowListed counts as not listed. The token and device id are already stored by now,
  // so a device that is turned back here still has them in its record.
  if (road == Road::Server && facts() && facts()->hasFeature(baidu::kFeatureBaiduApp) &&
      !(m_baidu.allowListed && m_baidu.allowListed())) {
    askToAuthorise();
    return;
  }
  bindingValid(reply);
}

void BaiduSyncViewModel::bindingValid(const QJsonObject &) {
  // Must precede loadPage(), which returns at once while the flag is false.
  m_oauthValid = true;
  if (m_placeholder) setPlaceholder(false);
  loadPage(page());
}

// The one place that closes the gate again; the sheets and the logged failures leave m_oauthValid
// at its last value.
void BaiduSyncViewModel::notBound() {
  m_oauthValid = false;
  emptyRows();
  setPlaceholder(true);
}

void BaiduSyncViewModel::askToAuthorise() {
  if (!services().dialogs) return;
  ConfirmRequest sheet{kTitle, kAuthoriseAgain};
  sheet.showCancel = false;
  QPointer<BaiduSyncViewModel> guard(this);
  // The code is ignored because the sheet has a single button. The placeholder is set before the
  // window opens, so a binding that is not finished leaves the page with its button to try again.
  services().dialogs->confirm(pageAnchor(), sheet, [guard](int) {
    if (!guard) return;
    guard->setPlaceholder(true);
    guard->doBindBaiduAccount();
  });
}

void BaiduSyncViewModel::askToSignOut() {
  if (!services().dialogs) return;
  QPointer<BaiduSyncViewModel> guard(this);
  services().dialogs->confirm(pageAnchor(), {kTitle, QStringLiteral("登录授权过期，请重新登录")},
                              [guard](int code) {
                                if (!guard || code != IDialogs::kOk) return;
                                if (guard->m_baidu.clearCookies) guard->m_baidu.clearCookies();
                                if (guard->m_baidu.signOut) guard->m_baidu.signOut();
                              });
}

void BaiduSyncViewModel::doBindBaiduAccount() {
  if (!m_baidu.bindWindow) return;
  QPointer<BaiduSyncViewModel> guard(this);
  m_baidu.bindWindow->openBinding([guard](bool bound) {
    // An unfinished binding changes nothing here. After a finished one the placeholder stays until
    // the new check reaches bindingValid().
    if (!guard || !bound) return;
    if (guard->m_baidu.allowDevice) guard->m_baidu.allowDevice();
    guard->checkBinding();
  });
}

void BaiduSyncViewModel::unbound(bool onDevice) {
  if (m_baidu.clearCookies) m_baidu.clearCookies();
  if (onDevice)
    notBound();
  else
    checkBinding();
}

// ---- Code exchange -------------------------------------------------------------------

void BaiduSyncViewModel::doRefreshBaiduTokenWithCode(const QString &code) {
  // Runs three requests in a row, each started from the callback of the one before: the code for a
  // token, the token to the account server, the token to the device. The first failure ends the
  // chain, hides the progress and toasts; just a full run checks the binding again.
  if (code.isEmpty() || !m_baidu.requests) return;
  if (m_baidu.toasts && pageAnchor())
    m_baidu.toasts->showProgress(pageAnchor(), QStringLiteral("正在重新绑定百度网盘，请等待"));
  QPointer<BaiduSyncViewModel> guard(this);
  // The exchange belongs to the session current now: once that session has
  // ended, its answers write nothing and the exchange goes no further.
  const quint64 generation = sessionGeneration();
  // Dereferences guard without a test, so callers must write "!guard || ended()" in that order. It
  // hides the progress itself, since the chain stops there without a result toast.
  const auto ended = [guard, generation] {
    if (!guard->sessionEnded(generation)) return false;
    guard->hideProgress([] {});
    return true;
  };
  // The toast waits in the follow-up of hideProgress(), and guard is tested again there because
  // the page may go while the progress is being hidden.
  const auto failed = [guard](const QString &why) {
    if (!guard) return;
    printLog(QStringLiteral("baidu rebinding failed: %1").arg(why));
    guard->hideProgress([guard] {
      if (guard) guard->pageToast(QStringLiteral("重新绑定百度网盘失败"));
    });
  };
  baidu::IBaiduRequests *requests = m_baidu.requests;
  requests->exchangeCode(
      code, m_baidu.appKey, baidu::kRedirectUri,
      [guard, ended, failed, requests, generation](const baidu::BaiduResult &result) {
        if (!guard || ended()) return;
        const QJsonObject reply = result.object();
        const std::optional<QString> token = textValue(reply, "access_token");
        // An answer that is ok but has no access_token is a failure too, as the next two requests
        // need the token.
        if (!result.ok() || !token) {
          failed(result.text);
          return;
        }
        const std::optional<qint64> expires = intValue(reply, "expires_in");
        const std::optional<QString> refresh = textValue(reply, "refresh_token");
        // Expiry and refresh token are stored together or not at all. If either is missing, or
        // expires_in is 0, the record keeps its old pair and the exchange still goes on. A failure
        // in a later step does not take the stored pair back.
        if (expires && *expires != 0 && refresh && guard->facts()) {
          if (std::optional<UserInfo> user = guard->facts()->user()) {
            user->setBaidu_expires_in(*expires);
            user->setBaidu_refreshToken(refresh);
            guard->facts()->setUser(*user, generation);
          }
        }
        requests->refreshTokenAtServer(
            *token, [guard, ended, failed, requests, token](const baidu::BaiduResult &server) {
              if (!guard || ended()) return;
              if (!server.ok()) {
                failed(server.text);
                return;
              }
              requests->registerToken(*token, [guard, ended, failed](const baidu::BaiduResult &device) {
                if (!guard || ended()) return;
                if (!device.ok()) {
                  failed(device.text);
                  return;
                }
                guard->hideProgress([] {});
                if (guard->view()) guard->view()->stopIndicator();
                if (guard->m_placeholder) guard->setPlaceholder(false);
                guard->checkBinding();
              });
            });
      });
}

// ---- Listing ----------------------------------------------------------------------

void BaiduSyncViewModel::loadPage(qint64 page) {
  // This override is virtual, so listings the base class starts through loadPage() are held back
  // as well until a binding check has succeeded.
  if (!m_oauthValid) return;
  PublicSpaceViewModel::loadPage(page);
}

void BaiduSyncViewModel::requestListing(const ListingRequest &request, SpaceListCompletion done) {
  if (!m_baidu.requests) {
    // The completion is called even though nothing was sent, so the browser gets its failed reply
    // and does not wait for one.
    done(std::nullopt, QString());
    return;
  }
  QPointer<BaiduSyncViewModel> guard(this);
  m_baidu.requests->listNetdisk(request.path, request.requestPage, request.rows,
                                [guard, request, done = std::move(done)](std::optional<FileRecords> files,
                                                                         const baidu::BaiduResult &result) {
                                  if (!guard) return;
                                  if (!files) {
                                    // Kept beside the text because the completion carries no
                                    // number; showListingFailure() reads it to tell -6 from other
                                    // failures. It must be set before done() runs.
                                    guard->m_listFailureCode = result.code;
                                    done(std::nullopt, result.text);
                                    return;
                                  }
                                  guard->m_listFailureCode.reset();
                                  SpaceListing listing;
                                  // Measured before the cut below, which could otherwise make a
                                  // full page look short and end the paging. With 200 rows asked
                                  // at recordedPage 0, 200 files give pages = 2 and 150 files give
                                  // pages = 1.
                                  const bool full = files->size() >= request.rows;
                                  if (files->size() > baidu::kMaxNetdiskRows)
                                    files->resize(baidu::kMaxNetdiskRows);
                                  // The rows keep one file number: for the netdisk it is the entry's fs_id.
                                  for (FileAttributeInfoPtr &file : *files) {
                                    if (file) file->fid = file->fs_id;
                                  }
                                  listing.files = std::move(*files);
                                  // A full page may have a next one; a short page is the last.
                                  listing.pages = request.recordedPage + (full ? 2 : 1);
                                  done(std::move(listing), result.text);
                                });
}

void BaiduSyncViewModel::showListingFailure(const QString &text) {
  // An empty optional compares unequal to -6, so without a recorded code the text is toasted.
  if (m_listFailureCode == -6) {
    QPointer<BaiduSyncViewModel> guard(this);
    const auto placeholder = [guard](int) {
      if (guard) guard->setPlaceholder(true);
    };
    ConfirmRequest alert{kTitle, kAuthoriseAgain};
    alert.showCancel = false;
    alert.okTitle = QStringLiteral("重新登录");
    // Without a dialog port, or when confirm() answers false, the callback is called directly, so
    // the placeholder appears even if no alert could be shown.
    if (!services().dialogs || !services().dialogs->confirm(pageAnchor(), alert, placeholder)) placeholder(0);
    return;
  }
  pageToast(text);
}

// ---- Browser hooks -----------------------------------------------------------------

void BaiduSyncViewModel::reloadToolBar() {
  showToolbar(SpaceViewRules::baiduFolderToolbar(!selectedRows().isEmpty()));
}

void BaiduSyncViewModel::reloadPathArrayView() {
  if (!view()) return;
  // Only the shown text changes, the history keeps the netdisk paths: "/docs" is shown as
  // "/baiduSync/docs" and "/" as "/baiduSync/". A path without a leading slash is shown as it is.
  QStringList paths;
  for (const QString &path : history().paths())
    paths << (path.startsWith(kRoot) ? kShownRoot + path.mid(1) : path);
  view()->setPathBar(paths, pathIndex());
}

bool BaiduSyncViewModel::performBaiduTag(int tag) {
  if (tag == kPushTag) {
    uploadBaidu();
    return true;
  }
  if (tag == kPullTag) {
    uploadDevice();
    return true;
  }
  return false;
}

// ---- Push and pull ------------------------------------------------------------------

void BaiduSyncViewModel::uploadBaidu() {
  if (!m_baidu.picker) return;
  QPointer<BaiduSyncViewModel> guard(this);
  // The empty last argument is where uploadDevice() passes its new-folder handler; a push offers
  // none.
  m_baidu.picker->pickFolder(pageAnchor(), FolderPickMode::PushToBaidu,
                             [guard](const FileAttributeInfoPtr &entry) {
                               if (guard && entry) guard->pushEntry(entry);
                             },
                             {});
}

void BaiduSyncViewModel::pushEntry(const FileAttributeInfoPtr &entry) {
  if (!m_baidu.requests) return;
  homeToast(QStringLiteral("正在添加推送到百度的任务"));
  QPointer<BaiduSyncViewModel> guard(this);
  auto done = [guard](const baidu::BaiduResult &result) {
    if (!guard) return;
    guard->hideProgress([guard, result] {
      if (guard) guard->homeToast(result.ok() ? QStringLiteral("推送任务添加成功") : result.text);
    });
  };
  // Read after the picker has answered, so the target is the folder open at that moment and not
  // the one open when the push began.
  const QString toDir = currentPath();
  if (deviceRunsTasks()) {
    // The device takes an array of paths, here with one element. Both roads move done away, so
    // this branch has to return before the second move.
    m_baidu.requests->addUploadTask(QJsonArray{entry->fullName.value_or(QString())}, toDir, std::move(done));
    return;
  }
  QJsonObject item;
  if (entry->fullName) item.insert(QStringLiteral("path"), *entry->fullName);
  item.insert(QStringLiteral("fileSize"), entry->fileLength);
  // The open API takes the list as JSON text. An entry "/a.txt" of 5 bytes becomes
  // [{"fileSize":5,"path":"/a.txt"}]; an entry without a full name goes without the path key.
  const QString list = QString::fromUtf8(QJsonDocument(QJsonArray{item}).toJson(QJsonDocument::Compact));
  m_baidu.requests->netdiskUpload(list, toDir, std::move(done));
}

void BaiduSyncViewModel::uploadDevice() {
  if (!m_baidu.picker) return;
  // Tested before the picker opens, so nobody picks a folder for nothing; pullInto() tests again
  // because the selection can change while the picker is open.
  if (selectedRows().isEmpty()) {
    pageToast(QStringLiteral("请先选择要上传到设备的文件"));
    return;
  }
  QPointer<BaiduSyncViewModel> guard(this);
  m_baidu.picker->pickFolder(
      pageAnchor(), FolderPickMode::Upload,
      [guard](const FileAttributeInfoPtr &folder) {
        if (guard && folder) guard->pullInto(folder);
      },
      [guard](const FileAttributeInfoPtr &folder) {
        if (guard && folder && guard->m_baidu.newDeviceFolder)
          guard->m_baidu.newDeviceFolder(folder->fullName.value_or(QString()));
      });
}

void BaiduSyncViewModel::pullInto(const FileAttributeInfoPtr &folder) {
  if (!m_baidu.requests) return;
  // The files are read now, not when the picker opened, so the pull takes the selection as it
  // stands when the folder is picked.
  const FileRecords files = selectedFiles();
  if (files.isEmpty()) {
    pageToast(QStringLiteral("请先选择要上传到设备的文件"));
    return;
  }
  printLog(QStringLiteral("uploadToQuenmar"));
  if (m_baidu.toasts && pageAnchor())
    m_baidu.toasts->showProgress(pageAnchor(), QStringLiteral("正在添加上传到Marvek家庭存储存储的任务"));
  QPointer<BaiduSyncViewModel> guard(this);
  auto done = [guard](const baidu::BaiduResult &result) {
    if (!guard) return;
    guard->hideProgress([guard, result] {
      if (guard) guard->pageToast(result.ok() ? QStringLiteral("添加上传任务成功") : result.text);
    });
  };
  const QString toDir = folder->fullName.value_or(QString());
  if (deviceRunsTasks()) {
    QJsonArray entries;
    for (const FileAttributeInfoPtr &file : files) {
      QJsonObject item;
      // For rows listed by requestListing() fid holds the netdisk's fs_id. It goes as a decimal
      // string here but as a number in the id list of the older road.
      item.insert(QStringLiteral("id"), QString::number(file->fid));
      if (file->fullName) item.insert(QStringLiteral("path"), *file->fullName);
      item.insert(QStringLiteral("size"), file->fileLength);
      item.insert(QStringLiteral("type"), file->fileType == QStringLiteral("dir") ? 1 : 0);
      entries.append(item);
    }
    m_baidu.requests->addDownloadTask(entries, toDir, std::move(done));
    return;
  }
  // The older road sends ids alone: files 11 and 12 become the text "[11,12]". The device id is
  // the one onBinding() stored, or an empty string without a user.
  QJsonArray ids;
  for (const FileAttributeInfoPtr &file : files) ids.append(file->fid);
  const QString fsIds = QString::fromUtf8(QJsonDocument(ids).toJson(QJsonDocument::Compact));
  const auto user = facts() ? facts()->user() : std::nullopt;
  const QString deviceId = user ? user->baidu_device_id().value_or(QString()) : QString();
  m_baidu.requests->netdiskDownload(deviceId, fsIds, toDir, std::move(done));
}
