/*
 * Forwards the folder picker's listing requests to the device managers and answers its questions
 * about the user from the session. The listing methods share one shape: a missing manager
 * completes at once, otherwise the manager's reply is passed on with an absent text turned into an
 * empty one. The session getters keep no copy of the user record, so each call sees what the
 * session holds at that moment.
 */
#include "ui/model/spaceview/NetworkDirectoryBrowserServices.h"

#include "common/DRVGlobalInfo.h"
#include "network/Manager/files/NetworkFileManager.h"
#include "network/Manager/system/FilePermissionRefresh.h"
#include "network/Manager/system/NetworkSystemManager.h"
#include "ui/model/session/SessionPorts.h"

namespace {

// The whole folder in one page.
constexpr qint64 kAllRows = 1000000;

}  // namespace

void NetworkPickerListings::folders(const QString &path, SpaceRecordsCompletion done) {
  // This completion runs before folders() returns, so a caller must have its state ready before
  // calling.
  if (!m_files) return done(std::nullopt, QString());
  m_files->doFetcherDirectoryListWithPath(
      path, [done = std::move(done)](std::optional<FileRecords> records, std::optional<QString> text) {
        done(std::move(records), text.value_or(QString()));
      });
}

void NetworkPickerListings::entries(const QString &path, SpaceRecordsCompletion done) {
  if (!m_files) return done(std::nullopt, QString());
  // The path travels as a list of one, and no further page is requested afterwards.
  m_files->doFetcherFileListWithPathArray(
      QStringList{path}, 0, kAllRows,
      [done = std::move(done)](std::optional<FilePage> page, std::optional<QString> text) {
        // The page must be tested before its files are moved out; a failure still carries the
        // manager's text.
        if (!page) return done(std::nullopt, text.value_or(QString()));
        done(std::move(page->files), text.value_or(QString()));
      });
}

void NetworkPickerListings::groupSpaces(SpaceDataCompletion done) {
  if (!m_system) return done(std::nullopt, QString());
  m_system->getGroupSpaceMethod(
      QStringLiteral("group_space"),
      [done = std::move(done)](std::optional<QJsonValue> data, std::optional<QString> text) {
        done(std::move(data), text.value_or(QString()));
      });
}

namespace {

// Reads one right through a pointer to a UserInfo getter, so the three permission methods share
// the same handling of a missing session or user: both give -1, which stays distinct from a right
// of 0.
qint64 rightOf(const ISessionFacts *facts, qint64 (UserInfo::*right)() const) {
  const auto record = facts ? facts->user() : std::nullopt;
  return record ? ((*record).*right)() : -1;
}

}  // namespace

qint64 DevicePickerSession::privatePerm() const {
  return rightOf(m_facts, &UserInfo::privatePerm);
}

qint64 DevicePickerSession::publicPerm() const {
  return rightOf(m_facts, &UserInfo::publicPerm);
}

qint64 DevicePickerSession::usbPerm() const {
  return rightOf(m_facts, &UserInfo::usbPerm);
}

// No session, no signed-in user and a user without an id all read as nothing.
std::optional<QString> DevicePickerSession::uid() const {
  const auto record = m_facts ? m_facts->user() : std::nullopt;
  return record ? record->uid() : std::nullopt;
}

bool DevicePickerSession::hasGroupSpaces() const {
  return m_facts && m_facts->hasFeature(kGroupSpaceFeature);
}

bool DevicePickerSession::isP7Family() const {
  return m_facts && DRVGlobalInfo::isP7Model(m_facts->model());
}

// The reply is ignored here; the permission getters read the session again on their next call.
void DevicePickerSession::refreshPermissions() {
  FilePermissionRefresh::doRefreshFPermWithCompletion([](qint64, qint64, qint64, std::optional<QString>) {});
}
