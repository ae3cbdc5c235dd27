#pragma once
// The notebook's port over the session's device managers: the list, delete
// and move of the file manager, the note text's GET into memory and its
// multipart saves (also the file manager's), and the safe box's "status" and
// "open" of the others manager. Texts are the managers' own.
//
// Every completion is posted to the GUI thread, so it runs after the call
// returned even when a manager answers at once (no session); one that
// arrives after the adapter is gone is dropped.

#include "ui/model/notebook/NoteBookPorts.h"

#include <QObject>

#include <memory>

class NetworkFileManager;
class NetworkOthersManager;

class NetworkNoteBookService : public QObject, public INoteBookService {
 public:
  NetworkNoteBookService(std::shared_ptr<NetworkFileManager> files,
                         std::shared_ptr<NetworkOthersManager> others, QObject *parent = nullptr);

  void list(int area, const QString &pattern, notebook::DataDone done) override;
  void remove(const QStringList &nids, notebook::DataDone done) override;
  void move(const QStringList &nids, int toArea, notebook::DataDone done) override;
  void content(const QString &nid, notebook::ContentDone done) override;
  void save(const QByteArray &text, int area, const std::optional<QString> &nid,
            notebook::DataDone done) override;
  void safeBoxStatus(notebook::DataDone done) override;
  void unlockSafeBox(const QString &password, notebook::Done done) override;

 private:
  std::shared_ptr<NetworkFileManager> m_files;
  std::shared_ptr<NetworkOthersManager> m_others;
};
