/*
 * Lets a test drive the file-space code without a device, a window or a user. Requests to the
 * services land in public lists together with their completions, and no completion runs until the
 * test calls it, by index or through a helper such as reply(). Answered entries stay in their
 * lists, so an index keeps its meaning for the whole test. The view, command and dialog fakes turn
 * calls into short texts, while the free functions build the records and listings for answers and
 * the texts for comparing. A typical test sets the session fields, acts, checks the texts, answers
 * a request and checks again.
 */
#pragma once
// Fakes of the file-space ports (ui/model/space/SpacePorts.h).
//
// FakeSpaceFileService records every request with its completion; the test
// answers them in any order it likes (late, twice, never). FakeSpaceSession
// answers from fields and keeps permission refreshes pending the same way.
// RecordingSpaceView logs every call in order as short texts, so a test
// asserts a whole sequence at once. RecordingSpaceCommands records hand-offs
// and RecordingSpaceDialogs the sheets asked for (never answered).
// FakeSpaceRename records each rename with its completion, for the test to
// answer.

#include "ui/model/space/SpacePorts.h"
#include "ui/model/spaceview/SpaceViewPorts.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <utility>

namespace spacefakes {

// "title/icon/tag xX wW[ hl][ dim]" of every button.
inline QStringList describe(const ToolbarSpec &spec) {
  // One text per button, in toolbar order. A button titled "Copy" with icon "copy", tag 3, x 10
  // and width 60 that is highlighted gives "Copy/copy/3 x10 w60 hl"; the two flags add nothing
  // when they are off.
  QStringList out;
  for (const ToolbarButton &b : spec.buttons)
    out.append(QStringLiteral("%1/%2/%3 x%4 w%5%6%7")
                   .arg(b.title, b.iconName())
                   .arg(b.tag)
                   .arg(b.x)
                   .arg(b.width)
                   .arg(b.highlighted ? " hl" : "")
                   .arg(b.dimmed ? " dim" : ""));
  return out;
}

// A record as the device decoder makes it: name, full path, type, star.
inline FileAttributeInfoPtr record(const QString &folder, const QString &name, const QString &type = "txt",
                                   qint64 star = 0) {
  auto info = std::make_shared<FileAttributeInfo>();
  info->fileName = name;
  // A folder with or without a closing slash gives the same path: "/a" and "/a/" both make
  // "/a/f0".
  info->fullName = folder.endsWith('/') ? folder + name : folder + "/" + name;
  info->fileType = type;
  info->star = star;
  // Size and time come from the length of the name, so they are the same on every run: "f0" has
  // length 200 and time 1700000002. Names of equal length get equal values, so a test of sorting
  // by size or time needs names of different lengths or must set the fields itself.
  info->fileLength = name.size() * 100;
  info->fileTime = 1700000000 + name.size();
  return info;
}

// n records "<prefix>0".."<prefix>n-1" in a folder.
inline FileRecords records(const QString &folder, int n, const QString &prefix = "f") {
  // With n = 3 the names are f0, f1 and f2; zero or a negative n gives an empty list. From the
  // eleventh record on the name is one character longer ("f10"), which also raises its size to
  // 300.
  FileRecords files;
  for (int i = 0; i < n; ++i) files.append(record(folder, prefix + QString::number(i)));
  return files;
}

// Page and page count are optional, so a test can also build an answer that carries no such
// numbers by passing nullopt.
inline SpaceListing listing(FileRecords files, std::optional<qint64> page, std::optional<qint64> pages) {
  return SpaceListing{std::move(files), page, pages};
}

// Listings and searches share the list named lists, in the order they were made, so the index
// given to reply(), fail() and describe() counts both kinds. The sort keys in orders come from
// listFolder() alone, so after a search the two lists no longer run in step.
class FakeSpaceFileService : public ISpaceFileService {
 public:
  // The braces in listFolder() and search() fill these fields by position, so a change to their
  // order or number has to be made there too. The keyword is empty for a folder listing.
  struct ListCall {
    QString kind;  // "list" or "search"
    QString path;
    qint64 page = 0;
    qint64 rows = 0;
    QString keyword;
    SpaceListCompletion done;
  };
  struct StarCall {
    QString cmd;
    QStringList paths;
    SpaceDoneCompletion done;
  };
  struct DetailCall {
    QString path;
    SpaceDataCompletion done;
  };
  struct FastCall {
    qint64 fid = 0;
    SpaceDoneCompletion done;
  };

  void listFolder(const QString &path, qint64 page, qint64 rows, const QString &order,
                  SpaceListCompletion done) override {
    orders.append(order);
    lists.append({"list", path, page, rows, QString(), std::move(done)});
  }
  void search(const QString &path, qint64 page, const QString &keyword, SpaceListCompletion done) override {
    // A search is asked for without a row count, so the entry carries a fixed 200. Searching "/a"
    // for "abc" on page 1 is then described as "search /a 1 200 abc".
    lists.append({"search", path, page, 200, keyword, std::move(done)});
  }
  void operateStar(const QString &cmd, const QStringList &paths, SpaceDoneCompletion done) override {
    stars.append({cmd, paths, std::move(done)});
  }
  void fileDetail(const QString &path, SpaceDataCompletion done) override {
    details.append({path, std::move(done)});
  }
  void addFastFolder(qint64 fid, SpaceDoneCompletion done) override {
    fastAdds.append({fid, std::move(done)});
  }

  // Answers list request i (may be called again to answer it twice).
  void reply(qsizetype i, SpaceListing result, const QString &text = "获取文件列表成功") {
    // The completion is called where it is stored and not taken out, which is what allows a second
    // answer and keeps later indexes unchanged. The index must be that of a request already made.
    lists.at(i).done(std::move(result), text);
  }
  // Passes no listing at all, which the receiver can tell from a reply() whose listing holds no
  // files.
  void fail(qsizetype i, const QString &text) { lists.at(i).done(std::nullopt, text); }
  // "kind path page rows [keyword]" of request i.
  QString describe(qsizetype i) const {
    const ListCall &c = lists.at(i);
    QString text = QStringLiteral("%1 %2 %3 %4").arg(c.kind, c.path).arg(c.page).arg(c.rows);
    // An empty keyword adds nothing, not even a space, so the text of a folder listing ends with
    // its row count.
    if (!c.keyword.isEmpty()) text += " " + c.keyword;
    return text;
  }

  QList<ListCall> lists;
  QStringList orders;  // the sort key of each folder listing
  QList<StarCall> stars;
  QList<DetailCall> details;
  QList<FastCall> fastAdds;
};

// The getters read the fields below at the time of the call, so a test can change a field between
// two steps. Doing so runs no completion; only answerRefresh() does that.
class FakeSpaceSession : public ISpaceSession {
 public:
  qint64 publicPerm() const override { return storedPublicPerm; }
  bool isLocalMode() const override { return localMode; }
  bool hasFastFolders() const override { return fastFolders; }
  qint64 usbPerm() const override { return storedUsbPerm; }
  bool isAdmin() const override { return admin; }
  bool isP7Family() const override { return p7Family; }
  void refreshPermissions(std::function<void(qint64)> done) override { refreshes.append(std::move(done)); }

  // Answers refresh i with a permission, storing it as the refresh does.
  void answerRefresh(qsizetype i, qint64 perm) {
    // Stored before the completion runs, so code that calls publicPerm() from inside the
    // completion already sees the new value.
    storedPublicPerm = perm;
    refreshes.at(i)(perm);
  }

  qint64 storedPublicPerm = 1;
  bool localMode = false;
  bool fastFolders = true;
  qint64 storedUsbPerm = 1;
  bool admin = true;
  bool p7Family = false;
  QList<std::function<void(qint64)>> refreshes;
};

// Rows 0 and 2 give "[0,2]"; no rows give "[]", so an emptied selection still shows in the log.
inline QString join(const QList<int> &rows) {
  QStringList parts;
  for (int r : rows) parts.append(QString::number(r));
  return "[" + parts.join(",") + "]";
}

// Flags are logged as 1 or 0. Arguments too large for a short text, such as the toolbar, are kept
// in a field of their own instead.
class RecordingSpaceView : public ISpaceView {
 public:
  void startIndicator() override { log.append("startIndicator"); }
  void stopIndicator() override { log.append("stopIndicator"); }
  void setPathBar(const QStringList &paths, int index) override {
    // The index comes before the paths: paths a and b with index 1 give "setPathBar 1 [a,b]".
    log.append(QStringLiteral("setPathBar %1 [%2]").arg(index).arg(paths.join(",")));
  }
  void setBackForward(bool back, bool forward) override {
    log.append(QStringLiteral("setBackForward %1 %2").arg(back).arg(forward));
  }
  void setEmptyVisible(bool visible) override {
    log.append(QStringLiteral("setEmptyVisible %1").arg(visible));
  }
  void reloadList() override { log.append("reloadList"); }
  void setToolbar(const ToolbarSpec &spec) override {
    // Only the latest toolbar is kept, and the log line says no more than that one was set.
    // Compare its content with describe(toolbar), and use toolbarCount to see whether it was set
    // again.
    toolbar = spec;
    ++toolbarCount;
    log.append("setToolbar");
  }
  void setHeaderChecked(bool checked) override {
    log.append(QStringLiteral("setHeaderChecked %1").arg(checked));
  }
  void showSelection(const QList<int> &rows, bool editable) override {
    selection = rows;
    log.append(QStringLiteral("showSelection %1 %2").arg(join(rows)).arg(editable));
  }
  void setNameEditable(int row, bool editable) override {
    log.append(QStringLiteral("setNameEditable %1 %2").arg(row).arg(editable));
  }
  void showToast(const QString &text) override { log.append("showToast " + text); }
  void showHomeToast(const QString &text) override { log.append("showHomeToast " + text); }
  void showSpinner() override { log.append("showSpinner"); }
  void hideSpinner() override { log.append("hideSpinner"); }
  QObject *anchor() override { return &anchorObject; }

  // The entries of the log that start with the prefix.
  QStringList only(const QString &prefix) const {
    // Matches the start of an entry and leaves the log as it is. The prefix "showToast" does not
    // pick up "showHomeToast", but "show" also picks up selections and spinners.
    QStringList result;
    for (const QString &entry : log) {
      if (entry.startsWith(prefix)) result.append(entry);
    }
    return result;
  }
  // Returns the log and empties it in one step, so the next check sees only newer calls. The
  // toolbar, its count and the selection are kept.
  QStringList take() { return std::exchange(log, {}); }

  // Owned by the view, so the pointer from anchor() is valid only while this view lives.
  QObject anchorObject;
  QStringList log;
  ToolbarSpec toolbar;
  int toolbarCount = 0;
  QList<int> selection;
};

// The commands for a single file read its full name directly, so that name must be set, as
// record() does. Those for several files go through paths(), which writes "?" for a missing name.
class RecordingSpaceCommands : public ISpaceCommands {
 public:
  void openFile(const FileAttributeInfoPtr &f) override { calls.append("openFile " + *f->fullName); }
  void downloadFiles(const FileRecords &files) override { calls.append("downloadFiles " + paths(files)); }
  void uploadFiles(const QString &to) override { calls.append("uploadFiles " + to); }
  void newFolder(const QString &in) override { calls.append("newFolder " + in); }
  void deleteFiles(const FileRecords &files) override { calls.append("deleteFiles " + paths(files)); }
  void moveFiles(const FileRecords &files) override { calls.append("moveFiles " + paths(files)); }
  void copyFiles(const FileRecords &files) override { calls.append("copyFiles " + paths(files)); }
  void showRenameDialog(const FileAttributeInfoPtr &f) override {
    calls.append("showRenameDialog " + *f->fullName);
  }
  void showAttributes(const FileAttributeInfoPtr &f) override {
    calls.append("showAttributes " + *f->fullName);
  }
  void showShareWindow(const FileRecords &files) override { calls.append("showShareWindow " + paths(files)); }
  void restoreRecycleFiles(const FileRecords &files) override {
    calls.append("restoreRecycleFiles " + paths(files));
  }
  void cleanRecycle() override { calls.append("cleanRecycle"); }

  static QString paths(const FileRecords &files) {
    QStringList list;
    for (const auto &f : files) list.append(f->fullName.value_or("?"));
    return list.join(",");
  }

  QStringList calls;
};

class RecordingSpaceDialogs : public IDialogs {
 public:
  bool confirm(QObject *anchor, const ConfirmRequest &r, std::function<void(int)> done) override {
    calls.append(QStringLiteral("confirm %1 %2 cancel:%3 anchored:%4")
                     .arg(r.title, r.message)
                     .arg(r.showCancel)
                     .arg(anchor != nullptr));
    // Kept in the order of the confirmations; a test that wants to end one calls the entry with a
    // return code.
    answers.append(std::move(done));
    return true;
  }
  bool input(QObject *, const InputRequest &r, std::function<void(InputSheet &)>) override {
    // The handler for OK is not kept, so an input sheet asked for here can't be submitted; the log
    // holds its title alone.
    calls.append("input " + r.title);
    return true;
  }
  QStringList calls;
  QList<std::function<void(int)>> answers;  // of each confirmation, in order
};

// The category, recycle, fast-folder and disk services: each records its
// requests with their completions for the test to answer.
struct FakeClassifyList : IClassifyListService {
  // Page and rows have no default value; listCategories() fills every field by position.
  struct Call {
    QStringList categories;
    qint64 page, rows;
    SpaceListCompletion done;
  };
  void listCategories(const QStringList &categories, qint64 page, qint64 rows,
                      SpaceListCompletion done) override {
    calls.append({categories, page, rows, std::move(done)});
  }
  QList<Call> calls;
};

struct FakeRecycleList : IRecycleListService {
  struct Call {
    QStringList folders;
    qint64 page, rows;
    QString order;
    SpaceListCompletion done;
  };
  void listRecycleFolders(const QStringList &folders, qint64 page, qint64 rows, const QString &order,
                          SpaceListCompletion done) override {
    calls.append({folders, page, rows, order, std::move(done)});
  }
  QList<Call> calls;
};

// The request has no arguments, so the completion itself is the record and the size of the list is
// the number of requests.
struct FakeFastFolders : IFastFolderService {
  void fastFolders(SpaceRecordsCompletion done) override { calls.append(std::move(done)); }
  QList<SpaceRecordsCompletion> calls;
};

// Each kind of request has its own list, so the order between a probe, a disk list and an eject is
// not recorded.
struct FakeUsbDisks : IUsbDiskService {
  void storageDiskEntries(SpaceRecordsCompletion done) override { probes.append(std::move(done)); }
  void diskList(SpaceDataCompletion done) override { lists.append(std::move(done)); }
  void eject(const QString &path, std::function<void(EjectOutcome, QString)> done) override {
    ejects.append({path, std::move(done)});
  }
  QList<SpaceRecordsCompletion> probes;
  QList<SpaceDataCompletion> lists;
  QList<std::pair<QString, std::function<void(EjectOutcome, QString)>>> ejects;
};

// Answering changes no record; a test that expects the new name in a listing must put it there
// itself.
struct FakeSpaceRename : ISpaceRename {
  struct Call {
    QString path, name;
    SpaceDoneCompletion done;
  };
  void renameFile(const QString &path, const QString &name, SpaceDoneCompletion done) override {
    calls.append({path, name, std::move(done)});
  }
  QList<Call> calls;
};

}  // namespace spacefakes
