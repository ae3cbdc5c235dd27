#pragma once
// NetworkFileManager: the device's file API. Files, folders and categories,
// search, users to share with, tags, photos, file management, the recycle
// bin, attributes, the device's own file tasks, notes and fast folders.
//
// Every operation sends one device request through DeviceCall (see there for
// the reply branches) and reports exactly once through its completion with
// (result or nothing, text or nothing), on the main thread; with no current
// session it completes at once on the calling thread with (nothing, nothing)
// and sends nothing. Operations return at once, except the two photo
// operations marked blocking: they return only after their completion ran,
// must be called off the main thread, and on the main thread fail at once.
//
// Text arguments: a null QString is an absent value and leaves its key out of
// the request; so does an undefined QJsonValue or an empty optional. Number
// arguments are always sent.
//
// The manager keeps no session data: every operation reads the current
// session record (base URL, session token, firmware number) when called, so a
// new device login needs no new manager. Any number of operations may run at
// once; no lock is taken. The manager holds a non-owning reference to the
// shared device feature table (protocolHandler). Ownership: shared through the
// manager facade.

#include "network/Manager/call/DeviceCall.h"
#include "network/Manager/files/FileAttributeInfo.h"
#include "network/Manager/files/ShareUserInfo.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class DRVProtocolManager;

// One page of a folder or category listing: the records, and the device's
// "page" (the page returned) and "pages" (how many there are) as they arrived,
// each absent when the reply's data has none.
struct FilePage {
  FileRecords files;
  std::optional<QJsonValue> page;
  std::optional<QJsonValue> pages;
};

// One page of the files of an operation record: a FilePage with the device's
// "total" (the number of files), absent when the reply's data has none.
struct OperationFilePage {
  FileRecords files;
  std::optional<QJsonValue> page;
  std::optional<QJsonValue> pages;
  std::optional<QJsonValue> total;
};

class NetworkFileManager {
 public:
  using PageCompletion = DeviceCompletion<FilePage>;
  using RecordsCompletion = DeviceCompletion<FileRecords>;
  using ReplyCompletion = DeviceCompletion<QJsonObject>;  // the whole reply
  using DataCompletion = DeviceCompletion<QJsonValue>;    // the reply's "data"

  // The device paths of the file manager's families.
  static const QString kFilePath;        // "/drvapi/file"
  static const QString kUserPath;        // "/drvapi/user"
  static const QString kTaskPath;        // "/drvapi/v1/file/task"
  static const QString kNotePath;        // "/drvapi/v1/app/note"
  static const QString kFastFolderPath;  // "/drvapi/v1/file"

  // protocolHandler is the shared DRVProtocolManager (created on first use).
  NetworkFileManager();

  // Non-owning: the shared feature table of the connection.
  std::weak_ptr<DRVProtocolManager> protocolHandler() const { return m_protocolHandler; }
  void setProtocolHandler(std::weak_ptr<DRVProtocolManager> handler) {
    m_protocolHandler = std::move(handler);
  }

  // ---- Texts and helpers ---------------------------------------------------

  // The file manager's error table; its -40001 row asks for a token refresh.
  static const DeviceErrorTable &errorTable();
  // The table's text for a reply (nothing for no reply).
  static std::optional<QString> getErrorMsg(const std::optional<QJsonObject> &reply);
  // The short failure text.
  static QString getSystemErrorMsgWithCode(const std::optional<TransportError> &error,
                                           const std::optional<QString> &description);
  // The text before the path's last "/" (the parent folder); the empty text
  // when the path holds no "/".
  static QString getDirPath(const QString &path);
  // "show_hidden" of the listing and attribute requests: 1 from firmware
  // 5020801 on, else the client's hidden-files setting as 1 or 0.
  static int hiddenFilesFlag();

  // ---- Decoders (pure) -----------------------------------------------------

  // One record per entry of data["files"], in order (list decoder).
  static FileRecords decodeFileListWithResult(const QJsonValue &data);
  // One record per entry of an array, in order (array decoder).
  static FileRecords decodeFileListWithFileArray(const QJsonValue &entries);
  // The "name" of each entry of data["files"], in order.
  static QStringList decodeFileNameListWithResult(const QJsonValue &data);
  // One tag per entry of a list, in order (an entry that is not an object
  // gives a tag with every field 0 or absent); nothing else gives no tags.
  static QList<TagInfo> decodeTagList(const QJsonValue &entries);

  // ---- Folder and category listings ----------------------------------------

  // One page of folders: "list" with the sort order, "ftype" "all", the
  // hidden-files flag. Time-out failure text. The order is the stored sort
  // key unless the caller gives one ("name_asc", "size_desc", ...).
  void doFetcherFileListWithPathArray(const QStringList &paths, qint64 page, qint64 num, PageCompletion done);
  void doFetcherFileListWithPathArray(const QStringList &paths, qint64 page, qint64 num, const QString &order,
                                      PageCompletion done);
  // One folder of a category; sends the hidden-files setting alone.
  void doFetcherFileListWithPath(const QString &path, const QJsonValue &classify, const QJsonValue &page,
                                 const QJsonValue &num, RecordsCompletion done);
  // Every entry of a category under the paths ("num" 10000000, no "page").
  void doFetcherFileListWithPathArray(const QStringList &paths, const QJsonValue &classify,
                                      RecordsCompletion done);
  // A page by type: "-1" recent files, the BT-seed category, "pic", "doc", others.
  void doFetcherFileListWithFileType(const QString &type, const QString &path, qint64 page, qint64 num,
                                     PageCompletion done);
  // Documents ("all": the five document categories).
  void doFetcherDocumentListWithType(const QString &type, const QString &path, qint64 page, qint64 num,
                                     PageCompletion done);
  // Recent files, 200 a page; num is not used.
  void doFetcherRecentlyFileListWithPage(const QJsonValue &page, qint64 num, PageCompletion done);
  // A folder of a category, whole records (not names). Time-out failure text.
  void doFetcherFileNameListWithPath(const QString &path, const QJsonValue &classify, PageCompletion done);
  // Category views from the file database; no areas: the key is left out.
  void doFetcherFileClassifyWithPathArray(const std::optional<QJsonArray> &areas, qint64 page, qint64 num,
                                          const QStringList &categories, PageCompletion done);
  // Sub-folders of a folder (no sort order).
  void doFetcherDirectoryListWithPath(const QString &path, RecordsCompletion done);

  // ---- Search, users, tags ------------------------------------------------

  // A page of search results. The private and public spaces are searched in
  // the file database ("searchdb"), other paths by walking them ("search").
  // "path" by kind: 1 the path or else the public space, 11 none, any other
  // the path or else the root.
  void doSearch(qint64 kind, const QJsonValue &classify, const QJsonValue &page,
                const std::optional<QString> &path, const QString &keyword, PageCompletion done);

  void doFetcherUsersWithCompletion(DeviceCompletion<QList<ShareUserInfo>> done);
  void doFetcherTagListWithCompletion(DeviceCompletion<QList<TagInfo>> done);
  void doFetcherFileListWithTagID(qint64 tagId, RecordsCompletion done);

  // ---- Photos ----------------------------------------------------------------

  // Every month of the time line, in order.
  void doFetcherPhotoTimeAxisWithCompletion(DeviceCompletion<QJsonArray> done);
  // Blocking: the pictures of a month.
  void doFetcherPhotoWithMonth(const QJsonValue &month, qint64 num, PageCompletion done);
  // The city list ("data"; nothing for JSON null). Its success text is
  // "城市列表为空" whatever the list holds.
  void doFetcherPhotoCitylistWithCompletion(DataCompletion done);
  // Blocking: the pictures of a city.
  void doFetcherPhotoWithCity(const QJsonValue &city, qint64 num, PageCompletion done);

  // ---- File management (each gives the whole reply) ------------------------

  // The new folder's path is the parent and the name joined by one "/".
  void doNewFolderWithPath(const QString &parentPath, const QString &dirName, ReplyCompletion done);
  void doRenameFile(const QString &path, const QString &newName, ReplyCompletion done);
  // The device copies as a task of its own.
  void doCopyFiles(const FileRecords &files, const QString &toPath, ReplyCompletion done);
  // Waits up to 300 s for the reply.
  void doMoveFiles(const FileRecords &files, const QString &toPath, ReplyCompletion done);
  // To the recycle bin ("delete"), or for good ("deleteshift") when isClean is
  // set or any file is in the safe box or on a USB disk.
  void doDeleteFiles(const FileRecords &files, bool isClean, ReplyCompletion done);
  // Decrypts an encrypted file, else encrypts it; the texts follow the
  // record's fileEncrypt when the reply arrives.
  void doCryptFile(const FileAttributeInfoPtr &file, const QString &password, ReplyCompletion done);
  void doUnzipFile(const FileAttributeInfoPtr &file, ReplyCompletion done);
  void doShareFiles(const FileRecords &files, const ShareUserInfo &user, ReplyCompletion done);

  // ---- Recycle bin -----------------------------------------------------------

  void doRestoreRecycleFiles(const FileRecords &files, ReplyCompletion done);
  // Empties the recycle bins of all areas.
  void doCleanRecycleWithCompletion(ReplyCompletion done);

  // ---- Tags (colour index: the device gets index + 1) -----------------------

  void doNewTag(const QString &name, qint64 colorId, ReplyCompletion done);
  void doEditTag(qint64 tagId, const QString &name, qint64 colorId, ReplyCompletion done);
  void doDeleteTag(qint64 tagId, ReplyCompletion done);
  void doAddFilesToTag(const FileRecords &files, qint64 tagId, ReplyCompletion done);
  void doDeleteFilesFromTag(qint64 tagId, const FileRecords &files, ReplyCompletion done);

  // ---- Attributes and device file tasks ------------------------------------

  // The whole reply ("data": "size", "dirs", "files"); device code -40004
  // reads "-40004".
  void doFetcherAttributeWithFileInfo(const FileAttributeInfoPtr &file, ReplyCompletion done);
  // The device's task list ("list") or counts ("count", which adds "status").
  void doOptTaskWithMethod(const QString &method, const QStringList &types, qint64 area, DataCompletion done);
  // "cancel" or "delete" one task.
  void doOptTaskWithCMD(const QString &cmd, const QString &pid, DataCompletion done);

  // ---- Notebooks (each gives the reply's "data") ---------------------------

  // "pattern" is sent only when it holds at least one character.
  void doFetcherNotebookListWithArea(const QJsonValue &area, const QString &pattern, DataCompletion done);
  // "nid" is the element of a one-element list, else the list.
  void doDeleteNotebookWithNid(const std::optional<QJsonArray> &nids, DataCompletion done);
  void doShareNotebookWithNid(const QJsonValue &nid, const QJsonValue &users, DataCompletion done);
  void doTopNotebookWithNid(const QJsonValue &nid, const QJsonValue &cmd, DataCompletion done);
  void doMoveNotebookWithNid(const std::optional<QJsonArray> &nids, const QJsonValue &toArea,
                             DataCompletion done);
  // A note's text by GET "/drvapi/v1/app/note/content?session=&nid=" (the
  // nid percent-encoded) + "&action=open", kept in memory only: (the text or
  // nothing, the transport error or nothing). A text longer than the stream
  // controller's read-back limit fails with kDataLengthExceedsMaximum. The
  // address carries the session, so it is never logged. Without a session
  // record: (nothing, nothing) at once.
  using NoteContentCompletion =
      std::function<void(std::optional<QByteArray> text, std::optional<TransportError> error)>;
  void doFetcherNotebookContentWithNid(const QString &nid, NoteContentCompletion done);
  // Saves a note's text as a multipart POST to "/drvapi/v1/app/note/create"
  // (nid absent) or ".../update": the fields "session", "name" "note.txt",
  // "area" and "nid" (update only), and the text in the part "file" named
  // "note.txt" of the content type "file". "result" true: the reply's "data"
  // (JSON null when it has none) and "请求成功"; otherwise nothing and the
  // error table's text, or the short failure text when no reply came.
  void doSaveNotebookWithText(const QByteArray &text, qint64 area, const std::optional<QString> &nid,
                              DataCompletion done);

  // ---- Fast folders ----------------------------------------------------------

  // The fast folders as records (array decoder: sid, fid).
  void doFetcherFastFolderWithCompletion(RecordsCompletion done);
  // Identifiers not given are left out of the request.
  void doAddFastFolderWithFid(std::optional<qint64> fid, DataCompletion done);
  void doRemoveFastFolderWithSid(std::optional<qint64> sid, DataCompletion done);
  // Neighbours are sent only when given.
  void doDragFastFolderWithSid(std::optional<qint64> sid, std::optional<qint64> upSid,
                               std::optional<qint64> downSid, DataCompletion done);

  // ---- Preferred folders, duplicates, operation records ("/drvapi/v1/file") ----
  // Each gives the reply's "data" unless it says otherwise; a transport
  // failure reads "请求超时" or the failure word.

  void doFetcherPreferdirWithSource(const QJsonValue &source, const QJsonValue &ftype, DataCompletion done);
  // No source: "manual".
  void doAddPreferdirWithFtype(const QJsonValue &ftype, const QJsonValue &title, const QJsonValue &source,
                               const QJsonValue &description, const QJsonValue &fid, DataCompletion done);
  void doRemovePreferdirWithID(const QJsonValue &id, const QJsonValue &fid, const QJsonValue &ftype,
                               DataCompletion done);
  // "dir" only when the list holds a path.
  void doGetRedundantListWithPathArray(const std::optional<QJsonArray> &paths, DataCompletion done);
  void doGetRedundantInfoWithMD5Array(const QJsonValue &md5s, const std::optional<QJsonArray> &paths,
                                      DataCompletion done);
  void doFetcherOperationDateWithCompletion(DataCompletion done);
  void doFetcherOperationGroupWithDate(const QJsonValue &date, DataCompletion done);
  void doFetcherOperationFileListWithTag(const QJsonValue &tag, qint64 page, qint64 num,
                                         DeviceCompletion<OperationFilePage> done);
  void doDeleteOperationRecordsWithTags(const QJsonValue &tags, DataCompletion done);

  // ---- Smart album ("/drvapi/v1/smartkit") and media filter ("/drvapi/v1/file") ----
  // Each gives the reply's "data" unless it says otherwise; a transport
  // failure reads "请求超时" or the failure word. "Feature 26" is the device's
  // "sk_addr_list_v1" in the feature table.

  // "cmd" "list_v1" with feature 26, else "list".
  void doFetcherLocationFileListWithPage(const QJsonValue &page, qint64 num, DataCompletion done);
  // The pictures inside a map area (corners sent as single-precision numbers).
  void doFetcherFileListWithSw_lng(float swLng, float swLat, float neLng, float neLat, const QJsonValue &page,
                                   qint64 num, DataCompletion done);
  void doFetcherSmartKitStatusWithCompletion(DataCompletion done);
  // "show_hidden" goes as a floating-point number.
  void doFetcherPersonListIsShowHidden(qint64 showHidden, DataCompletion done);
  void doDeletePersonListWithCid(const QJsonValue &cid, DataCompletion done);
  // With feature 26 (asked again at the reply) the data's "list", else "data".
  void doFetcherPersonPicListWithCID(const QJsonValue &cid, const QJsonValue &page, const QJsonValue &num,
                                     DataCompletion done);
  void doFetcherPersonVideoWithCID(const QJsonValue &cid, DataCompletion done);
  void doFetcherRenamePersonWithCID(const QJsonValue &cid, const QJsonValue &newName, DataCompletion done);
  void doChangePicsCidWithPicArray(const QJsonValue &pictures, const QJsonValue &srcCid,
                                   const QJsonValue &dstCid, DataCompletion done);
  void doMergeSetPersonWithDSTCid(const QJsonValue &dstCid, const QJsonValue &srcCids, DataCompletion done);
  void doSetNotThePersonWithCID(const QJsonValue &cid, const QJsonValue &fid, DataCompletion done);
  // "hidden" goes as a 32-bit integer.
  void doFetcherSetPersonStateWithCID(const QJsonValue &cid, qint64 hidden, DataCompletion done);
  // "count" only when above 0.
  void doOptPersonMinshowWithCount(qint64 count, DataCompletion done);
  void doSetPersonCoverWithCid(const QJsonValue &cid, qint64 fid, DataCompletion done);
  void doFetcherMemoryListWithCompletion(DataCompletion done);
  void doDeleteMemoryCid(const QJsonValue &cid, DataCompletion done);
  void doRenameMemoryCid(qint64 cid, const QJsonValue &name, DataCompletion done);
  void doFetcherMemoryPicListWithMID(qint64 mid, DataCompletion done);
  // "list_all" when all is set, else "list".
  void doFetcherThingsListIsAll(bool all, DataCompletion done);
  void getThingsAvatarListWithCID(const QJsonValue &cid, DataCompletion done);
  // With feature 26 (asked again at the reply) the data's "files", else "data".
  void doFetcherThingsPicListWithCID(const QJsonValue &cid, const QJsonValue &page, const QJsonValue &num,
                                     DataCompletion done);
  void doSetNotTheSceneWithCID(const QJsonValue &cid, const QJsonValue &fid, DataCompletion done);
  void doFetcherImageClusterWithFid(qint64 fid, DataCompletion done);
  void doSetImageClusterWithMid(const QJsonValue &mid, const QJsonValue &cid, DataCompletion done);
  // The data's "dir".
  void doFetcherMediaFilterListWithType(const QJsonValue &type, DataCompletion done);
  void doUpdateMediaFilterListWithType(const QJsonValue &type, const QJsonValue &dirs, DataCompletion done);

 private:
  std::weak_ptr<DRVProtocolManager> m_protocolHandler;
};
