#pragma once
// The document window's logic: the file shown, its preview, opening it with
// the desktop's program, and online editing.
//
// The preview downloads a fresh local copy into the user's temporary folder
// (MediaRules::localCopyPath: one component made of the file's name, so it
// never lies elsewhere), then shows it: a name with ".txt", ".log" or ".docx"
// in it is decoded as text (TextDecoding, off the GUI thread) and shown as
// escaped HTML with JavaScript off; anything else, or text in none of the
// encodings, is shown as the local file, which may read nothing but itself.
// "Open" downloads again and hands the copy to IFileOpener (which refuses
// what could run code). Online editing asks the device for the file's id
// and then for the editor's address; only an http or https address is
// loaded, and the reply's "token" goes nowhere. A tip sheet comes first
// while the client setting asks for it.
//
// The widget shows what showHtml, showLocalFile and showEditor ask for and
// reports its web view's navigations back; a load that was cut short (the
// web view's "帧框加载已中断", a file it would only download) shows the
// error label.
//
// Threading: GUI thread; decoding runs on the executor's pool and holds no
// pointer to the model. Answers of an older request are dropped.

#include "ui/model/commands/CommandPorts.h"
#include "ui/model/media/MediaPorts.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

class IExecutor;
class IToasts;

struct DocumentServices {
  IMediaFiles *files = nullptr;
  IDocumentFiles *documents = nullptr;
  IFileOpener *opener = nullptr;
  ITipSheet *tips = nullptr;
  IExecutor *executor = nullptr;
  IToasts *toasts = nullptr;
};

struct DocumentLook {
  QString title;
  QString editTitle = QStringLiteral("在线编辑");
  bool webShown = false;
  bool errorShown = false;
  bool loading = false;
};

class WPSOnlineViewModel : public QObject {
  Q_OBJECT
 public:
  static inline const QString kOpenFailed = QStringLiteral("打开失败, 请使用本地应用打开。");
  static inline const QString kEditTitle = QStringLiteral("在线编辑");
  static inline const QString kLeaveEditTitle = QStringLiteral("退出编辑");

  explicit WPSOnlineViewModel(DocumentServices services, QObject *parent = nullptr);

  // The window's view: toasts and the tip sheet's window.
  void setContainer(QObject *container) { m_container = container; }

  // The opener: shows the file's preview.
  void loadFileWithFile(const FileAttributeInfoPtr &file);
  void loadDoc();
  void tapOpen();
  void tapOnlineEdit();

  // The web view's navigations.
  void navigationStarted();
  void navigationFinished();
  // interrupted: the load was cut short ("帧框加载已中断").
  void navigationFailed(bool interrupted);

  const DocumentLook &look() const { return m_look; }
  bool isEdit() const { return m_isEdit; }
  FileAttributeInfoPtr selectFile() const { return m_file; }
  // Where the current file's local copy goes (nothing: no temporary folder).
  std::optional<QString> localPath() const;

 signals:
  void changed();
  // Text as HTML, shown with JavaScript off.
  void showHtml(const QString &html);
  // The local copy, shown with JavaScript off and reading nothing but itself.
  void showLocalFile(const QString &path);
  // The online editor (http or https only).
  void showEditor(const QUrl &address);

 private:
  // Downloads a fresh copy; done gets its path and content (nothing: failed).
  void downloadCopy(std::function<void(QString path, std::optional<QByteArray> content)> done);
  void preview(const QString &path, const QByteArray &content, quint64 request);
  void loadData();
  void startEditing();
  void setLoading(bool loading);
  // A load that shows nothing: the spinner stops and the failure is toasted.
  void loadFailed();
  void toastFailure();

  DocumentServices m_services;
  QPointer<QObject> m_container;
  FileAttributeInfoPtr m_file = std::make_shared<FileAttributeInfo>();
  bool m_isEdit = false;
  DocumentLook m_look;
  quint64 m_request = 0;  // the newest request; older answers are dropped
};

// The tip sheet's tick box: ticked means "do not show again". Every click
// stores the setting at once, before the sheet is confirmed or closed.
class FileWPSPopModel {
 public:
  explicit FileWPSPopModel(IDocumentFiles *documents) : m_documents(documents) {}
  bool isTip() const { return m_isTip; }
  // "icon_selct_date_n_s" while the tip is to be shown, "icon_selct_date_s"
  // when it is ticked off.
  QString tipImage() const;
  void tapTip();

 private:
  IDocumentFiles *m_documents;
  bool m_isTip = true;
};
