#pragma once
// The demo device's media and document family: what the client's player,
// picture viewer and document window ask of a device.
//
//   GET "//drvapi/file/thumbnail" ?path=&session=   a JPEG at most 200 pixels
//       on its longer side: the picture itself scaled down, or for a video a
//       frame of its own (the demo decodes no video); 404 for anything else
//   "/drvapi/v1/file" "info" {path: [...]} or {id: [...]}   the entries with
//       their ids ({id, name, path, size, type}); ids are given out the
//       first time a path is asked and kept while the device runs
//   "/drvapi/v1/file" "redundant" {cmd: "info", md5: [...], dir: [...]}
//       the files of each folder of "dir" (the root when none; not their
//       subfolders) that hold one of the MD5 digests, one group per digest
//       asked: [{md5, files: [{id, name, path, size, type}]}]
//   "/drvapi/v1/app/wps" "edit" {id}   {url, token}: the url is a page the
//       device serves ("/demo/wps/edit?id=&token="), showing the file's name
//       and, for a text file, its text (decoded as the client decodes a
//       document: UTF-8, GB18030, GBK); the token is a fresh random text that
//       opens the page once, within ten minutes (403 otherwise)
//   POST "/demo/wps/save" id=&token=&text=   the page's 保存: writes the text
//       into the file, in the encoding it was read in, as a device's online
//       editor saves into the file itself; the token is the one the page
//       carries (once, within ten minutes; the answer is the page again with
//       a new one). A text file of more than 64 KiB, or one that none of the
//       encodings reads, is shown without 保存
//
// Places in the safe box (by path or id) are only for a session that opened
// it (DemoSafeBoxGate): -40003, or 403 for a thumbnail.
//
// Paths go through DemoRoot::resolve like every other path of the device;
// the ids are the device's (DemoContext::ids).
//
// Threading: call() runs under the device's handler lock; the id table takes
// its own lock for the routes.

#include "DemoFamily.h"

#include <deque>
#include <mutex>

namespace demo {

class DemoMedia : public DemoFamily {
 public:
  explicit DemoMedia(const DemoContext &context) : m_context(context) {}

  std::optional<QJsonObject> call(const QString &path, const QString &method,
                                  const QJsonObject &params) override;
  void routes(httplib::Server &server) override;

  static constexpr int kThumbnailSide = 200;

 private:
  struct EditorToken {
    QString token;
    qint64 id = 0;
    qint64 expires = 0;  // seconds since 1970
    QByteArray saveAs;   // empty: opens the page; else saves the page's text in this encoding
  };

  QJsonObject info(const QJsonObject &params);
  QJsonObject redundantInfo(const QJsonObject &params);
  // Bounds of one duplicates look-up: the digests asked, the files of a
  // folder read.
  static constexpr qsizetype kMaxDuplicateDigests = 100;
  static constexpr qsizetype kMaxDuplicateFiles = 10000;
  QJsonObject edit(const QJsonObject &params);
  // A new token for the file id: one that opens the page (saveAs empty) or
  // one that saves its text in saveAs.
  QString giveEditorToken(qint64 id, const QByteArray &saveAs);
  // When token was given out for the file id to open (save false) or to save
  // the page, and is still good: what it saves as (empty for opening). Spends it.
  std::optional<QByteArray> takeEditorToken(const QString &token, qint64 id, bool save);
  // The editor page of the file id at local, with a note above its text.
  QString editorPage(qint64 id, const QString &local, const QString &note);

  const DemoContext &m_context;
  std::mutex m_tokensMutex;  // guards m_editorTokens (the page runs on the server's threads)
  std::deque<EditorToken> m_editorTokens;
};

}  // namespace demo
