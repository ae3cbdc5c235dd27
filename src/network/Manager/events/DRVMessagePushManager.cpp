/*
 * Reads the device's server-sent events on a thread owned by each handler and turns them into
 * sheets, a reboot request and listener calls. Bytes pass from the network reply through
 * streamData to didReceiveData, and handleEvent then acts on each decoded event before handing it
 * on. A reply that finishes by itself leads through scheduleReopen to reopen and a new request,
 * while closeStream marks an end as wanted so that nothing follows it. One mutex guards what all
 * handlers share, another each handler's own members; neither is held while waiting for a stream
 * thread, because that thread takes both.
 */
#include "network/Manager/events/DRVMessagePushManager.h"

#include "common/DRVGlobalInfo.h"
#include "common/LogHelpers.h"
#include "common/SessionGeneration.h"
#include "network/Manager/call/DeviceJson.h"
#include "network/Manager/call/DevicePaths.h"
#include "network/Manager/connection/DRVNetworkManager.h"
#include "network/Manager/events/EventStreamParser.h"
#include "network/Manager/system/NetworkSystemManager.h"
#include "network/services/NotifySheetService.h"
#include "network/services/WindowRegistry.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>

#include <utility>

namespace {

// Looked up by action, so the order of the rows does not matter, but an action must keep to one
// row: handleEvent shows a sheet for every row that matches.
constexpr DRVMessagePushManager::Sheet kSheets[] = {
    {DRVMessagePushManager::Action::UnboundSheet, "设备已被解绑，是否退出到设备列表界面？", true},
    {DRVMessagePushManager::Action::AdminChangedSheet, "当前设备管理员已发生变更，请重新进入", true},
    {DRVMessagePushManager::Action::UserDeletedSheet, "用户已被删除，App将退回到设备列表界面！", true},
    {DRVMessagePushManager::Action::SleepSheet, "设备已休眠", false},
    {DRVMessagePushManager::Action::OfflineSheet, "设备已离线，将退回到设备列表界面！", false},
};

// Qt reads the stream ahead of the parser at most this much: a device that
// sends faster than its events are handled waits on its socket instead of
// filling memory.
constexpr qint64 kStreamReadBufferBytes = 256 * 1024;

std::mutex g_mutex;  // guards g_current, g_services and g_reopenTimer
DRVMessagePushManager::Ptr g_current;
DRVMessagePushManager::Services g_services;
DRVMessagePushManager::ReopenTimer g_reopenTimer;
// Both flags are atomics outside g_mutex because stream threads and callers read them without a
// lock. The first starts true, as no stream session exists before the first subscription.
std::atomic<bool> g_pushSessionEnded{true};
std::atomic<bool> g_upgradeRebootAllowed{true};

// Hands out a copy, so the sheet, window and reboot services are called after g_mutex is released
// and may themselves come back into this class.
DRVMessagePushManager::Services services() {
  std::lock_guard g(g_mutex);
  return g_services;
}

// Runs fn later on the main thread (as work dispatched to the main queue).
void postToMain(std::function<void()> fn) {
  // Without an application object the work is dropped. The queued connection defers fn even when
  // the caller is already on the main thread.
  if (QCoreApplication *app = QCoreApplication::instance())
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

// Whether the current user is the one an event names. An absent value on
// either side never matches.
bool isCurrentUser(const std::optional<QString> &uid, const QJsonValue &named) {
  const auto text = DeviceJson::textValue(named);
  return uid && text && *uid == *text;
}

QString threadName() {
  QThread *t = QThread::currentThread();
  return t->objectName().isEmpty() ? QStringLiteral("thread %1").arg(quintptr(t), 0, 16) : t->objectName();
}

}  // namespace

// State of one handler's stream, without a lock of its own: it is touched on the stream thread,
// and cancelTask brings its cleanup there as well.
struct DRVMessagePushManager::Stream {
  EventStreamParser parser;
  QNetworkAccessManager *nam = nullptr;  // child of m_context
  QNetworkReply *reply = nullptr;
  bool closing = false;      // the client itself ends the stream: no reopening
  int endedInARow = 0;       // ends since the event stream last brought data
  // Only differences count: streamData compares the value before and after a chunk to learn
  // whether that chunk completed an event.
  qint64 decodedEvents = 0;  // events decoded from the stream's bytes
  quint64 reopenTicket = 0;  // only the latest scheduled reopening runs
};

const QString DRVMessagePushManager::kSheetTitle = QStringLiteral("提示");
const QString DRVMessagePushManager::kRebootSheetMessage =
    QStringLiteral("固件升级成功，设备正在重启中，请您耐心等待。");

std::span<const DRVMessagePushManager::Sheet> DRVMessagePushManager::sheets() {
  return kSheets;
}

DRVMessagePushManager::DRVMessagePushManager() : m_stream(std::make_unique<Stream>()) {}

// Queued calls on the stream thread hold a raw pointer to this handler, so the thread has to be
// stopped before m_stream is freed.
DRVMessagePushManager::~DRVMessagePushManager() {
  cancelTask();
}

// ---- Class-level state ------------------------------------------------------

DRVMessagePushManager::Ptr DRVMessagePushManager::createMessagePushHandler() {
  Ptr previous;
  {
    // The lock covers just the copy of the pointer. cancelTask waits for the stream thread, which
    // may need g_mutex in getMessagePushHandler or services, so holding it across the cancel could
    // deadlock.
    std::lock_guard g(g_mutex);
    previous = g_current;
  }
  // Cancelled whatever the flag says: a stream still opening is gone too.
  if (previous) previous->cancelTask();
  // cancelTask returns early for a handler that has no thread and then leaves the flag alone, so
  // it is set here in either case.
  g_pushSessionEnded = true;
  auto handler = std::make_shared<DRVMessagePushManager>();
  // The listener stays with the device's events across a new session.
  if (previous) {
    std::lock_guard g(previous->m_mutex);
    handler->m_delegate = previous->m_delegate;
  }
  {
    // The handler becomes current before it subscribes: scheduleReopen ignores any handler that is
    // not current, so a stream ending very early would otherwise stay closed.
    std::lock_guard g(g_mutex);
    g_current = handler;
  }
  handler->doMessagePushSubscribe();
  return handler;
}

DRVMessagePushManager::Ptr DRVMessagePushManager::getMessagePushHandler() {
  std::lock_guard g(g_mutex);
  return g_current;
}

void DRVMessagePushManager::cancelCurrentTask() {
  if (const Ptr current = getMessagePushHandler()) current->cancelTask();
}

bool DRVMessagePushManager::isPushSessionEnded() {
  return g_pushSessionEnded;
}
bool DRVMessagePushManager::isUpgradeRebootAllowed() {
  return g_upgradeRebootAllowed;
}

void DRVMessagePushManager::setServices(Services s) {
  std::lock_guard g(g_mutex);
  g_services = std::move(s);
}

void DRVMessagePushManager::setReopenTimer(ReopenTimer timer) {
  std::lock_guard g(g_mutex);
  g_reopenTimer = std::move(timer);
}

// Doubles from 2 s for each further end: counts 1 to 5 give 2, 4, 8, 16 and 32 s, and count 6
// reaches 64, cut to 60. The loop stops once the limit is reached, so a large count cannot
// overflow.
qint64 DRVMessagePushManager::reopenDelay(int endedInARow) {
  qint64 delay = kFirstReopenDelay;
  for (int i = 1; i < endedInARow && delay < kMaxReopenDelay; ++i) delay *= 2;
  return std::min(delay, kMaxReopenDelay);
}

// The installed services and the reopen timer are left in place. As in createMessagePushHandler,
// the cancel runs after g_mutex is released.
void DRVMessagePushManager::resetForTesting() {
  Ptr previous;
  {
    std::lock_guard g(g_mutex);
    previous = std::move(g_current);
    g_current.reset();
  }
  if (previous) previous->cancelTask();
  g_pushSessionEnded = true;
  g_upgradeRebootAllowed = true;
}

// ---- The stream -------------------------------------------------------------

void DRVMessagePushManager::doMessagePushSubscribe() {
  std::lock_guard g(m_mutex);
  m_fileInfos.clear();
  m_generation = SessionGeneration::current();
  // A second subscription reuses the running thread; after cancelTask both pointers are null and a
  // new pair is made.
  if (!m_thread) {
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("messagepush"));
    m_context = new QObject;
    m_context->moveToThread(m_thread);
    // Deferred deletions are still carried out in a thread whose event loop has ended, so the
    // context, and the network objects parented to it, are destroyed on the thread they belong to.
    QObject::connect(m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    QObject::connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    m_thread->start();
  }
  // `this` outlives the queued call: cancelTask (and so the destructor) waits
  // for the stream thread to run everything queued before its own close.
  QObject *context = m_context;
  QMetaObject::invokeMethod(
      context,
      [this, context] {
        // Bytes kept from an earlier connection belong to an event that will not be completed, so
        // parsing starts over.
        m_stream->parser.reset();
        const auto record = DRVGlobalInfo::getGlobalUserInfo();
        if (!record || !record->baseUrl() || record->baseUrl()->isEmpty()) return;
        if (!g_pushSessionEnded && m_stream->reply) {
          closeStream();
          DRVLOG("session will be inited");
        }
        g_pushSessionEnded = false;
        openStream(*record->baseUrl() + DevicePath::kEventSub, context);
      },
      Qt::QueuedConnection);
}

// Must run on the stream thread, where the access manager is created and its replies deliver their
// signals. The manager is made once and serves later reopenings until cancelTask drops it.
void DRVMessagePushManager::openStream(const QString &url, QObject *context) {
  if (!m_stream->nam) m_stream->nam = new QNetworkAccessManager(context);
  QNetworkRequest request{QUrl(url)};
  request.setRawHeader("Content-Type", "text/event-stream");
  request.setRawHeader("Accept", "text/event-stream");
  request.setRawHeader("Cache-Control", "no-cache");
  request.setRawHeader("Connection", "keep-alive");
  // Qt offers gzip and deflate itself and then decodes them; naming them
  // here would turn that off. The stream never times out and never follows a
  // redirect.
  request.setTransferTimeout(0);
  // A redirect answer therefore ends the reply like any other end, and the normal reopening takes
  // over.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);

  QNetworkReply *reply = m_stream->nam->get(request);
  reply->setReadBufferSize(kStreamReadBufferBytes);
  m_stream->reply = reply;
  // Open means that the request was sent, not that the device has answered.
  m_state = StreamState::Open;
  QObject::connect(reply, &QNetworkReply::metaDataChanged, context, [] {
    const QByteArray name = threadName().toUtf8();
    DRVLOG("接收到服务器响应的时候调用 -- %s", name.constData());
  });
  QObject::connect(reply, &QNetworkReply::readyRead, context,
                   [this, reply] { streamData(reply, reply->readAll()); });
  // Runs for a natural end, an error and an abort alike. Bytes still buffered are parsed first, so
  // events that arrived just before the end are not lost.
  QObject::connect(reply, &QNetworkReply::finished, context, [this, reply] {
    // An aborted reply is closed: nothing is left to read.
    if (reply->isOpen()) {
      if (const QByteArray rest = reply->readAll(); !rest.isEmpty()) streamData(reply, rest);
    }
    const QByteArray error =
        reply->error() == QNetworkReply::NoError ? QByteArray("(null)") : reply->errorString().toUtf8();
    DRVLOG("%s", error.constData());
    DRVLOG("push 断开 \n");
    // A reply that is no longer the current one must neither clear its successor nor schedule a
    // reopening.
    if (m_stream->reply == reply) {
      m_stream->reply = nullptr;
      m_state = StreamState::Ended;
      if (!m_stream->closing) scheduleReopen();
    }
    // Deletion is deferred because this handler can run inside abort, called from closeStream, and
    // streamData may still be using the reply further up the stack.
    reply->deleteLater();
  });
}

// Decides whether the connection proved itself. Status 200 is required in both cases: an event
// decoded from the body of an error answer does not reset the count, so the pauses keep growing.
void DRVMessagePushManager::streamData(QNetworkReply *reply, const QByteArray &chunk) {
  const qint64 decodedBefore = m_stream->decodedEvents;
  didReceiveData(chunk);
  if (chunk.isEmpty()) return;
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const QString type = reply->header(QNetworkRequest::ContentTypeHeader).toString().trimmed();
  // A prefix test, since the header may carry parameters, as in "text/event-stream;
  // charset=utf-8".
  const bool eventStream = type.startsWith(QLatin1String("text/event-stream"), Qt::CaseInsensitive);
  // The stream works: the next end starts the pause afresh.
  if (status.toInt() == 200 && (eventStream || m_stream->decodedEvents > decodedBefore))
    m_stream->endedInARow = 0;
}

void DRVMessagePushManager::closeStream() {
  // Done before the null check, because a stream that has already ended has no reply but may have
  // a reopening pending.
  ++m_stream->reopenTicket;  // a reopening still waiting is not wanted any more
  QNetworkReply *reply = m_stream->reply;
  if (!reply) return;
  // abort raises finished before it returns, and the handler there reads this flag to skip
  // scheduleReopen. Setting it after the abort would reopen a stream that was just cancelled.
  m_stream->closing = true;
  reply->abort();  // finishes at once: logged and released above
  m_stream->closing = false;
}

void DRVMessagePushManager::scheduleReopen() {
  // Only the current handler's stream, of the session it was opened for.
  if (g_pushSessionEnded || getMessagePushHandler().get() != this ||
      !SessionGeneration::isCurrent(m_generation))
    return;
  // The count is raised first, so the first end in a row asks for reopenDelay(1), which is 2 s.
  const qint64 delay = reopenDelay(++m_stream->endedInARow);
  const quint64 ticket = ++m_stream->reopenTicket;
  DRVLOG("event stream ended; opened again in %lld s", static_cast<long long>(delay));
  // A weak pointer lets the handler be destroyed during the pause, which can last a minute.
  std::weak_ptr<DRVMessagePushManager> weak = weak_from_this();
  auto fire = [weak, ticket] {
    // Declared before the lock guard, so it is released after it: if this were the last owner, the
    // destructor's cancelTask would need the same mutex.
    const Ptr self = weak.lock();
    if (!self) return;
    // Posted under the lock: either before cancelTask takes the context, so
    // it runs before the stream's close, or not at all.
    std::lock_guard g(self->m_mutex);
    if (!self->m_context) return;
    DRVMessagePushManager *handler = self.get();
    QMetaObject::invokeMethod(
        self->m_context, [handler, ticket] { handler->reopen(ticket); }, Qt::QueuedConnection);
  };
  ReopenTimer timer;
  {
    std::lock_guard g(g_mutex);
    // Copied so that the timer runs without g_mutex held and may call back into this class, even
    // firing at once.
    timer = g_reopenTimer;
  }
  if (timer) {
    timer(delay, std::move(fire));
    return;
  }
  QObject *context = nullptr;
  {
    std::lock_guard g(m_mutex);
    context = m_context;
  }
  if (context) QTimer::singleShot(std::chrono::seconds(delay), context, std::move(fire));
}

// Checks everything again, since the session, the current handler or the stream may have changed
// during the pause. The address is read anew from the record. A return here schedules nothing
// further; the stream then stays closed until the next subscription.
void DRVMessagePushManager::reopen(quint64 ticket) {
  if (ticket != m_stream->reopenTicket || m_stream->reply || g_pushSessionEnded ||
      getMessagePushHandler().get() != this || !SessionGeneration::isCurrent(m_generation))
    return;
  const auto record = DRVGlobalInfo::getGlobalUserInfo();
  QObject *context = nullptr;
  {
    std::lock_guard g(m_mutex);
    context = m_context;
  }
  if (!context || !record || !record->baseUrl() || record->baseUrl()->isEmpty()) return;
  DRVLOG("event stream opened again");
  m_stream->parser.reset();
  openStream(*record->baseUrl() + DevicePath::kEventSub, context);
}

// Taking both pointers out under the lock makes a repeated call a no-op and stops new work from
// being posted. The order is then fixed: close the reply, quit the event loop, wait for the
// thread. The wait happens without m_mutex, which the stream thread takes in handleEvent.
void DRVMessagePushManager::cancelTask() {
  QThread *thread = nullptr;
  QObject *context = nullptr;
  {
    std::lock_guard g(m_mutex);
    thread = std::exchange(m_thread, nullptr);
    context = std::exchange(m_context, nullptr);
  }
  if (!thread) return;
  // The session's objects go with the context when the thread ends.
  auto close = [this] {
    closeStream();
    m_stream->nam = nullptr;
  };
  // Called from the stream thread itself, a blocking call or a wait would never return, so the
  // close runs directly and the thread ends after control goes back to its event loop.
  if (QThread::currentThread() == thread)
    close();
  else
    QMetaObject::invokeMethod(context, close, Qt::BlockingQueuedConnection);
  thread->quit();
  if (QThread::currentThread() != thread) thread->wait();
  // The stream session is invalid from here on.
  g_pushSessionEnded = true;
  DRVLOG("%s", "(null)");
}

void DRVMessagePushManager::addFileInfo(const QVariant &info) {
  std::lock_guard g(m_mutex);
  m_fileInfos.append(info);
}

void DRVMessagePushManager::delFileInfo(const QVariant &info) {
  std::lock_guard g(m_mutex);
  m_fileInfos.removeAll(info);
}

QVariantList DRVMessagePushManager::fileInfoArray() const {
  std::lock_guard g(m_mutex);
  return m_fileInfos;
}

// ---- Events -----------------------------------------------------------------

void DRVMessagePushManager::addDelegate(std::weak_ptr<DRVMessagePushDelegate> delegate) {
  std::lock_guard g(m_mutex);
  m_delegate = std::move(delegate);
}

// A chunk may complete no event, one or several, and one event text may decode to several infos,
// each handled in turn. Dropped events are logged once per chunk, however many there were.
void DRVMessagePushManager::didReceiveData(const QByteArray &chunk) {
  EventStreamParser &parser = m_stream->parser;
  const qsizetype droppedBefore = parser.droppedEvents();
  const QStringList events = parser.feed(chunk);
  if (parser.droppedEvents() > droppedBefore)
    DRVLOG("event stream: dropped an event longer than %lld bytes",
           static_cast<long long>(EventStreamParser::kMaxEventBytes));
  for (const QString &text : events) {
    const QByteArray logged = text.toUtf8();
    DRVLOG("$$%s\n", logged.constData());
    for (const MessagePushInfo &info : MessagePushInfo::decodeEventText(text)) {
      ++m_stream->decodedEvents;
      handleEvent(info);
    }
  }
}

// Depends on its arguments alone. Without a record no user can match and no administrator is
// known, so only "clear", "sleep", "reboot" and "halt" can still give an action. For example,
// "delete" on channel "user" naming user "7" gives a sheet to the client signed in as "7" and None
// to the others.
DRVMessagePushManager::Action DRVMessagePushManager::actionFor(const MessagePushInfo &info,
                                                               const UserInfo *record, bool rebootAllowed) {
  const QString &action = info.action;
  const QJsonObject content = info.content.value_or(QJsonObject());
  const std::optional<QString> uid = record ? record->uid() : std::nullopt;
  if (action == QLatin1String("clear"))
    return info.channel == QLatin1String("user") ? Action::UnboundSheet : Action::None;
  if (action == QLatin1String("modify_admin"))
    return isCurrentUser(uid, content.value(QStringLiteral("src_user"))) ||
                   isCurrentUser(uid, content.value(QStringLiteral("dst_user")))
               ? Action::AdminChangedSheet
               : Action::None;
  if (action == QLatin1String("delete"))
    return info.channel == QLatin1String("user") && isCurrentUser(uid, content.value(QStringLiteral("user")))
               ? Action::UserDeletedSheet
               : Action::None;
  if (action == QLatin1String("sleep"))
    return info.channel == QLatin1String("standby") ? Action::SleepSheet : Action::None;
  if (action == QLatin1String("upgrade_reboot"))
    return info.channel == QLatin1String("sys") && rebootAllowed && record && record->admin() > 0
               ? Action::UpgradeReboot
               : Action::None;
  if (action == QLatin1String("reboot") || action == QLatin1String("halt")) return Action::OfflineSheet;
  return Action::None;
}

// Sheets are only posted to the main thread, so the listener usually hears of the event without
// waiting for the user's answer. Events that lead to no action reach the listener too.
void DRVMessagePushManager::handleEvent(const MessagePushInfo &info) {
  const auto record = DRVGlobalInfo::getGlobalUserInfo();
  const Action action = actionFor(info, record.get(), g_upgradeRebootAllowed);
  if (action == Action::UpgradeReboot) {
    // Exactly one request even when two events race for it.
    bool allowed = true;
    if (g_upgradeRebootAllowed.compare_exchange_strong(allowed, false)) doReboot();
  } else if (action == Action::SleepSheet) {
    showWarningSleepAlert();
  } else if (action != Action::None) {
    for (const Sheet &sheet : kSheets) {
      if (sheet.action == action) showSessionEndingSheet(QString::fromUtf8(sheet.message), sheet.showCancel);
    }
  }
  // The listener is called without m_mutex, so it may use this handler's locked methods, and the
  // strong pointer keeps it alive during the call.
  std::shared_ptr<DRVMessagePushDelegate> delegate;
  {
    std::lock_guard g(m_mutex);
    delegate = m_delegate.lock();
  }
  if (delegate) delegate->messagePush(info);
}

void DRVMessagePushManager::doReboot() {
  auto reboot = services().reboot;
  // Captures no handler, so it may run after this one is gone. Only the presence of a result
  // decides success; its contents are not examined. A failure sets the flag again, so a later
  // event can ask once more.
  RebootCompletion done = [](std::optional<QJsonValue> result, std::optional<QString>) {
    if (result) {
      showSessionEndingSheet(kRebootSheetMessage, false);
      return;
    }
    postToMain([] { DRVLOG("升级成功，但是重启失败！"); });
    g_upgradeRebootAllowed = true;
  };
  if (reboot) {
    reboot(std::move(done));
    return;
  }
  const auto facade = DRVNetworkManager::getNetworkManagerHandler();
  const auto system = facade ? facade->systemManagerHandler() : nullptr;
  if (!system) {
    // Reported as a failure through the same completion, which also gives back the permission that
    // handleEvent took.
    done(std::nullopt, std::nullopt);
    return;
  }
  system->doOperationDevice(DevicePower::Reboot, [done = std::move(done)](std::optional<QJsonObject> reply,
                                                                          std::optional<QString> text) {
    done(reply ? std::optional<QJsonValue>(*reply) : std::nullopt, std::move(text));
  });
}

void DRVMessagePushManager::showWarningSleepAlert() {
  for (const Sheet &sheet : kSheets) {
    if (sheet.action == Action::SleepSheet)
      showSessionEndingSheet(QString::fromUtf8(sheet.message), sheet.showCancel);
  }
}

// Static and free of handler state, so a sheet already posted still appears after its handler was
// cancelled or replaced.
void DRVMessagePushManager::showSessionEndingSheet(const QString &message, bool showCancel) {
  postToMain([message, showCancel] {
    // Read when the sheet is about to show, so services installed after the event arrived are
    // still used.
    const Services s = services();
    if (!s.sheets) return;
    const auto windows = s.windows;
    // The window registry is captured by value and so stays alive until the user answers. Only
    // return code 1 leaves the session; any other code changes nothing.
    s.sheets->beginSheet(kSheetTitle, message, showCancel, [windows](int returnCode) {
      if (returnCode != 1) {
        DRVLOG("取消删除");
        return;
      }
      // The stream, the session record and the managers stay as they are.
      DRVGlobalInfo::setIsLogin(false);
      if (windows) {
        windows->closeAllOtherWindows();
        windows->showDeviceList();
      }
    });
  });
}
