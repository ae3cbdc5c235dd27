#pragma once
// The demo device's chunked uploads ("/drvapi/v1/file/upload"): the first
// chunk of a file (no "pid") names the file, its folder and size and opens an
// upload; each later chunk carries the "pid" and the "offset" it continues
// from. Every reply carries the "pid", the bytes held ("len") and the name the
// file is stored under. A chunk whose offset is not what the device holds is
// refused with the device's "data", so the client continues from there; a
// chunk for an upload the device does not know gets -42010. The partial file
// lives in the temp folder until the last byte arrived, and then moves into
// its folder (beside an existing file of the same name unless "overwrite" is 1).
//
// The device makes the folders an upload names: a folder upload sends each
// file with "todir" = the uploaded folder joined with the file's sub-folder,
// and nothing else makes them. Missing folders are made one part after
// another from the root, never through a symbolic link (an existing link on
// the way refuses the upload, -40003), never over a file (-40005), and never
// outside the root ("..", a link out: -40003); each refusal says why in its
// "msg". Places in the safe box are guarded before a chunk reaches this
// class (the device's upload handler).
//
// Open uploads outlive a restart of the device, as a device's do: each one is
// its partial file "<pid>.part" and a small description "<pid>.json" in the
// temp folder, read back when the device starts. A new upload of a name into
// a folder (a first chunk) removes any earlier partial of that same file.
//
// Threading: one call at a time (the device serialises its handlers).

#include "DemoReply.h"
#include "DemoRoot.h"

#include <QHash>
#include <QJsonObject>
#include <QString>

namespace demo {

class DemoUploads {
 public:
  DemoUploads(const DemoRoot &root, QString tempDir);

  // fields: the form fields of the request; data: the "file" part. stored
  // (when given) tells whether the chunk completed its file, now in its folder.
  QJsonObject chunk(const QHash<QString, QString> &fields, const QByteArray &data, bool *stored = nullptr);

 private:
  struct Upload {
    QString folder;  // the local folder it goes to
    QString name;
    QString partPath;
    qint64 size = 0;
    qint64 len = 0;
    bool overwrite = false;
    QString md5;
  };
  QJsonObject first(const QHash<QString, QString> &fields, const QByteArray &data, bool *stored);
  QJsonObject append(Upload &upload, const QString &pid, const QByteArray &data, bool *stored);
  // Moves a whole upload into its folder; the name it got, or nothing.
  std::optional<QString> finish(const Upload &upload);
  // Makes the missing folders of a device path below the root; nothing when
  // the folder is there afterwards, else why it is not.
  std::optional<DemoError> makeFolders(const QString &devicePath) const;
  QJsonObject progress(const QString &pid, const Upload &upload, const QString &name) const;
  // The open uploads a previous run left in the temp folder.
  void load();
  void save(const QString &pid, const Upload &upload) const;
  void drop(const QString &pid);  // its partial, its description and its entry

  const DemoRoot &m_root;
  QString m_tempDir;
  QHash<QString, Upload> m_uploads;
};

}  // namespace demo
