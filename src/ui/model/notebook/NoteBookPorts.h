#pragma once
// What the notebook needs from outside, as one narrow port and a services
// struct:
//
// INoteBookService  the device's note store (list, delete, move), a note's
//                   text fetched into memory, the saves (create, update),
//                   and the safe box's status and unlock with its password;
//                   NetworkNoteBookService over the file and others
//                   managers, notebookfakes' recording fake in tests.
//
// A note's text passes through these calls as bytes in memory: nothing here
// writes it to disk, and no call logs it, the password or the content
// address (which carries the session).
//
// Threading: everything is called on the GUI thread, and every completion
// runs there exactly once, after the call returned. A completion may arrive
// after its screen is gone: the view model guards its own callbacks.

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class AppEvents;
class IDialogs;
class ISessionFacts;
class ISettingsStore;
class IToasts;

namespace notebook {

// The two areas of the note store.
inline constexpr int kNormalArea = 0;
inline constexpr int kPrivateArea = 4;

// (the reply's "data" or nothing on failure, the user-facing text).
using DataDone = std::function<void(std::optional<QJsonValue> data, const QString &text)>;
// (success, the user-facing text).
using Done = std::function<void(bool ok, const QString &text)>;

// How a content fetch ended.
enum class ContentStatus {
  Fetched,   // text holds the note's bytes
  TooLarge,  // longer than the client reads into memory
  Failed,    // no answer, a refusal or a transport error
};
using ContentDone = std::function<void(ContentStatus status, const QByteArray &text)>;

}  // namespace notebook

class INoteBookService {
 public:
  virtual ~INoteBookService() = default;

  // "list" of an area; pattern goes along only when not empty.
  virtual void list(int area, const QString &pattern, notebook::DataDone done) = 0;
  // "delete" of the notes.
  virtual void remove(const QStringList &nids, notebook::DataDone done) = 0;
  // "move" of the notes to the area.
  virtual void move(const QStringList &nids, int toArea, notebook::DataDone done) = 0;
  // The note's text, into memory.
  virtual void content(const QString &nid, notebook::ContentDone done) = 0;
  // Saves the text: a new note of the area when nid is absent ("data" is the
  // created note's record), else an update of that note.
  virtual void save(const QByteArray &text, int area, const std::optional<QString> &nid,
                    notebook::DataDone done) = 0;
  // The safe box's status: {"status": "uninited" | "unmounted" | "mounted"}.
  virtual void safeBoxStatus(notebook::DataDone done) = 0;
  // "open" with the password.
  virtual void unlockSafeBox(const QString &password, notebook::Done done) = 0;
};

// Everything the notebook's view model is built from.
struct NoteBookServices {
  INoteBookService *notes = nullptr;
  IDialogs *dialogs = nullptr;
  IToasts *toasts = nullptr;
  AppEvents *events = nullptr;
  ISessionFacts *session = nullptr;
  ISettingsStore *settings = nullptr;
  // Where the unlock sheet's successes and refusals are shown (the home
  // screen); null: the screen itself.
  QObject *homeContainer = nullptr;
};
