#pragma once
// Fakes of the file-command ports (ui/model/commands/CommandPorts.h). The
// requests the commands share with the kit's dialogs are faked by
// kitfakes::FakeToolbarRequests (FakeToolbarPorts.h).
//
// FakeCommandDevice records every request with its completion, so the test
// answers them in any order (late, never). RecordingHandOff keeps what was
// handed to the queues; RecordingViewers and the pickers log their calls as
// short texts and keep their callbacks. AnsweringDialogs answers
// confirmations with a scripted code and keeps input sheets open (the kit's
// FakeInputSheet, named "sheet") for the test to type into.

#include "fakes/FakeToolbarPorts.h"
#include "ui/model/Dialogs.h"
#include "ui/model/commands/CommandPorts.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <utility>

namespace commandfakes {

inline QString paths(const FileRecords &files) {
  QStringList list;
  for (const auto &f : files) list.append(f ? f->fullName.value_or("?") : "null");
  return list.join(",");
}

struct HandedDownload {
  bool safeBox = false;
  FileRecords files;
};
struct HandedDownloadFolder {
  bool safeBox = false;
  DownloadFolderTask task;
};
struct HandedUploadFolder {
  bool safeBox = false;
  UploadFolderTask task;
};

class RecordingHandOff : public ITransferHandOff {
 public:
  void queueDownloadFiles(bool safeBox, const FileRecords &files) override {
    downloads.append({safeBox, files});
    log.append(QStringLiteral("download %1 %2").arg(safeBox ? "safebox" : "normal", paths(files)));
  }
  void queueDownloadFolder(bool safeBox, const DownloadFolderTask &task) override {
    folders.append({safeBox, task});
    log.append(QStringLiteral("downloadFolder %1 %2").arg(safeBox ? "safebox" : "normal", task.taskName));
  }
  void queueUploadFiles(bool safeBox, const FileRecords &records) override {
    uploads.append({safeBox, records});
    log.append(QStringLiteral("upload %1 %2").arg(safeBox ? "safebox" : "normal", paths(records)));
  }
  void queueUploadFolder(bool safeBox, const UploadFolderTask &task) override {
    uploadFolders.append({safeBox, task});
    log.append(QStringLiteral("uploadFolder %1 %2").arg(safeBox ? "safebox" : "normal", task.taskName));
  }

  QList<HandedDownload> downloads;
  QList<HandedDownloadFolder> folders;
  QList<HandedDownload> uploads;
  QList<HandedUploadFolder> uploadFolders;
  QStringList log;
};

class FakeCommandDevice : public ICommandDevice {
 public:
  struct SizeCall {
    QString path;
    FolderSizeDone done;
  };
  struct ListCall {
    QString path;
    FolderListDone done;
  };
  struct DoneCall {
    QString what;  // "copyToLocal <device> <local>", "baiduMulti <method>", ...
    CommandDone done;
  };

  std::optional<QString> deviceMac() const override { return mac; }
  bool baiduServesManyUsers() const override { return multiUser; }
  bool baiduNeedsDeviceUnbind() const override { return newFirmware; }

  void folderSize(const FileAttributeInfoPtr &folder, FolderSizeDone done) override {
    sizes.append({folder->fullName.value_or(QString()), std::move(done)});
  }
  void listWholeFolder(const QString &path, FolderListDone done) override {
    listings.append({path, std::move(done)});
  }
  void downloadCopy(const QString &devicePath, const QString &localPath, CommandDone done) override {
    add(QStringLiteral("copyToLocal %1 %2").arg(devicePath, localPath), std::move(done));
  }
  void baiduUnbindAtServer(CommandDone done) override {
    add(QStringLiteral("baiduUnbindServer"), std::move(done));
  }
  void baiduUnbindOnDevice(CommandDone done) override {
    add(QStringLiteral("baiduUnbindDevice"), std::move(done));
  }
  void baiduMultiMethod(const QString &method, const QJsonObject &, CommandDone done) override {
    add(QStringLiteral("baiduMulti %1").arg(method), std::move(done));
  }

  QStringList requests() const {
    QStringList out;
    for (const DoneCall &c : calls) out.append(c.what);
    return out;
  }
  // Index of the listing request for a device path, -1 when none.
  qsizetype listingOf(const QString &path) const {
    for (qsizetype i = 0; i < listings.size(); ++i) {
      if (listings.at(i).path == path) return i;
    }
    return -1;
  }

  std::optional<QString> mac = QStringLiteral("AA:BB:CC:DD:EE:FF");
  bool multiUser = false;
  bool newFirmware = false;
  QList<SizeCall> sizes;
  QList<ListCall> listings;
  QList<DoneCall> calls;

 private:
  void add(const QString &what, CommandDone done) { calls.append({what, std::move(done)}); }
};

class RecordingViewers : public IFileViewers {
 public:
  void openPlayer(const FileRecords &list, int index, bool audio) override {
    log.append(QStringLiteral("player %1 [%2] audio:%3").arg(index).arg(paths(list)).arg(audio));
  }
  void openPictures(const FileRecords &list, int index) override {
    log.append(QStringLiteral("pictures %1 [%2]").arg(index).arg(paths(list)));
  }
  void openDocument(const FileAttributeInfoPtr &file) override {
    log.append(QStringLiteral("document %1").arg(file->fullName.value_or("?")));
  }
  QStringList log;
};

class FakeFilePicker : public IFilePicker {
 public:
  void pickLocalItems(QObject *, std::function<void(QStringList)> done) override {
    pending.append(std::move(done));
  }
  QList<std::function<void(QStringList)>> pending;
};

class FakeFolderPicker : public IFolderPicker {
 public:
  bool pickFolder(QObject *anchor, FolderPickMode mode,
                  std::function<void(const FileAttributeInfoPtr &)> chosen,
                  std::function<void(const FileAttributeInfoPtr &)> newFolderIn) override {
    static const char *const kModes[] = {"move", "copy", "upload", "push"};
    log.append(QStringLiteral("pick %1 anchored:%2")
                   .arg(QLatin1String(kModes[static_cast<int>(mode)]))
                   .arg(anchor != nullptr));
    this->chosen = std::move(chosen);
    this->newFolderIn = std::move(newFolderIn);
    return true;
  }
  QStringList log;
  std::function<void(const FileAttributeInfoPtr &)> chosen;
  std::function<void(const FileAttributeInfoPtr &)> newFolderIn;
};

using FakeInputSheet = kitfakes::FakeInputSheet;

// Confirmations end at once with `answer` (nothing: never answered); input
// sheets stay open: the test types into `sheets` and presses OK with ok(i).
class AnsweringDialogs : public IDialogs {
 public:
  bool confirm(QObject *, const ConfirmRequest &r, std::function<void(int)> done) override {
    log.append(QStringLiteral("confirm %1: %2").arg(r.title, r.message));
    if (answer) done(*answer);
    return true;
  }
  bool input(QObject *, const InputRequest &r, std::function<void(InputSheet &)> onOk) override {
    log.append(QStringLiteral("input %1: %2").arg(r.title, r.message));
    sheets.append(std::make_shared<FakeInputSheet>());
    sheets.last()->setObjectName(QStringLiteral("sheet"));
    okHandlers.append(std::move(onOk));
    return true;
  }
  // Types the text into sheet i and presses OK.
  void ok(qsizetype i, const QString &text) {
    sheets.at(i)->text = text;
    okHandlers.at(i)(*sheets.at(i));
  }

  std::optional<int> answer = IDialogs::kOk;
  QStringList log;
  QList<std::shared_ptr<FakeInputSheet>> sheets;
  QList<std::function<void(InputSheet &)>> okHandlers;
};

class RecordingWindows : public IServiceWindows {
 public:
  void showRegisteredWindow(ServiceWindow window) override { shown.append(window); }
  QList<ServiceWindow> shown;
};

}  // namespace commandfakes
