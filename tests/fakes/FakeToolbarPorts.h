/*
 * Lets a test play both the user and the device while a file operation runs. The dialogs come
 * first: answerConfirm() or submit() runs the stored handler, which may then send a request. That
 * request adds a line to calls and its completion to pending, and answer() ends it, after which
 * the test can look at the delegate's refresh count or at further sheets. No handler or completion
 * runs before the test asks for it.
 */
#pragma once
// Fakes for the file-operation dialogs (ToolbarManager): requests that record
// each call as one line and keep its completion for the test to answer,
// sheets that record what they show and are answered by the test, an input
// sheet the test types into, attribute panels and a delegate that record.

#include "ui/model/Dialogs.h"
#include "ui/model/kit/ToolbarPorts.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

namespace kitfakes {

// A null entry becomes "null" and a file without a full name an empty text, so "/a/x", a null and
// "/a/y" give "/a/x,null,/a/y".
inline QString names(const FileRecords &files) {
  QStringList out;
  for (const auto &f : files) out << (f ? f->fullName.value_or(QString()) : QStringLiteral("null"));
  return out.join(QLatin1Char(','));
}

class FakeToolbarRequests : public IToolbarRequests {
 public:
  QStringList calls;
  QList<ToolbarDone> pending;  // one per call that reports (success, text)
  // This and pendingAttributes hold one completion each: a second request replaces the first.
  // answer() does not reach them, so the test calls them directly.
  std::function<void(std::optional<FileRecords>, const QString &)> pendingFastFolders;
  std::function<void(std::optional<QJsonObject>)> pendingAttributes;

  // Answers the oldest waiting request.
  void answer(bool ok, const QString &message = {}) {
    // Taken out before it runs, so a completion that sends the next request adds it to a list that
    // no longer holds the current one. There must be a waiting request, as takeFirst() needs a
    // list that is not empty.
    ToolbarDone done = pending.takeFirst();
    done(ok, message);
  }

  void deleteFiles(const FileRecords &f, bool isClean, ToolbarDone d) override {
    record(QStringLiteral("delete %1 clean:%2").arg(names(f)).arg(isClean), d);
  }
  void restoreRecycleFiles(const FileRecords &f, ToolbarDone d) override {
    // The brackets make an empty list visible as "restore []".
    record(QStringLiteral("restore [%1]").arg(names(f)), d);
  }
  void cleanRecycle(ToolbarDone d) override { record(QStringLiteral("clean"), d); }
  void deleteGroupSpace(qint64 gid, ToolbarDone d) override {
    record(QStringLiteral("delgroup %1").arg(gid), d);
  }
  void umountUsb(const QString &path, ToolbarDone d) override { record("umount " + path, d); }
  void fastFolders(std::function<void(std::optional<FileRecords>, const QString &)> d) override {
    calls << QStringLiteral("fastFolders");
    pendingFastFolders = std::move(d);
  }
  void removeFastFolder(qint64 sid, ToolbarDone d) override {
    record(QStringLiteral("removeFast %1").arg(sid), d);
  }
  void moveFiles(const FileRecords &f, const QString &to, ToolbarDone d) override {
    record(QStringLiteral("move %1 to %2").arg(names(f), to), d);
  }
  void copyFiles(const FileRecords &f, const QString &to, ToolbarDone d) override {
    record(QStringLiteral("copy %1 to %2").arg(names(f), to), d);
  }
  void folderAttributes(const FileAttributeInfoPtr &f,
                        std::function<void(std::optional<QJsonObject>)> d) override {
    calls << "attributes " + f->fullName.value_or(QString());
    pendingAttributes = std::move(d);
  }
  void renameFile(const QString &full, const QString &name, ToolbarDone d) override {
    record(QStringLiteral("rename %1 [%2]").arg(full, name), d);
  }
  void newFolder(const QString &folder, const QString &name, ToolbarDone d) override {
    record(QStringLiteral("mkdir %1 [%2]").arg(folder, name), d);
  }
  void newBaiduFolder(const QString &path, ToolbarDone d) override { record("baiduMkdir " + path, d); }
  void addGroupSpace(const QString &name, ToolbarDone d) override { record("addGroup [" + name + "]", d); }
  void renameGroupSpace(qint64 gid, const QString &name, ToolbarDone d) override {
    record(QStringLiteral("renameGroup %1 [%2]").arg(gid).arg(name), d);
  }

 private:
  // Adds one line and one completion per request. The positions in calls and pending still differ
  // in general, since answers shorten pending and the requests for fast folders and attributes add
  // only a line.
  void record(const QString &line, ToolbarDone d) {
    calls << line;
    pending << std::move(d);
  }
};

// An input sheet the test types into; a QObject, as the shell's sheet is.
class FakeInputSheet : public QObject, public InputSheet {
 public:
  QString text;
  // Nothing in this class sets it back, so a test can see whether the OK handler closed the sheet
  // or left it open, for example after a refused name.
  bool dismissed = false;
  QString textValue() const override { return text; }
  void dismiss() override { dismissed = true; }
};

// Sheets are kept after they are answered, so confirms and inputs also tell how many were opened.
// Both helpers act on the newest one and need at least one to be there.
class ScriptedDialogs : public IDialogs {
 public:
  struct Confirm {
    QObject *anchor;
    ConfirmRequest request;
    std::function<void(int)> done;
  };
  struct Input {
    QObject *anchor;
    InputRequest request;
    std::function<void(InputSheet &)> onOk;
  };
  QList<Confirm> confirms;
  QList<Input> inputs;

  bool confirm(QObject *anchor, const ConfirmRequest &r, std::function<void(int)> done) override {
    confirms.append({anchor, r, std::move(done)});
    return true;
  }
  bool input(QObject *anchor, const InputRequest &r, std::function<void(InputSheet &)> onOk) override {
    inputs.append({anchor, r, std::move(onOk)});
    return true;
  }
  // Ends the newest confirmation with the code.
  void answerConfirm(int code) { confirms.last().done(code); }
  // Presses OK on the newest input sheet with the text typed.
  void submit(FakeInputSheet &sheet, const QString &text) {
    // Set before the handler runs, because the handler reads it through textValue(). The same
    // sheet can be submitted again with another text.
    sheet.text = text;
    inputs.last().onOk(sheet);
  }
};

class RecordingPanels : public IAttributePanels {
 public:
  QStringList calls;
  // The file of the latest call of either kind; the first word of the line in calls tells which
  // panel it was.
  FileAttributeInfoPtr last;
  void showFolderAttributes(QObject *anchor, const FileAttributeInfoPtr &f) override {
    calls << QStringLiteral("folder %1 anchored:%2")
                 .arg(f->fullName.value_or(QString()))
                 .arg(anchor != nullptr);
    last = f;
  }
  void showFileAttributes(QObject *anchor, const FileAttributeInfoPtr &f) override {
    calls
        << QStringLiteral("file %1 anchored:%2").arg(f->fullName.value_or(QString())).arg(anchor != nullptr);
    last = f;
  }
};

class RecordingToolbarDelegate : public QObject, public ToolbarDelegate {
 public:
  // The name lets a test recognise this object when it turns up as the anchor of a sheet.
  RecordingToolbarDelegate() { m_view.setObjectName(QStringLiteral("view")); }
  int refreshes = 0;
  QObject *containerView() override { return &m_view; }
  void refresh() override { ++refreshes; }

 private:
  QObject m_view;
};

}  // namespace kitfakes
