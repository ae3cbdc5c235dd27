/*
 * Drives the share window as a small state machine whose mode decides what the main button does.
 * Making a link runs through the app gate, the local limits, a request for file details and then a
 * create request to the device or the account server; showLink() ends that chain and moves to
 * Result. The busy flag is held from the details request until the chain succeeds or fails.
 * Sharing with users takes the ticked tiles filled by the last appear() and closes the window
 * after a delay. Callbacks hold a QPointer to the model and do nothing once it is gone.
 */
#include "ui/model/share/SettingShareFilesViewModel.h"

#include "common/LogHelpers.h"
#include "ui/model/share/ShareRecords.h"
#include "utils/FileUtils.h"

#include <QDateTime>
#include <QJsonArray>
#include <QPointer>

namespace {

const QString kOneFileOnly = QStringLiteral("一次只能分享一个小于20G的文件或文件夹");
const QString kOwnSpace = QStringLiteral("我的空间");

// Every file lies in the user's own space (its display path says so).
bool allInOwnSpace(const FileRecords &files) {
  // Without this test an empty selection would pass the loop and count as lying in the user's
  // space.
  if (files.isEmpty()) return false;
  for (const FileAttributeInfoPtr &file : files) {
    if (!file || !file->fullName) return false;
    // The test is made on the text FileUtils returns for the path, not on fullName itself. One
    // file that fails it withdraws the users option for the whole selection.
    if (!FileUtils::getTextWith(*file->fullName, false).startsWith(kOwnSpace)) return false;
  }
  return true;
}

}  // namespace

SettingShareFilesViewModel::SettingShareFilesViewModel(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services)) {
  // One scheduler serves every model created without its own and lives until the program ends.
  // Filling the pointer here lets shareToUsers() use it without a null test; the other services
  // may stay null and are tested where they are used.
  static QtScheduler qtScheduler;
  if (!m_services.scheduler) m_services.scheduler = &qtScheduler;
}

void SettingShareFilesViewModel::setFiles(const FileRecords &files) {
  // Drops the previous selection's link and password so they can't be shown for the new files. The
  // chosen validity and the member tiles are kept; the tiles change only when appear() gets an
  // answer.
  m_files = files;
  m_usersOffered = allInOwnSpace(files);
  m_mode = ShareMode::Link;
  m_link.clear();
  m_password.clear();
  m_linkBusy = false;
  emit changed();
}

qint64 SettingShareFilesViewModel::now() const {
  return m_services.now ? m_services.now() : QDateTime::currentSecsSinceEpoch();
}

bool SettingShareFilesViewModel::deviceKeepsLinks() const {
  // Without session facts the device counts as not keeping links, and the account server is used.
  return m_services.facts && m_services.facts->hasFeature(kDeviceLinksFeature);
}

QString SettingShareFilesViewModel::center() const {
  return m_services.facts ? m_services.facts->centerAddress() : QString();
}

QStringList SettingShareFilesViewModel::paths() const {
  QStringList list;
  // A missing path becomes an empty entry instead of being skipped, so the list has one entry per
  // file, in selection order.
  for (const FileAttributeInfoPtr &file : m_files) list.append(file->fullName.value_or(QString()));
  return list;
}

// ---- Mode ----------------------------------------------------------------------------------

void SettingShareFilesViewModel::chooseSegment(int tag) {
  if (tag == kLinkTag) {
    // Accepted from Result too, where it leads back to making a link, while the users button is
    // refused there. An unknown or refused tag returns without emitting changed().
    m_mode = ShareMode::Link;
  } else if (tag == kUsersTag && m_usersOffered && m_mode != ShareMode::Result) {
    m_mode = ShareMode::Users;
  } else {
    return;
  }
  emit changed();
}

void SettingShareFilesViewModel::setValidity(ShareValidity validity) {
  m_validity = validity;
  emit changed();
}

QString SettingShareFilesViewModel::title() const {
  return ShareRecords::linkTitle(m_files);
}

QString SettingShareFilesViewModel::mainButtonTitle() const {
  switch (m_mode) {
    case ShareMode::Link:
      return QStringLiteral("创建链接");
    case ShareMode::Users:
      return QStringLiteral("分享");
    case ShareMode::Result:
      // Result leaves the switch for the text below it. With no default branch, the compiler can
      // warn when a new mode is not handled.
      break;
  }
  return QStringLiteral("复制链接密码");
}

QString SettingShareFilesViewModel::secondaryButtonTitle() const {
  return m_mode == ShareMode::Result ? QStringLiteral("关闭") : QStringLiteral("取消");
}

int SettingShareFilesViewModel::bodyHeight() const {
  switch (m_mode) {
    case ShareMode::Link:
      return 30;
    case ShareMode::Users:
      return 200;
    case ShareMode::Result:
      break;
  }
  return 150;
}

QString SettingShareFilesViewModel::codeText() const {
  return hasLink() ? QStringLiteral("提取码：") + m_password : QString();
}

// ---- Members -------------------------------------------------------------------------------

void SettingShareFilesViewModel::appear() {
  if (!m_services.users) return;
  // Each request remembers its own number. If the window is shown twice, the requests carry 1 and
  // 2; an answer to 1 arriving last finds the counter at 2 and is dropped, whether it succeeded or
  // failed.
  const quint64 round = ++m_memberRound;
  QPointer<SettingShareFilesViewModel> guard(this);
  m_services.users->deviceUsers([guard, round](std::optional<QList<Users>> users, const QString &text) {
    // A newer request's answer replaces the tiles; an older one is late.
    if (guard && round == guard->m_memberRound) guard->showMembers(users, text);
  });
}

void SettingShareFilesViewModel::showMembers(const std::optional<QList<Users>> &users, const QString &text) {
  Q_UNUSED(text);
  // A failed request leaves the earlier tiles and their ticks in place and shows a fixed message
  // instead of the server's text.
  if (!users) {
    emit toastRequested(QStringLiteral("请求邀请的用户失败"));
    return;
  }
  const std::optional<UserInfo> me = m_services.facts ? m_services.facts->user() : std::nullopt;
  const std::optional<QString> myUid = me ? me->uid() : std::nullopt;
  m_members.clear();
  for (const Users &user : *users) {
    if (ShareRecords::sameUid(user.uid, myUid)) continue;
    Member member;
    member.user = user;
    member.name = ShareRecords::memberName(user);
    member.avatar = ShareRecords::avatarAddress(user.avatar, center());
    // Taken before the append, so the first tile gets 100 and the second 101. The signed-in user
    // is skipped earlier and uses up no tag, which keeps tag minus 100 equal to the index in
    // m_members.
    member.tag = kFirstMemberTag + static_cast<int>(m_members.size());
    m_members.append(member);
  }
  emit membersChanged();
}

void SettingShareFilesViewModel::setMemberTicked(int index, bool ticked) {
  if (index < 0 || index >= m_members.size()) return;
  m_members[index].ticked = ticked;
  emit membersChanged();
}

void SettingShareFilesViewModel::toggleMember(int index) {
  // Needed although setMemberTicked() checks as well, because the current tick is read from the
  // list before that call is entered.
  if (index < 0 || index >= m_members.size()) return;
  setMemberTicked(index, !m_members[index].ticked);
}

int SettingShareFilesViewModel::tileAreaHeight() const {
  return ShareRecords::tileAreaHeight(static_cast<int>(m_members.size()));
}

// ---- The main button -----------------------------------------------------------------------

void SettingShareFilesViewModel::tapShareBtn() {
  switch (m_mode) {
    case ShareMode::Link:
      createShareLink();
      break;
    case ShareMode::Users:
      shareToUsers();
      break;
    case ShareMode::Result:
      copyShareLink();
      break;
  }
}

void SettingShareFilesViewModel::closeBtnClicked() {
  emit closeRequested();
}

void SettingShareFilesViewModel::createShareLink() {
  if (m_files.isEmpty()) {
    emit toastRequested(QStringLiteral("未选择分享的文件"));
    return;
  }
  // Tested before the gate, so a tap during a running request does not start another app check.
  if (m_linkBusy) return;
  QPointer<SettingShareFilesViewModel> guard(this);
  // The gate may call this later or drop it, so it holds the guard and the busy flag is not yet
  // set.
  const auto proceed = [guard] {
    if (guard) guard->checkAndCreateShareLink();
  };
  if (m_services.appGate)
    m_services.appGate->check(kAppCode, proceed);
  else
    proceed();
}

void SettingShareFilesViewModel::checkAndCreateShareLink() {
  // The limits are tested after the gate, on the files selected at that moment. Once this passes,
  // the size loop sees one file at most: 21474836480 bytes go through, 21474836481 are refused.
  if (m_files.size() >= 2) {
    emit toastRequested(kOneFileOnly);
    return;
  }
  for (const FileAttributeInfoPtr &file : m_files) {
    if (file->fileLength > kMaxLinkBytes) {
      emit toastRequested(kOneFileOnly);
      return;
    }
  }
  // The flag is tested again because time may have passed in the gate: if two taps both get
  // through, the first sets it and the second stops here.
  if (!m_services.share || m_linkBusy) return;
  // Set before the request, since a completion may run inside the call. Setting it afterwards
  // would leave it on with no request out, and later taps would be dropped.
  m_linkBusy = true;
  QPointer<SettingShareFilesViewModel> guard(this);
  m_services.share->fileDetailsByPath(paths(),
                                      [guard](std::optional<QJsonValue> details, const QString &text) {
                                        if (!guard) return;
                                        if (!details) {
                                          guard->m_linkBusy = false;
                                          emit guard->toastRequested(text);
                                          return;
                                        }
                                        // The busy flag stays set here; requestShareLink() takes
                                        // it over, and each of its outcomes clears it.
                                        guard->requestShareLink(*details);
                                      });
}

void SettingShareFilesViewModel::requestShareLink(const QJsonValue &details) {
  // The enum's value is the number of days, so SevenDays gives 7 * 86400 = 604800 seconds.
  // Changing the enum values would change how long links last.
  const qint64 duration = static_cast<qint64>(m_validity) * 86400;
  QPointer<SettingShareFilesViewModel> guard(this);
  // The device gets the paths themselves and the details go unused; only the account-server route
  // below builds its file list from them.
  if (deviceKeepsLinks()) {
    const QJsonObject params{{QStringLiteral("type"), QStringLiteral("1")},
                             {QStringLiteral("duration"), duration},
                             {QStringLiteral("path"), QJsonArray::fromStringList(paths())},
                             {QStringLiteral("title"), title()}};
    m_services.share->deviceLinks(
        QStringLiteral("create"), params, [guard](std::optional<QJsonValue> reply, const QString &text) {
          if (!guard) return;
          guard->showLink(reply ? ShareRecords::deviceLinkText(*reply) : std::nullopt, reply, text);
        });
    return;
  }
  const std::optional<QString> files = ShareRecords::linkFileList(m_files, details, now());
  if (!files) {
    // No request goes out on this path, so no completion would clear the flag.
    m_linkBusy = false;
    emit toastRequested(QStringLiteral("合成json失败"));
    return;
  }
  // Copied now so that the link text is built with the address in force when the link was
  // requested, even if the session changes before the reply.
  const QString prefixCenter = center();
  m_services.share->accountCreateLink(
      title(), duration, *files, [guard, prefixCenter](std::optional<QJsonValue> reply, const QString &text) {
        if (!guard) return;
        guard->showLink(reply ? ShareRecords::accountLinkText(prefixCenter, *reply) : std::nullopt, reply,
                        text);
      });
}

void SettingShareFilesViewModel::showLink(std::optional<QString> link, const std::optional<QJsonValue> &reply,
                                          const QString &text) {
  // Cleared ahead of every outcome, so the user can try again after either kind of failure.
  m_linkBusy = false;
  // A reply that is not an object reads as an empty one, its password as undefined, and so ends in
  // the incomplete-link message below.
  const QJsonValue password = reply ? reply->toObject().value(QStringLiteral("password")) : QJsonValue();
  if (!reply) {
    emit toastRequested(QStringLiteral("链接分享失败，") + text);
    return;
  }
  if (!link || !password.isString()) {
    // A reply without its code or password is no link: nothing to show or copy.
    emit toastRequested(QStringLiteral("链接分享失败，返回的链接不完整"));
    return;
  }
  // Link, password and mode are all set before changed(), so a window that refreshes on the signal
  // reads them as a matching set.
  m_link = *link;
  m_password = password.toString();
  m_mode = ShareMode::Result;
  if (m_services.clipboard)
    m_services.clipboard->setText(ShareRecords::windowClipboardText(m_link, m_password));
  emit changed();
}

void SettingShareFilesViewModel::copyShareLink() {
  // Only a link that exists is copied.
  if (!hasLink()) return;
  if (m_services.clipboard)
    m_services.clipboard->setText(ShareRecords::windowClipboardText(m_link, m_password));
  emit toastRequested(QStringLiteral("复制成功"));
}

void SettingShareFilesViewModel::shareToUsers() {
  if (!m_usersOffered) return;
  QStringList uids;
  for (const Member &member : m_members)
    if (member.ticked) uids.append(member.user.uid.value_or(QString()));
  if (uids.isEmpty()) {
    emit toastRequested(QStringLiteral("未选择用户！"));
    return;
  }
  const QStringList list = paths();
  // Counts files, not users: 20 paths pass and 21 are refused. The number of ticked users has no
  // limit here.
  if (list.size() > kMaxUserPaths) {
    emit toastRequested(QStringLiteral("单次最多分享一个20个文件"));
    return;
  }
  if (!m_services.share) return;
  QPointer<SettingShareFilesViewModel> guard(this);
  m_services.share->shareWithUsers(list, now(), uids, [guard](bool ok, const QString &text) {
    if (!guard) return;
    if (!ok) {
      emit guard->toastRequested(QStringLiteral("好友分享失败，") + text);
      return;
    }
    emit guard->toastRequested(QStringLiteral("好友分享成功"));
    // The delay leaves the success message visible before the window closes. The guard is tested
    // again inside because the model may be destroyed during those two seconds.
    guard->m_services.scheduler->after(kCloseDelayMs, guard, [guard] {
      if (guard) emit guard->closeRequested();
    });
  });
}
