/*
 * Gives the transfer lists' code its queues, history and device tasks from memory. The test fills
 * queue() and history, runs the code, and reads log to see which commands came out; the commands
 * change neither the queues nor the tasks, so the test makes such changes itself. Device lists are
 * the one request that waits: listTasks() stores the completion and answerList() runs it later.
 * The functions at the end build tasks complete enough to put into these lists.
 */
#pragma once
// Recording fakes of the transfer lists' ports (ui/model/transfers/
// TransferListPorts.h): queues and history hold the lists a test sets, every
// call is logged as one text ("stopTask upload normal a.txt"), device list
// requests wait until the test answers them, and opening files is recorded.
// Links drv_ui_model.

#include "ui/model/transfers/TransferListPorts.h"

#include <QStringList>

#include <deque>
#include <map>

namespace testkit {

inline QString directionText(TransferDirection d) {
  return d == TransferDirection::Upload ? QStringLiteral("upload") : QStringLiteral("download");
}

inline QString spaceText(bool safeBox) {
  return safeBox ? QStringLiteral("safe") : QStringLiteral("normal");
}

// One object serves all three ports, so commands to the queues, the history and the device appear
// in a single log in the order they came. Reads are kept out of it: history reads are counted, and
// list requests have their own list.
class FakeTransferLists : public ITransferQueues, public ITransferHistory, public IDeviceTaskList {
 public:
  // ---- Queues ----
  QList<TaskElementPtr> tasks(TransferDirection d, bool safeBox) const override { return queue(d, safeBox); }
  // Taken from the same list as tasks(), so count and content can't disagree.
  qint64 taskCount(TransferDirection d, bool safeBox) const override { return queue(d, safeBox).size(); }
  void stopTask(TransferDirection d, bool safeBox, const TaskElementPtr &t) override {
    logTask("stopTask", d, safeBox, t);
  }
  void resumeTask(TransferDirection d, bool safeBox, const TaskElementPtr &t) override {
    logTask("resumeTask", d, safeBox, t);
  }
  void removeTask(TransferDirection d, bool safeBox, const TaskElementPtr &t) override {
    logTask("removeTask", d, safeBox, t);
  }
  void stopAll(TransferDirection d, bool safeBox) override { logAll("stopAll", d, safeBox); }
  void resumeAll(TransferDirection d, bool safeBox) override { logAll("resumeAll", d, safeBox); }
  void removeAll(TransferDirection d, bool safeBox) override { logAll("removeAll", d, safeBox); }
  void downloadFiles(bool safeBox, const FileRecords &files) override {
    // Writes one line per file with its save path, so an empty list leaves no trace in the log.
    for (const auto &f : files)
      log << QStringLiteral("downloadFiles %1 %2").arg(spaceText(safeBox), f->savePath.value_or(QString()));
  }

  // ---- History ----
  std::optional<QList<TaskElementPtr>> finishedRecords(TaskModel model) override {
    // Counted before the busy check, so a refused read counts as well and a test can see that the
    // code tried again.
    ++historyReads;
    // A busy store gives nullopt, while a model with no records gives an empty list.
    if (storeBusy) return std::nullopt;
    return history[int(model)];
  }
  void deleteRecord(const TaskElementPtr &t, TaskModel model) override {
    log << QStringLiteral("deleteRecord %1 %2").arg(int(model)).arg(t->taskName.value_or(QString()));
  }
  void deleteUserRecords(TaskModel model) override {
    log << QStringLiteral("deleteUserRecords %1").arg(int(model));
  }

  // ---- Device tasks ----
  bool listTasks(const QStringList &types, qint64 area, ListDone done) override {
    // When the device can't be reached, the request is not recorded and its completion is dropped
    // without being called; the return value is the only sign.
    if (!deviceReachable) return false;
    listRequests << QStringLiteral("%1 area %2").arg(types.join(','), QString::number(area));
    pendingLists.push_back(std::move(done));
    return true;
  }
  void taskCommand(const QString &cmd, const QString &pid) override {
    log << QStringLiteral("taskCommand %1 %2").arg(cmd, pid);
  }
  // Answers the oldest list request (nothing: the request failed).
  bool answerList(std::optional<QJsonValue> data) {
    // False tells the test that no request was waiting.
    if (pendingLists.empty()) return false;
    // Moved out and removed before the call, so a completion that asks for the list again puts its
    // new request at the back of the queue without touching this one.
    ListDone done = std::move(pendingLists.front());
    pendingLists.pop_front();
    done(std::move(data));
    return true;
  }

  // Creates the queue on first use and returns a reference, so a test can append to it directly.
  QList<TaskElementPtr> &queue(TransferDirection d, bool safeBox) { return m_queues[{int(d), safeBox}]; }
  const QList<TaskElementPtr> queue(TransferDirection d, bool safeBox) const {
    // Looks the queue up without creating it, as a const call can't add to the map; a queue never
    // set reads as empty.
    const auto it = m_queues.find({int(d), safeBox});
    return it == m_queues.end() ? QList<TaskElementPtr>() : it->second;
  }

  QStringList log;
  std::map<int, QList<TaskElementPtr>> history;
  bool storeBusy = false;
  int historyReads = 0;
  bool deviceReachable = true;
  QStringList listRequests;
  std::deque<ListDone> pendingLists;

 private:
  void logTask(const char *op, TransferDirection d, bool safeBox, const TaskElementPtr &t) {
    // All four texts go in with one arg() call, so a task name that contains "%1" is logged
    // unchanged. Removing a.txt from the safe downloads gives "removeTask download safe a.txt".
    log << QStringLiteral("%1 %2 %3 %4")
               .arg(QString::fromLatin1(op), directionText(d), spaceText(safeBox),
                    t->taskName.value_or(QString()));
  }
  void logAll(const char *op, TransferDirection d, bool safeBox) {
    log << QStringLiteral("%1 %2 %3").arg(QString::fromLatin1(op), directionText(d), spaceText(safeBox));
  }
  // Keyed by direction and safe-box flag, so the same direction has separate queues for the two
  // spaces.
  std::map<std::pair<int, bool>, QList<TaskElementPtr>> m_queues;
};

// Each call is logged with a word for the way it was opened, and opening a local file always
// reports success.
class FakeTransferFiles : public ITransferFiles {
 public:
  bool openLocalFile(const QString &path) override {
    log << QStringLiteral("local ") + path;
    return true;
  }
  void openDeviceCopy(const FileAttributeInfoPtr &file) override {
    log << QStringLiteral("copy ") + file->fullName.value_or(QString());
  }
  void openPicture(const FileAttributeInfoPtr &file) override {
    log << QStringLiteral("picture ") + file->fullName.value_or(QString());
  }
  void openMedia(const FileAttributeInfoPtr &file, bool audio) override {
    log << (audio ? QStringLiteral("audio ") : QStringLiteral("video ")) + file->fullName.value_or(QString());
  }
  void chooseLocalFolder(QObject *, std::function<void(std::optional<QString>)> done) override {
    log << QStringLiteral("chooseFolder");
    // Answers inside the call, unlike the device lists, so chosenFolder must be set beforehand;
    // left empty, it reports that no folder was chosen.
    done(chosenFolder);
  }
  QStringList log;
  std::optional<QString> chosenFolder;
};

// ---- Task records for the tests ----

// A task of one file with the model, state and progress given.
inline TaskElementPtr transferTask(const QString &name, TaskModel model, TaskState state, float progress = 0,
                                   qint64 total = 1000, const QString &fileType = QStringLiteral("txt")) {
  auto task = std::make_shared<TaskElement>();
  task->taskName = name;
  task->model = model;
  task->taskState = state;
  task->currentPorgress = progress;
  task->totalLength = total;
  // The fraction is cut off, not rounded: a total of 1000 at 0.25 gives 250, but 0.7 gives 699,
  // because the nearest float lies just below 0.7.
  task->finishedLength = qint64(double(total) * progress);
  task->setSpeed(QStringLiteral("1.5MB/s"));
  // Speed and completion time are fixed and set whatever the state, so a waiting task has them
  // too.
  task->setCompleteTime(QStringLiteral("2026-03-01 10:00:00"));
  auto file = std::make_shared<TransferElement>();
  // Only name, type and length are filled in. The full name and save path stay unset, so a test
  // that checks those in a log must set them.
  file->fileInfo = std::make_shared<FileAttributeInfo>();
  file->fileInfo->fileName = name;
  file->fileInfo->fileType = fileType;
  file->fileInfo->fileLength = total;
  // Links the file back to its task, so code that starts from the file can reach the task as well.
  file->task = task;
  task->setTransferArray({file});
  return task;
}

}  // namespace testkit
