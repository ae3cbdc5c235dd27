#pragma once
// DRVMessagePushManager: keeps the device's event stream open (one long GET
// of "/drvapi/event/sub" read as server-sent events), turns every event into
// a MessagePushInfo, acts on the events that end the user's work on the
// device (a sheet, then back to the device list), asks for the reboot that
// follows a firmware upgrade, and hands every event to one listener.
//
// Memory stays bounded whatever the device sends: Qt reads the stream only a
// little ahead of the parser (the socket waits while events are handled), and
// an event longer than EventStreamParser::kMaxEventBytes is dropped with a
// log line while the stream goes on.
//
// One handler per device login: createMessagePushHandler cancels the previous
// handler's stream and opens a new one, which keeps the previous one's
// listener (a page that listens goes on hearing after a renewal of the
// session). A stream that ends by itself (the device closed it, restarted,
// the network failed) is opened again while its session lives: after
// reopenDelay (2 s, doubling, at most a minute; the count starts again once
// the stream brings data as the event stream it is: status 200 with the
// event-stream type, or an event decoded; an error answer, such as the 401
// with a body of a device that has not signed the client in again, does not
// count), never after the handler was cancelled or replaced, nor once the
// session it was opened for ended.
//
// Threading: each handler runs its stream on a QThread of its own; the
// parsing, the reboot request and the listener's messagePush run there (the
// listener moves to the main thread itself). Sheets and window changes run on
// the main thread. The class-level operations may be called from any thread;
// a handler's destructor stops its stream and thread (never call it from the
// listener).
//
// The shell's sheet and window registry come in through setServices; without
// them, events are still decoded and handed to the listener. The reboot after
// an upgrade goes through the shared facade's system manager.

#include "network/Manager/events/MessagePushInfo.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

class NotifySheetService;
class WindowRegistry;
class UserInfo;
class QObject;
class QThread;
class QNetworkAccessManager;
class QNetworkReply;

// The listener of the event stream.
class DRVMessagePushDelegate {
 public:
  virtual ~DRVMessagePushDelegate() = default;
  // Every decoded event, on the stream's thread.
  virtual void messagePush(const MessagePushInfo &info) = 0;
};

class DRVMessagePushManager : public std::enable_shared_from_this<DRVMessagePushManager> {
 public:
  using Ptr = std::shared_ptr<DRVMessagePushManager>;
  // (result or nothing, text or nothing), on the main thread.
  using RebootCompletion = std::function<void(std::optional<QJsonValue> result, std::optional<QString> text)>;

  struct Services {
    std::shared_ptr<NotifySheetService> sheets;
    std::shared_ptr<WindowRegistry> windows;
    // Replaces how the upgrade reboot is asked for (tests). Empty, as the
    // shell installs it: the shared facade's system manager sends its power
    // command 96 (DevicePower::Reboot) to the current device.
    std::function<void(RebootCompletion)> reboot;
  };

  // What an event makes the client do, beside handing it to the listener.
  enum class Action {
    None,
    UnboundSheet,       // "clear" on channel "user"
    AdminChangedSheet,  // "modify_admin" naming the current user
    UserDeletedSheet,   // "delete" of the current user on channel "user"
    SleepSheet,         // "sleep" on channel "standby"
    UpgradeReboot,      // "upgrade_reboot" on channel "sys", for an administrator
    OfflineSheet,       // "reboot" or "halt" on any channel
  };
  // The sheet of a session-ending action: its message and whether it has a
  // cancel button.
  struct Sheet {
    Action action;
    const char *message;
    bool showCancel;
  };
  static std::span<const Sheet> sheets();
  static const QString kSheetTitle;          // "提示"
  static const QString kRebootSheetMessage;  // after a successful upgrade reboot request

  // The action for an event, judged on its decoded values, the current
  // session record (null when none) and whether an upgrade reboot may still
  // be asked for.
  static Action actionFor(const MessagePushInfo &info, const UserInfo *record, bool rebootAllowed);

  enum class StreamState { Idle, Open, Ended };

  // The pause before a stream that ended is opened again, after the first,
  // second, ... end in a row.
  static constexpr qint64 kFirstReopenDelay = 2;
  static constexpr qint64 kMaxReopenDelay = 60;
  static qint64 reopenDelay(int endedInARow);
  // Runs fire once, about this many seconds later; fire may be called from
  // any thread, and does nothing once its handler is gone or cancelled.
  using ReopenTimer = std::function<void(qint64 seconds, std::function<void()> fire)>;
  // The timer of the reopening (called on a stream's thread); nothing: a Qt
  // timer on that thread (tests step their own).
  static void setReopenTimer(ReopenTimer timer);

  DRVMessagePushManager();
  ~DRVMessagePushManager();
  DRVMessagePushManager(const DRVMessagePushManager &) = delete;
  DRVMessagePushManager &operator=(const DRVMessagePushManager &) = delete;

  // Cancels the current handler's stream, makes a new handler current, starts
  // its subscription in the background and returns it.
  static Ptr createMessagePushHandler();
  // The current handler, or null before the first createMessagePushHandler.
  static Ptr getMessagePushHandler();
  // cancelTask of the current handler.
  static void cancelCurrentTask();
  // False while a handler's stream session is open (from its subscription to
  // its cancellation; a stream that merely ended keeps it false).
  static bool isPushSessionEnded();
  // Whether an "upgrade_reboot" event may still ask for a reboot: one request
  // per process, again after a failed request.
  static bool isUpgradeRebootAllowed();
  static void setServices(Services services);
  // Cancels and drops the current handler and resets both flags (tests).
  static void resetForTesting();

  // Opens the stream to the current record's device, on this handler's
  // thread; returns at once. Without a session record nothing is requested.
  // A stream this handler still has open is cancelled first.
  void doMessagePushSubscribe();
  // Cancels the stream and stops the thread; returns once both are gone.
  void cancelTask();
  // Sets the listener (held weakly); null detaches it.
  void addDelegate(std::weak_ptr<DRVMessagePushDelegate> delegate);
  // Asks the device to reboot after a firmware upgrade: the system manager of
  // the shared facade (DRVNetworkManager) sends its reboot command. Without a
  // facade the request counts as failed.
  void doReboot();
  // The session-ending sheet "设备已休眠", without a cancel button.
  void showWarningSleepAlert();
  // The stream's data callback: reads the next bytes of the stream and acts on
  // every event they complete. Tests feed recorded bytes through it.
  void didReceiveData(const QByteArray &chunk);

  StreamState streamState() const { return m_state.load(); }

  // A list of objects kept for the screens, under this handler's lock; each
  // subscription starts it empty. No screen uses it yet.
  void addFileInfo(const QVariant &info);
  // Removes every entry equal to info.
  void delFileInfo(const QVariant &info);
  QVariantList fileInfoArray() const;
  // A flag kept for the screens; no screen uses it yet.
  bool isShowAlert() const { return m_isShowAlert.load(); }
  void setIsShowAlert(bool show) { m_isShowAlert = show; }

 private:
  struct Stream;
  void openStream(const QString &url, QObject *context);  // on the stream thread
  void closeStream();                                     // on the stream thread
  // Bytes of the stream's reply: parsed, and the pause's count starts again
  // when the reply is the event stream (on the stream thread).
  void streamData(QNetworkReply *reply, const QByteArray &chunk);
  // The stream ended by itself: opened again later (on the stream thread).
  void scheduleReopen();
  void reopen(quint64 ticket);  // on the stream thread
  void handleEvent(const MessagePushInfo &info);
  static void showSessionEndingSheet(const QString &message, bool showCancel);

  mutable std::mutex m_mutex;  // guards m_thread, m_context, m_delegate and m_fileInfos
  QThread *m_thread = nullptr;
  QObject *m_context = nullptr;  // lives on m_thread; parent of the stream's objects
  std::weak_ptr<DRVMessagePushDelegate> m_delegate;
  QVariantList m_fileInfos;
  std::atomic<bool> m_isShowAlert{false};
  std::unique_ptr<Stream> m_stream;  // used on the stream thread only
  std::atomic<StreamState> m_state{StreamState::Idle};
  // The session the stream was opened for (SessionGeneration).
  std::atomic<quint64> m_generation{0};
};
