// Every operation of the file manager against the fake device, one table row
// each: the request it sends (path, "method", session, the exact params, so
// absent keys show too), the result it decodes from a scripted reply with its
// success text, the texts of device errors, the expired session, and its
// transport-failure form.
#include "network/Manager/DeviceTestKit.h"

#include "network/Manager/files/NetworkFileManager.h"

namespace NetworkFileManagerTestFile {  // own names in a unity batch

using namespace devicetest;
using Sink = DeviceCapture::Sink;
using testkit::Reply;

namespace {

// Builds a record with just the fields that the requests read. The encrypt value decides what
// doCryptFile sends: rec("/a", 0) leads to the encrypt command and rec("/a", 1) to decrypt, with
// different texts for each.
FileAttributeInfoPtr rec(const char *path, qint32 encrypt = 0) {
  auto r = std::make_shared<FileAttributeInfo>();
  r->fullName = QString::fromUtf8(path);
  r->fileEncrypt = encrypt;
  return r;
}

// Keeps the order of the paths, which matters because the expected params hold them as an array:
// recs({"/a", "/b"}) must go out as ["/a","/b"]. A call on one record still sends an array of one,
// as in the Move row.
FileRecords recs(std::initializer_list<const char *> paths) {
  FileRecords out;
  for (const char *p : paths) out.append(rec(p));
  return out;
}

// The target of the ShareWithUser row. Its params hold only "touser":"bob", so the name is what
// goes to the device, and the id 1001 must not appear in the request.
ShareUserInfo bob() {
  return {QStringLiteral("1001"), QStringLiteral("bob")};
}

// Scripted replies and what they decode to in each result shape.
constexpr const char *kPageReply =
    R"({"result":true,"data":{"files":[{"name":"a","path":"/a","size":5}],"page":0,"pages":3}})";
// The paged shape: the records together with page and pages from the reply. Each record is written
// with path, sid and fid only, so the name and size in the scripted reply are not compared by
// these rows; the decoder tests cover such fields. The reply has no sid or id, hence the zeros.
constexpr const char *kPage = R"({"files":[{"path":"/a","sid":0,"fid":0}],"page":0,"pages":3})";
// The bare shape, for operations that hand over the records and drop the page numbers. It is
// decoded from the same reply as kPage, so a row's choice between the two is what pins down the
// shape of its operation's result.
constexpr const char *kRecords = R"([{"path":"/a","sid":0,"fid":0}])";

// How a row's transport failures read: its word in the row's form.
struct Failure {
  // The text that names the failed operation, for example "删除失败". It is kept apart from the code
  // because the forms join the two differently, and Short drops it altogether on a time-out.
  const char *word;
  // Chosen per row and not per method: Encrypt and Decrypt both call doCryptFile, yet the first
  // reads as FullAfterColon and the second as Full.
  FailureForm form;
};
using OpCase = OperationRow<NetworkFileManager, Failure>;

// A row holds its name, the call, the path, the "method", the exact params, the scripted reply,
// the expected result, the success text, and the failure word with its form. The params pin down
// choices the manager makes: in DeleteWithUsbFileIsForGood one path under /sata/usbdisk/ among
// three turns the whole request from delete into deleteshift, and colour 0 in
// NewTagNumbersColoursFromOne goes out as 1. PhotoCitiesNull expects nullptr because its data is
// null. The two rows that end in true are the photo calls that refuse the main thread.
const OpCase kOps[] = {
    // ---- Listings ----
    {"ListPageOfFolders", DEVICE_CALL(doFetcherFileListWithPathArray({"/a", "/b"}, 0, 200, done)),
     "/drvapi/file", "list",
     R"({"path":["/a","/b"],"order":"name_asc","ftype":"all","page":0,"num":200,"show_hidden":1})",
     kPageReply, kPage, "获取文件列表成功", "获取文件列表失败", FailureForm::Timeout},
    {"ListFolderOfCategorySendsTheSettingAlone",
     DEVICE_CALL(doFetcherFileListWithPath("/sata/usbdisk/", QJsonValue("all"), QJsonValue(0),
                                           QJsonValue(1000000), done)),
     "/drvapi/file", "list",
     R"({"path":"/sata/usbdisk/","show_hidden":0,"order":"name_asc","ftype":["all"],"num":1000000,"page":0})",
     kPageReply, kRecords, "获取文件列表成功", "获取文件列表失败", FailureForm::Short},
    {"ListWholeCategory", DEVICE_CALL(doFetcherFileListWithPathArray({"public/"}, QJsonValue("all"), done)),
     "/drvapi/file", "list",
     R"({"path":["public/"],"show_hidden":1,"order":"name_asc","ftype":"all","num":10000000})", kPageReply,
     kRecords, "获取文件列表成功", "获取文件列表失败", FailureForm::Short},
    {"ListByTypeRecent", DEVICE_CALL(doFetcherFileListWithFileType("-1", "/p", 2, 50, done)), "/drvapi/file",
     "recent", R"({"num":200,"order":"name_asc","ftype":"all","path":"/p","show_hidden":1,"page":2})",
     kPageReply, kPage, "获取文件列表成功", "获取文件列表失败", FailureForm::Full},
    {"ListByTypeBtSeeds", DEVICE_CALL(doFetcherFileListWithFileType("torrent", "/p", 0, 50, done)),
     "/drvapi/file", "listdb",
     R"({"area":[0,1,2,3],"num":1000000,"order":"name_asc","ftype":"torrent","show_hidden":1,"page":0})",
     kPageReply, kPage, "获取文件列表成功", "获取文件列表失败", FailureForm::Full},
    {"ListByTypePictures", DEVICE_CALL(doFetcherFileListWithFileType("pic", "/p", 1, 50, done)),
     "/drvapi/file", "listdb",
     R"({"num":50,"order":"cttime_desc","ftype":"pic","path":"/p","show_hidden":1,"page":1})", kPageReply,
     kPage, "获取文件列表成功", "获取文件列表失败", FailureForm::Full},
    {"ListByTypeDocuments", DEVICE_CALL(doFetcherFileListWithFileType("doc", "/p", 1, 50, done)),
     "/drvapi/file", "listdb",
     R"({"num":50,"order":"name_asc","ftype":["txt","doc","xls","ppt","pdf"],"path":"/p","show_hidden":1,"page":1})",
     kPageReply, kPage, "获取文件列表成功", "获取文件列表失败", FailureForm::Full},
    {"ListEveryDocument", DEVICE_CALL(doFetcherDocumentListWithType("all", "/p", 1, 20, done)),
     "/drvapi/file", "listdb",
     R"({"num":20,"order":"name_asc","ftype":["txt","doc","xls","ppt","pdf"],"path":"/p","page":1,"show_hidden":1})",
     kPageReply, kPage, "获取文件列表成功", "获取文件列表失败", FailureForm::Full},
    {"ListOneDocumentType", DEVICE_CALL(doFetcherDocumentListWithType("pdf", "/p", 1, 20, done)),
     "/drvapi/file", "listdb",
     R"({"num":20,"order":"name_asc","ftype":["pdf"],"path":"/p","page":1,"show_hidden":1})", kPageReply,
     kPage, "获取文件列表成功", "获取文件列表失败", FailureForm::Full},
    {"ListRecentIgnoresTheCount", DEVICE_CALL(doFetcherRecentlyFileListWithPage(QJsonValue("3"), 999, done)),
     "/drvapi/file", "recent", R"({"num":200,"page":3})", kPageReply, kPage, "获取文件列表成功",
     "获取文件列表失败", FailureForm::Full},
    {"ListNamesGivesWholeRecords",
     DEVICE_CALL(doFetcherFileNameListWithPath("/p", QJsonValue(QJsonArray{"pic"}), done)), "/drvapi/file",
     "list", R"({"path":"/p","order":"name_asc","ftype":["pic"],"show_hidden":1})", kPageReply, kPage,
     "获取文件列表成功", "获取文件列表失败", FailureForm::Timeout},
    {"ListCategoryInAreas",
     DEVICE_CALL(doFetcherFileClassifyWithPathArray(QJsonArray{0, 1}, 0, 100, {"pic"}, done)), "/drvapi/file",
     "listdb", R"({"area":[0,1],"order":"name_asc","ftype":["pic"],"page":0,"num":100,"show_hidden":1})",
     kPageReply, kPage, "获取文件列表成功", "获取文件列表失败", FailureForm::Full},
    {"ListCategoryWithoutAreas",
     DEVICE_CALL(doFetcherFileClassifyWithPathArray(std::nullopt, 0, 100, {"audio"}, done)), "/drvapi/file",
     "listdb", R"({"order":"name_asc","ftype":["audio"],"page":0,"num":100,"show_hidden":1})", kPageReply,
     kPage, "获取文件列表成功", "获取文件列表失败", FailureForm::Full},
    {"ListSubFolders", DEVICE_CALL(doFetcherDirectoryListWithPath("/p", done)), "/drvapi/file", "list",
     R"({"path":"/p","show_hidden":1,"ftype":"dir"})", kPageReply, kRecords, "获取文件列表成功",
     "获取文件列表失败", FailureForm::Full},
    // ---- Search ----
    {"SearchPrivateSpaceInTheDatabase",
     DEVICE_CALL(doSearch(0, QJsonValue("all"), QJsonValue("2"), "/home/a", "cat", done)), "/drvapi/file",
     "searchdb", R"({"path":"/home/a","order":"name_asc","ftype":"all","pattern":"cat","num":200,"page":2})",
     kPageReply, kPage, "获取文件列表成功", "获取文件列表失败", FailureForm::Full},
    {"SearchPublicSpaceInTheDatabase",
     DEVICE_CALL(doSearch(1, QJsonValue("all"), QJsonValue(0), "public/docs", "cat", done)), "/drvapi/file",
     "searchdb",
     R"({"path":"public/docs","order":"name_asc","ftype":"all","pattern":"cat","num":200,"page":0})",
     kPageReply, kPage, "获取文件列表成功", "获取文件列表失败", FailureForm::Full},
    {"SearchUsbDiskByWalking",
     DEVICE_CALL(doSearch(0, QJsonValue("all"), QJsonValue(0), "/sata/usbdisk/", "cat", done)),
     "/drvapi/file", "search",
     R"({"path":"/sata/usbdisk/","order":"name_asc","ftype":"all","pattern":"cat","num":200,"page":0})",
     kPageReply, kPage, "获取文件列表成功", "获取文件列表失败", FailureForm::Full},
    {"SearchWithoutPathFromTheRoot",
     DEVICE_CALL(doSearch(0, QJsonValue("all"), QJsonValue(0), std::nullopt, "cat", done)), "/drvapi/file",
     "search", R"({"path":"/","order":"name_asc","ftype":"all","pattern":"cat","num":200,"page":0})",
     kPageReply, kPage, "获取文件列表成功", "获取文件列表失败", FailureForm::Full},
    {"SearchPublicWithoutPath",
     DEVICE_CALL(doSearch(1, QJsonValue("pic"), QJsonValue(0), std::nullopt, "cat", done)), "/drvapi/file",
     "search", R"({"path":"public/","order":"name_asc","ftype":"pic","pattern":"cat","num":200,"page":0})",
     kPageReply, kPage, "获取文件列表成功", "获取文件列表失败", FailureForm::Full},
    {"SearchKindElevenSendsNoPath",
     DEVICE_CALL(doSearch(11, QJsonValue("all"), QJsonValue(0), "/home/a", "cat", done)), "/drvapi/file",
     "searchdb", R"({"order":"name_asc","ftype":"all","pattern":"cat","num":200,"page":0})", kPageReply,
     kPage, "获取文件列表成功", "获取文件列表失败", FailureForm::Full},
    // ---- Users, tags, photos ----
    {"ListUsers", DEVICE_CALL(doFetcherUsersWithCompletion(done)), "/drvapi/user", "list",
     R"({"type":"all"})",
     R"({"result":true,"data":{"users":[{"uid":1000,"username":"amy"},{"uid":"1001"}]}})",
     R"([{"uid":"1000","username":"amy"},{"uid":"1001","username":null}])", "获取用户列表成功",
     "获取用户列表失败", FailureForm::Full},
    {"ListTags", DEVICE_CALL(doFetcherTagListWithCompletion(done)), "/drvapi/file", "tags",
     R"({"cmd":"list"})", R"({"result":true,"data":[{"id":3,"uid":1000,"name":"red","color":2}]})",
     R"([{"id":3,"uid":1000,"name":"red","color":2}])", "获取标签列表成功", "获取标签列表失败",
     FailureForm::Full},
    {"ListFilesOfTag", DEVICE_CALL(doFetcherFileListWithTagID(7, done)), "/drvapi/file", "tag",
     R"({"cmd":"files","id":7})", kPageReply, kRecords, "获取文件列表成功", "获取文件列表失败",
     FailureForm::Full},
    {"PhotoTimeLine", DEVICE_CALL(doFetcherPhotoTimeAxisWithCompletion(done)), "/drvapi/file", "timeline",
     R"({"ftype":"pic"})",
     R"({"result":true,"data":[{"months":["2024-02","2024-01"]},{"months":["2023-12"]}]})",
     R"(["2024-02","2024-01","2023-12"])", "请求成功", "请求失败", FailureForm::Full},
    {"PhotosOfMonth", DEVICE_CALL(doFetcherPhotoWithMonth(QJsonValue("202401"), 30, done)), "/drvapi/file",
     "listdb", R"({"order":"cttime_desc","ftype":"pic","num":30,"month":202401})", kPageReply, kPage,
     "获取文件列表成功", "获取文件列表失败", FailureForm::Full, true},
    {"PhotoCities", DEVICE_CALL(doFetcherPhotoCitylistWithCompletion(done)), "/drvapi/file", "locations",
     R"({"type":"city"})", R"({"result":true,"data":["Hangzhou"]})", R"(["Hangzhou"])", "城市列表为空",
     "请求失败", FailureForm::Full},
    {"PhotoCitiesNull", DEVICE_CALL(doFetcherPhotoCitylistWithCompletion(done)), "/drvapi/file", "locations",
     R"({"type":"city"})", R"({"result":true,"data":null})", nullptr, "城市列表为空", "请求失败",
     FailureForm::Full},
    {"PhotosOfCity", DEVICE_CALL(doFetcherPhotoWithCity(QJsonValue("Hangzhou"), 30, done)), "/drvapi/file",
     "location", R"({"type":"city","location":"Hangzhou","num":30})", kPageReply, kPage, "获取文件列表成功",
     "获取文件列表失败", FailureForm::Full, true},
    // ---- File management ----
    {"NewFolder", DEVICE_CALL(doNewFolderWithPath("/a/", "new", done)), "/drvapi/file", "manage",
     R"({"path":"/a/new","cmd":"mkdir"})", kDataReply, kDataReply, "新建目录成功", "新建目录失败",
     FailureForm::Full},
    {"NewFolderAddsTheMissingSlash", DEVICE_CALL(doNewFolderWithPath("/a", "new", done)), "/drvapi/file",
     "manage", R"({"path":"/a/new","cmd":"mkdir"})", kDataReply, kDataReply, "新建目录成功", "新建目录失败",
     FailureForm::Full},
    {"Rename", DEVICE_CALL(doRenameFile("/a/x", "y", done)), "/drvapi/file", "manage",
     R"({"path":"/a/x","newname":"y","cmd":"rename"})", kDataReply, kDataReply, "文件重命名成功",
     "文件重命名失败", FailureForm::Full},
    {"Copy", DEVICE_CALL(doCopyFiles(recs({"/a", "/b"}), "/c", done)), "/drvapi/file", "manage",
     R"({"path":["/a","/b"],"cmd":"copy","todir":"/c","show_progress":1,"client":"mac"})", kDataReply,
     kDataReply, "复制文件请求成功", "复制文件请求失败", FailureForm::Full},
    {"Move", DEVICE_CALL(doMoveFiles(recs({"/a"}), "/c", done)), "/drvapi/file", "manage",
     R"({"path":["/a"],"cmd":"move","todir":"/c","client":"mac"})", kDataReply, kDataReply, "移动文件成功",
     "移动文件失败", FailureForm::Full},
    {"DeleteToRecycleBin", DEVICE_CALL(doDeleteFiles(recs({"/home/a", "/home/b"}), false, done)),
     "/drvapi/file", "manage", R"({"path":["/home/a","/home/b"],"cmd":"delete"})", kDataReply, kDataReply,
     "删除成功", "删除失败", FailureForm::Full},
    {"DeleteWithUsbFileIsForGood",
     DEVICE_CALL(doDeleteFiles(recs({"/home/a", "/sata/usbdisk/x", "/home/b"}), false, done)), "/drvapi/file",
     "manage", R"({"path":["/home/a","/sata/usbdisk/x","/home/b"],"cmd":"deleteshift"})", kDataReply,
     kDataReply, "删除成功", "删除失败", FailureForm::Full},
    {"DeleteInSafeBoxIsForGood", DEVICE_CALL(doDeleteFiles(recs({"/u/.SafeBox/a"}), false, done)),
     "/drvapi/file", "manage", R"({"path":["/u/.SafeBox/a"],"cmd":"deleteshift"})", kDataReply, kDataReply,
     "删除成功", "删除失败", FailureForm::Full},
    {"DeleteClean", DEVICE_CALL(doDeleteFiles(recs({"/home/a"}), true, done)), "/drvapi/file", "manage",
     R"({"path":["/home/a"],"cmd":"deleteshift"})", kDataReply, kDataReply, "删除成功", "删除失败",
     FailureForm::Full},
    {"DeleteNothing", DEVICE_CALL(doDeleteFiles({}, false, done)), "/drvapi/file", "manage",
     R"({"path":[],"cmd":"delete"})", kDataReply, kDataReply, "删除成功", "删除失败", FailureForm::Full},
    {"Encrypt", DEVICE_CALL(doCryptFile(rec("/a", 0), "pw", done)), "/drvapi/file", "manage",
     R"({"path":"/a","password":"pw","cmd":"encrypt"})", kDataReply, kDataReply, "文件正在加密...",
     "文件加密失败", FailureForm::FullAfterColon},
    {"Decrypt", DEVICE_CALL(doCryptFile(rec("/a", 1), "pw", done)), "/drvapi/file", "manage",
     R"({"path":"/a","password":"pw","cmd":"decrypt"})", kDataReply, kDataReply, "文件正在解密...",
     "文件解密失败", FailureForm::Full},
    {"Unzip", DEVICE_CALL(doUnzipFile(rec("/a.zip"), done)), "/drvapi/file", "manage",
     R"({"path":"/a.zip","cmd":"extract"})", kDataReply, kDataReply, "文件正在解压...", "文件解压失败",
     FailureForm::Full},
    {"ShareWithUser", DEVICE_CALL(doShareFiles(recs({"/a"}), bob(), done)), "/drvapi/file", "manage",
     R"({"path":["/a"],"cmd":"share","touser":"bob"})", kDataReply, kDataReply, "分享文件成功",
     "分享文件失败", FailureForm::Full},
    {"RestoreFromRecycleBin", DEVICE_CALL(doRestoreRecycleFiles(recs({"/a"}), done)), "/drvapi/file",
     "recycle", R"({"path":["/a"],"cmd":"restore"})", kDataReply, kDataReply, "恢复文件成功", "恢复文件失败",
     FailureForm::Full},
    {"EmptyRecycleBin", DEVICE_CALL(doCleanRecycleWithCompletion(done)), "/drvapi/file", "recycle",
     R"({"area":[0,1,2,3],"cmd":"clean"})", kDataReply, kDataReply, "清空回收站成功", "删除失败",
     FailureForm::Full},
    {"NewTagNumbersColoursFromOne", DEVICE_CALL(doNewTag("red", 0, done)), "/drvapi/file", "tags",
     R"({"name":"red","cmd":"create","color":1})", kDataReply, kDataReply, "新建标签成功", "新建标签失败",
     FailureForm::Full},
    {"EditTag", DEVICE_CALL(doEditTag(3, "blue", 4, done)), "/drvapi/file", "tags",
     R"({"name":"blue","cmd":"update","color":5,"id":3})", kDataReply, kDataReply, "编辑标签成功",
     "编辑标签失败", FailureForm::Full},
    {"DeleteTag", DEVICE_CALL(doDeleteTag(3, done)), "/drvapi/file", "tags", R"({"cmd":"delete","id":3})",
     kDataReply, kDataReply, "删除标签成功", "删除标签失败", FailureForm::Full},
    {"AddFilesToTag", DEVICE_CALL(doAddFilesToTag(recs({"/a"}), 3, done)), "/drvapi/file", "tag",
     R"({"path":["/a"],"cmd":"add","id":3})", kDataReply, kDataReply, "添加文件到标签成功",
     "添加文件到标签失败", FailureForm::Full},
    {"RemoveFilesFromTag", DEVICE_CALL(doDeleteFilesFromTag(3, recs({"/a"}), done)), "/drvapi/file", "tag",
     R"({"path":["/a"],"cmd":"remove","id":3})", kDataReply, kDataReply, "从标签中移除文件成功",
     "从标签中移除文件失败", FailureForm::Full},
    // ---- Attributes and device tasks ----
    {"Attributes", DEVICE_CALL(doFetcherAttributeWithFileInfo(rec("/a"), done)), "/drvapi/file", "manage",
     R"({"path":"/a","show_hidden":1,"cmd":"attributes"})", kDataReply, kDataReply, "请求成功", "请求失败",
     FailureForm::Full},
    {"TaskList", DEVICE_CALL(doOptTaskWithMethod("list", {"cp", "mv"}, 1, done)), "/drvapi/v1/file/task",
     "list", R"({"types":["cp","mv"],"area":1})", kDataReply, kData, "请求成功", "请求失败",
     FailureForm::Short},
    {"TaskCount", DEVICE_CALL(doOptTaskWithMethod("count", {"zip"}, 2, done)), "/drvapi/v1/file/task",
     "count", R"({"types":["zip"],"area":2,"status":[0,1,2]})", kDataReply, kData, "请求成功", "请求失败",
     FailureForm::Short},
    {"TaskCancel", DEVICE_CALL(doOptTaskWithCMD("cancel", "p-9", done)), "/drvapi/v1/file/task", "manage",
     R"({"pid":"p-9","cmd":"cancel"})", kDataReply, kData, "请求成功", "请求失败", FailureForm::Short},
    // ---- Notebooks ----
    {"NotesWithPattern", DEVICE_CALL(doFetcherNotebookListWithArea(QJsonValue(4), "t", done)),
     "/drvapi/v1/app/note", "list", R"({"area":4,"pattern":"t"})", R"({"result":true,"data":[{"nid":"n1"}]})",
     R"([{"nid":"n1"}])", "请求成功", "请求失败", FailureForm::Short},
    {"NotesEmptyPatternIsLeftOut", DEVICE_CALL(doFetcherNotebookListWithArea(QJsonValue(0), "", done)),
     "/drvapi/v1/app/note", "list", R"({"area":0})", kDataReply, kData, "请求成功", "请求失败",
     FailureForm::Short},
    {"NotesNoPattern", DEVICE_CALL(doFetcherNotebookListWithArea(QJsonValue(0), QString(), done)),
     "/drvapi/v1/app/note", "list", R"({"area":0})", kDataReply, kData, "请求成功", "请求失败",
     FailureForm::Short},
    {"DeleteOneNoteSendsTheId", DEVICE_CALL(doDeleteNotebookWithNid(QJsonArray{"n1"}, done)),
     "/drvapi/v1/app/note", "delete", R"({"nid":"n1"})", kDataReply, kData, "请求成功", "请求失败",
     FailureForm::Short},
    {"DeleteTwoNotesSendsTheList", DEVICE_CALL(doDeleteNotebookWithNid(QJsonArray{"n1", "n2"}, done)),
     "/drvapi/v1/app/note", "delete", R"({"nid":["n1","n2"]})", kDataReply, kData, "请求成功", "请求失败",
     FailureForm::Short},
    {"DeleteNoNotesSendsAnEmptyList", DEVICE_CALL(doDeleteNotebookWithNid(QJsonArray{}, done)),
     "/drvapi/v1/app/note", "delete", R"({"nid":[]})", kDataReply, kData, "请求成功", "请求失败",
     FailureForm::Short},
    {"ShareNote", DEVICE_CALL(doShareNotebookWithNid(QJsonValue("n1"), QJsonArray{"bob"}, done)),
     "/drvapi/v1/app/note", "share", R"({"nid":"n1","to_user":["bob"]})", kDataReply, kData, "请求成功",
     "请求失败", FailureForm::Short},
    {"PinNote", DEVICE_CALL(doTopNotebookWithNid(QJsonValue("n1"), QJsonValue("top"), done)),
     "/drvapi/v1/app/note", "top", R"({"nid":"n1","cmd":"top"})", kDataReply, kData, "请求成功", "请求失败",
     FailureForm::Short},
    {"MoveNote", DEVICE_CALL(doMoveNotebookWithNid(QJsonArray{"n1"}, QJsonValue(4), done)),
     "/drvapi/v1/app/note", "move", R"({"nid":"n1","to_area":4})", kDataReply, kData, "请求成功", "请求失败",
     FailureForm::Short},
    // ---- Fast folders ----
    {"FastFolders", DEVICE_CALL(doFetcherFastFolderWithCompletion(done)), "/drvapi/v1/file", "shortcutdir",
     R"({"cmd":"list","client":"mac"})",
     R"({"result":true,"data":[{"sid":5,"id":77,"path":"/a"},{"path":"/b"}]})",
     R"([{"path":"/a","sid":5,"fid":77},{"path":"/b","sid":0,"fid":0}])", "获取文件列表成功",
     "获取文件列表失败", FailureForm::Short},
    {"AddFastFolder", DEVICE_CALL(doAddFastFolderWithFid(77, done)), "/drvapi/v1/file", "shortcutdir",
     R"({"cmd":"add","client":"mac","fid":77})", kDataReply, kData, "请求成功", "请求失败",
     FailureForm::Short},
    {"AddFastFolderWithoutId", DEVICE_CALL(doAddFastFolderWithFid(std::nullopt, done)), "/drvapi/v1/file",
     "shortcutdir", R"({"cmd":"add","client":"mac"})", kDataReply, kData, "请求成功", "请求失败",
     FailureForm::Short},
    {"RemoveFastFolder", DEVICE_CALL(doRemoveFastFolderWithSid(5, done)), "/drvapi/v1/file", "shortcutdir",
     R"({"cmd":"remove","sid":5,"client":"mac"})", kDataReply, kData, "请求成功", "请求失败",
     FailureForm::Short},
    {"DragFastFolderWithoutNeighbours",
     DEVICE_CALL(doDragFastFolderWithSid(5, std::nullopt, std::nullopt, done)), "/drvapi/v1/file",
     "shortcutdir", R"({"cmd":"drag","client":"mac","sid":5})", kDataReply, kData, "请求成功", "请求失败",
     FailureForm::Short},
    {"DragFastFolderBelowOne", DEVICE_CALL(doDragFastFolderWithSid(5, 4, std::nullopt, done)),
     "/drvapi/v1/file", "shortcutdir", R"({"cmd":"drag","client":"mac","sid":5,"up_sid":4})", kDataReply,
     kData, "请求成功", "请求失败", FailureForm::Short},
    {"DragFastFolderBetweenTwo", DEVICE_CALL(doDragFastFolderWithSid(5, 4, 6, done)), "/drvapi/v1/file",
     "shortcutdir", R"({"cmd":"drag","client":"mac","sid":5,"up_sid":4,"down_sid":6})", kDataReply, kData,
     "请求成功", "请求失败", FailureForm::Short},
};

// The transport text each form gives for a bad HTTP status (-1011) and a time-out.
QString expectedTransportText(FailureForm form, const QString &word, int code) {
  // The number brings its own minus sign, so the forms below add at most a comma or a colon before
  // it.
  const QString number = QString::number(code);
  switch (form) {
    case FailureForm::Short:
      // The code never shows in this form. With the word "请求失败", -1011 gives "请求失败" and -1001
      // gives "请求超时", which replaces the word instead of following it.
      return code == -1001 ? QStringLiteral("请求超时") : word;
    case FailureForm::Full:
      // Both codes are treated alike: "删除失败,-1011" and "删除失败,-1001". A time-out is recognisable
      // only by its number.
      return word + "," + number;
    case FailureForm::Timeout:
      // Differs from Full for the time-out alone: "获取文件列表失败,超时(-1001)" against "获取文件列表失败,-1011"
      // for the bad status.
      return word + "," + (code == -1001 ? QStringLiteral("超时(-1001)") : number);
    case FailureForm::FullAfterColon:
      // The comma and the colon both belong to the expected text: the Encrypt row reads
      // "文件加密失败,:-1011". Dropping either one would fail that row.
      return word + ",:" + number;
    case FailureForm::FullAfterShortText:
      // Takes the text that Short would give and appends the code, so a time-out reads
      // "请求超时,-1001" and any other code reads as the word, a comma and the number.
      return (code == -1001 ? QStringLiteral("请求超时") : word) + "," + number;
    case FailureForm::Word:
      // The same text for both codes, so the two failures cannot be told apart by it.
      return word;
    case FailureForm::WordThenCode:
      // Nothing is put between the two parts. The minus sign of the code is the only thing that
      // separates them, as in "删除失败-1011".
      return word + number;
    case FailureForm::TableNoReply:
      // Neither the word nor the code counts here. The text comes from the manager's own error
      // table, and a table without such a text gives an empty one.
      return NetworkFileManager::errorTable().noReplyText.value_or(QString());
  }
  // Reached only for a value outside the cases above. The switch has no default, which lets a
  // compiler warn when FailureForm gains a value that has no case here.
  return {};
}

using NetworkFileManagerTest = DeviceOperationTest<NetworkFileManager, Failure>;

// This and the other TEST_P bodies run once for each row of kOps, so a new operation gets all five
// checks by adding its row.
TEST_P(NetworkFileManagerTest, SendsItsRequestAndDecodesTheReply) {
  expectTheRowsExchange();
}

TEST_P(NetworkFileManagerTest, DeviceErrorsReadThroughTheFileTable) {
  struct ErrorCase {
    const char *reply;
    std::optional<QString> text;
  };
  // The numeric code is looked up first: -42032 takes the table's text although a msg "m" is
  // present. The same number as text, "-40010", is not looked up, so its msg is used. An unknown
  // code falls back to msg, and without one there is no text, just as when error is missing. The
  // last reply has no result key and still counts as a failure, with -40013 read from the table.
  const ErrorCase cases[] = {
      {R"({"result":false,"error":{"code":-40010}})", QStringLiteral("未检测到硬盘！")},
      {R"({"result":false,"error":{"code":-42032,"msg":"m"}})", QStringLiteral("快捷文件夹已经存在")},
      {R"({"result":false,"error":{"code":"-40010","msg":"as text"}})", QStringLiteral("as text")},
      {R"({"result":false,"error":{"code":-49999,"msg":"unknown"}})", QStringLiteral("unknown")},
      {R"({"result":false,"error":{"code":-49999}})", std::nullopt},
      {R"({"result":false})", std::nullopt},
      {R"({"error":{"code":-40013}})", QStringLiteral("打开数据库失败")},
  };
  // The replies run against every row, so the texts must not depend on the operation. An operation
  // with special handling of a code, such as the attributes with -40004, still has to read these
  // seven like the others.
  for (const ErrorCase &c : cases) {
    SCOPED_TRACE(c.reply);
    // A fresh capture for each reply, so that a text left from the previous one cannot satisfy the
    // check. This matters most for the two replies that expect no text.
    DeviceCapture got;
    runWithReply(got, Reply::json(QByteArray(c.reply)));
    EXPECT_FALSE(got.result.has_value());
    // An absent text is compared as std::nullopt, which differs from an empty one, so an operation
    // that reports "" for an unknown code fails here.
    EXPECT_EQ(got.text, c.text);
  }
  // None of the replies carries -40001, so no refresh may be asked for over the whole loop. The
  // counterpart with exactly one refresh is the next test.
  EXPECT_EQ(refreshes(), 0);
}

TEST_P(NetworkFileManagerTest, ExpiredSessionAsksForATokenRefresh) {
  // An HTTP error whose body is a device reply takes the reply branch.
  DeviceCapture got;
  // Status 500 alone would be a transport failure and read as the row's failure word in its form.
  // Because the body parses as a device reply, its code decides instead, and the caller gets the
  // token text below.
  runWithReply(got, Reply::json(QByteArray(R"({"result":false,"error":{"code":-40001}})"), 500));
  EXPECT_FALSE(got.result.has_value());
  EXPECT_EQ(got.text, QStringLiteral("token失效正在刷新，稍候重试！"));
  // Exactly one: none would leave the expired token in use, and two would mean that a single reply
  // was handled twice.
  EXPECT_EQ(refreshes(), 1);
}

TEST_P(NetworkFileManagerTest, TransportFailureReadsInTheOperationsForm) {
  const OpCase &op = GetParam();
  // The table holds plain character arrays with Chinese text, so the word has to be read as UTF-8
  // before it is joined with the code.
  const QString word = QString::fromUtf8(op.more.word);
  // Both expected texts come from the same row. For Rename, in the form Full, they are
  // "文件重命名失败,-1011" and "文件重命名失败,-1001"; for TaskCancel, in the form Short, they are "请求失败" and
  // "请求超时".
  expectTransportFailures(expectedTransportText(op.more.form, word, -1011),
                          expectedTransportText(op.more.form, word, -1001));
}

TEST_P(NetworkFileManagerTest, WithoutSessionCompletesAtOnceAndSendsNothing) {
  DeviceCapture got;
  runWithoutSession(got);
  // Without a session the completion carries neither result nor text. A device error with an
  // unknown code and no msg looks the same to the caller, so an empty completion does not prove
  // that the session was missing.
  EXPECT_FALSE(got.result.has_value());
  EXPECT_FALSE(got.text.has_value());
}

// The row's name becomes the last part of the test name, as in
// Operations/NetworkFileManagerTest.SendsItsRequestAndDecodesTheReply/ListUsers, which makes it
// possible to run one operation with a filter. GoogleTest requires these names to be unique and to
// hold only letters, digits and underscores, so a new row needs a name of that kind.
INSTANTIATE_TEST_SUITE_P(Operations, NetworkFileManagerTest, ::testing::ValuesIn(kOps),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

}  // namespace NetworkFileManagerTestFile
