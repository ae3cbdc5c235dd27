#pragma once
// What the safe box's screens need from outside, as narrow interfaces:
//
// ISafeBoxService    the device's safe-box requests (status, sign-in, the
//                    question catalogue, first set-up, recovery, password
//                    change and reset), NetworkSafeBoxService over the
//                    others manager;
// ISafeBoxTransfers  the safe box's own transfer queues and records (paused
//                    by a lock, stopped, emptied and forgotten by a reset),
//                    NetworkSafeBoxTransfers;
// and the shell's IDialogs, IToasts, IScheduler, AppEvents and the session
// facts.
//
// Passwords, answers and request ids pass through these calls and nowhere
// else: the adapters never log them (the log helpers redact their keys in
// the request lines) and nothing keeps them after the request.
//
// Threading: everything is called on the GUI thread, and every completion
// runs there exactly once, normally after the call returned (a request that
// cannot be sent may complete inside the call). A completion may arrive after
// its screen is gone: the screens guard their own callbacks.

#include <QJsonArray>
#include <QJsonValue>
#include <QString>

#include <functional>
#include <optional>

class ISafeBoxService {
 public:
  // (success, the user-facing text: the device's or the transport's on failure).
  using Done = std::function<void(bool ok, const QString &text)>;
  // (the reply's "data" or nothing on failure, the user-facing text).
  using DataDone = std::function<void(std::optional<QJsonValue> data, const QString &text)>;

  virtual ~ISafeBoxService() = default;

  // "status": {"status": "uninited" | "mounted" | "unmounted"}.
  virtual void status(DataDone done) = 0;
  // "open" with the password.
  virtual void open(const QString &password, Done done) = 0;
  // "listquestions": the catalogue, [{"qid", "question"}].
  virtual void listQuestions(DataDone done) = 0;
  // "setup" with the password and the three answers [{"qid", "answer"}].
  virtual void setup(const QString &password, const QJsonArray &qna, Done done) = 0;
  // "forgot" "getquestion": the three questions stored at set-up.
  virtual void storedQuestions(DataDone done) = 0;
  // "forgot" "checkanswer": {"reqid"} when the answers are right.
  virtual void checkAnswers(const QJsonArray &qna, DataDone done) = 0;
  // "forgot" "setpasswd": a forgotten password set anew with the request id.
  virtual void setPasswordByRequest(const QString &requestId, const QString &password, Done done) = 0;
  // "modify": the old password for a new one.
  virtual void modifyPassword(const QString &oldPassword, const QString &newPassword, Done done) = 0;
  // "delete": destroys the box and its content; it is uninitialised afterwards.
  virtual void resetSafeBox(const QString &password, Done done) = 0;
};

// The safe box's transfers.
class ISafeBoxTransfers {
 public:
  virtual ~ISafeBoxTransfers() = default;
  // Pauses every safe-box download and upload (a lock).
  virtual void pause() = 0;
  // Pauses every safe-box transfer, then empties both safe-box queues.
  virtual void stopAndClear() = 0;
  // Deletes the signed-in user's safe-box records on this device, in this
  // order: finished uploads, uploads, finished downloads, downloads. Never
  // waits for a busy store on the calling thread; the deletions happen once
  // the store is free.
  virtual void deleteRecords() = 0;
};
