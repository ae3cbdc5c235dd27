// The services manager's own parts: its error table and texts, the safe box,
// favourites, shares and file details. Baidu and cameras are in
// NetworkOthersManagerDevices.cpp, contacts in NetworkOthersManagerContacts.cpp.
#include "network/Manager/services/NetworkOthersManager.h"
#include "network/Manager/call/DevicePaths.h"
#include "network/Manager/call/DeviceText.h"

#include "common/DRVUserDefault.h"
#include "network/Manager/connection/DRVProtocolManager.h"
#include "network/Manager/services/OthersManagerRequest.h"
#include "utils/FileUtils.h"

using othersmanager::request;

// These are filled during static initialisation, whose order across source files is not fixed, so
// initialisers of globals elsewhere must not read them.
const QString NetworkOthersManager::kFilePath = DevicePath::kFileV1;
const QString NetworkOthersManager::kBaiduPath = DevicePath::kBaidu;
const QString NetworkOthersManager::kCameraPath = DevicePath::kCamera;
const QString NetworkOthersManager::kBackupPath = DevicePath::kBackup;
const QString NetworkOthersManager::kEtmPath = DevicePath::kEtmV1;
const QString NetworkOthersManager::kDownloadPath = DevicePath::kDownloadV1;

namespace {

// kOk is the success text of the safe box, favourites, shares and details. kFailed stands in
// wherever a failure has no better text, both in texts() and in the error table.
const QString kOk = DeviceText::requestOk();
const QString kFailed = DeviceText::requestFailed();

// Safe-box operations share one path and one method; "cmd" tells them apart, and for a forgotten
// password "act" does so as well.
DeviceRequest safeBox(const DeviceParams &params) {
  return request(NetworkOthersManager::kFilePath, QStringLiteral("safebox"), params,
                 othersmanager::texts(kOk));
}

// The counterpart of safeBox() for the other methods on the same path: "star", "share" and "info".
DeviceRequest fileService(const char *method, const DeviceParams &params) {
  return request(NetworkOthersManager::kFilePath, QString::fromUtf8(method), params,
                 othersmanager::texts(kOk));
}

}  // namespace

namespace othersmanager {

// Short form means a transport failure is reported without its code; requestShowingCode() below
// overrides this.
DeviceTexts texts(const QString &success) {
  return {success, kFailed, FailureForm::Short};
}

// Ties each request to the services error table, so a given error code reads the same whichever
// operation met it. An empty params leaves "params" out of the request, which differs from sending
// an empty object.
DeviceRequest request(const QString &path, const QString &method, std::optional<QJsonObject> params,
                      DeviceTexts texts) {
  return DeviceCall::request(path, method, std::move(params), std::move(texts),
                             NetworkOthersManager::errorTable());
}

// For operations that report no success text and whose transport failures carry the code, such as
// "请求失败,<code>".
DeviceRequest requestShowingCode(const QString &path, const QString &method,
                                 const std::optional<QJsonObject> &params) {
  // texts() always sets the short form, so the form has to be replaced after the request is built.
  // The null success text stands for no text.
  DeviceRequest r = request(path, method, params, texts(QString()));
  r.texts.form = FailureForm::FullAfterShortText;
  return r;
}

// Delivers either the whole reply with no text, or no reply with the failure text. The text can be
// absent on failure too, as with -40001, so callers must test the reply and not the text to learn
// whether the operation succeeded.
void startWholeReply(DeviceRequest request, NetworkOthersManager::ReplyCompletion done) {
  DeviceCall::start(std::move(request), [done = std::move(done)](DeviceCall::Outcome outcome) {
    // A caller may pass an empty completion; the request is still sent and its outcome is dropped.
    if (!done) return;
    if (outcome.successReply)
      done(std::move(outcome.successReply), std::nullopt);
    else
      done(std::nullopt, std::move(outcome.text));
  });
}

}  // namespace othersmanager

// Held weakly, so this manager does not keep the protocol manager alive; users of
// protocolHandler() must lock it and handle null.
NetworkOthersManager::NetworkOthersManager()
    : m_protocolHandler(DRVProtocolManager::getProtocolManagerHandler()) {}

// Each call makes a separate manager; nothing is cached here.
std::shared_ptr<NetworkOthersManager> NetworkOthersManager::createOthersManager() {
  return std::make_shared<NetworkOthersManager>();
}

// ---- Texts ------------------------------------------------------------------------

const DeviceErrorTable &NetworkOthersManager::errorTable() {
  // Built once on first use and returned by reference, so requests can refer to it for the life of
  // the program. A listed code with no text differs from an unlisted one: -40001 stays silent even
  // if the reply has a "msg", while an unlisted code falls back to "msg". For example, -42017
  // gives "密码错误", and an unlisted code with "msg" set to "busy" gives "busy".
  static const DeviceErrorTable kTable{
      QStringLiteral("services"),
      {
          // An expired session: no text, and no refresh from this manager.
          {-40001, std::nullopt},
          {-40002, QStringLiteral("参数错误")},
          {-40003, QStringLiteral("权限拒绝")},
          {-42016, QStringLiteral("密保答案错误")},
          {-42017, QStringLiteral("密码错误")},
          {-44004, QStringLiteral("文件已经分享给该用户，不可再次分享")},
          {-42015, QStringLiteral("保险箱密码未改变")},
          {-42024, QStringLiteral("保险箱正在被其他客户端占用")},
          {-42020, QStringLiteral("更新配置文件失败")},
          {-42021, QStringLiteral("读取配置文件失败")},
          {-42022, QStringLiteral("执行保险箱程序错误")},
          {-42030, QStringLiteral("分享记录不存在")},
          {-42031, QStringLiteral("非分享者，权限拒绝")},
          {-42023, QStringLiteral("读取状态文件失败")},
          {-42019, QStringLiteral("初始化环境失败")},
          {-46001, QStringLiteral("与摄像机服务通讯失败")},
          {-46002, QStringLiteral("摄像机服务异常")},
          {-46003, QStringLiteral("摄像机列表已满")},
          {-46004, QStringLiteral("摄像机不存在")},
          // The Baidu screens recognise these by their number and ask the
          // user to authorise the account again.
          {-48003, QStringLiteral("-48003")},
          {-49003, QStringLiteral("-49003")},
          {-49001, QStringLiteral("-49001")},
          {-48001, QStringLiteral("-48001")},
          {-48005, QStringLiteral("百度网盘账号已被当前设备其他用户绑定")},
      },
      UnknownCodeText::MsgOrNothing,
      std::nullopt,  // no reply: no text
      kFailed,       // neither reply nor error
  };
  return kTable;
}

// Uses the same table as the requests, so a reply examined by hand gets the same text that a
// completion would have reported.
std::optional<QString> NetworkOthersManager::getErrorMsg(const std::optional<QJsonObject> &reply) {
  return errorTable().message(reply);
}

QString NetworkOthersManager::getSysErrorMsg(const TransportError &error) {
  // Passing kFailed as the description is what turns every error other than a time-out into
  // "请求失败".
  return DeviceFailureText::shortText(error, kFailed);
}

QString NetworkOthersManager::getSystemErrorMsgWithCode(const std::optional<TransportError> &error,
                                                        const std::optional<QString> &description) {
  return DeviceFailureText::shortText(error, description);
}

// ---- Safe box ---------------------------------------------------------------------

void NetworkOthersManager::doGetSafeBoxStatusWithCompletion(DataCompletion done) {
  // replyData hands the completion only the reply's "data"; operations that use wholeReply pass on
  // the entire object.
  DeviceCall::start(safeBox(DeviceParams().set("cmd", "status")), DeviceCall::replyData, std::move(done));
}

void NetworkOthersManager::doListSafeBoxQuestionWithCompletion(DataCompletion done) {
  DeviceCall::start(safeBox(DeviceParams().set("cmd", "listquestions")), DeviceCall::replyData,
                    std::move(done));
}

// The answers given in qna are the ones the forgotten-password steps check later; their "qid"
// values come from the question catalogue.
void NetworkOthersManager::doSetupSafeBoxPassword(const QString &password, const QJsonValue &qna,
                                                  ReplyCompletion done) {
  DeviceCall::start(safeBox(DeviceParams().set("qna", qna).set("cmd", "setup").set("passwd", password)),
                    DeviceCall::wholeReply, std::move(done));
}

// cmd is forwarded unchanged and "delete" resets the box, so the caller must have settled on the
// command before calling.
void NetworkOthersManager::doOperateSafeBoxWithCmd(const QString &cmd, const QString &password,
                                                   ReplyCompletion done) {
  DeviceCall::start(safeBox(DeviceParams().set("cmd", cmd).set("passwd", password)), DeviceCall::wholeReply,
                    std::move(done));
}

void NetworkOthersManager::doModifyPasswordSafeBoxWithOldPassword(const QString &oldPassword,
                                                                  const QString &newPassword,
                                                                  ReplyCompletion done) {
  // A change uses the keys "oldpass" and "newpass", whereas setup, opening and the
  // forgotten-password reset send "passwd".
  DeviceCall::start(
      safeBox(DeviceParams().set("cmd", "modify").set("oldpass", oldPassword).set("newpass", newPassword)),
      DeviceCall::wholeReply, std::move(done));
}

// First of three steps for a forgotten password, all sent with "cmd" "forgot": fetch the
// questions, check the answers, then set the new password.
void NetworkOthersManager::doGetSafeBoxStorageQuestionWithCompletion(DataCompletion done) {
  DeviceCall::start(safeBox(DeviceParams().set("cmd", "forgot").set("act", "getquestion")),
                    DeviceCall::replyData, std::move(done));
}

// Second step. The "reqid" in its "data" has to be kept, since the last step needs it.
void NetworkOthersManager::doCheckSafeBoxAnswerWithQnaArray(const QJsonValue &qna, DataCompletion done) {
  DeviceCall::start(safeBox(DeviceParams().set("qna", qna).set("cmd", "forgot").set("act", "checkanswer")),
                    DeviceCall::replyData, std::move(done));
}

// Last step. It takes the reqid in place of the old password, and as a QJsonValue, so the value
// from the answer check can be passed on without converting its type.
void NetworkOthersManager::doModifyPasswordSafeBoxWithReqid(const QJsonValue &reqid,
                                                            const QString &newPassword,
                                                            ReplyCompletion done) {
  DeviceCall::start(safeBox(DeviceParams()
                                .set("cmd", "forgot")
                                .set("reqid", reqid)
                                .set("act", "setpasswd")
                                .set("passwd", newPassword)),
                    DeviceCall::wholeReply, std::move(done));
}

// ---- Favourites, shares, details --------------------------------------------------

QString NetworkOthersManager::shareTitle(const QStringList &paths) {
  // A null string, not an empty one, makes the caller leave "title" out.
  if (paths.isEmpty()) return QString();
  // Only the first path is named, so the order of paths matters: "/a/x.jpg" alone gives "x.jpg",
  // while "/a/x.jpg", "/b/y.jpg" and "/c/z.jpg" give "“x.jpg”等3个文件".
  const QString first = FileUtils::lastPathComponent(paths.first());
  if (paths.size() == 1) return first;
  // One pass, so that a "%" in the name stays as it is.
  return QStringLiteral("“%1”等%2个文件").arg(first, QString::number(paths.size()));
}

void NetworkOthersManager::doGetStarFileListWithPage(qint64 page, qint64 num, DataCompletion done) {
  // The sort order is read anew for each page. If it changes between two calls, the pages belong
  // to different orderings, so a list should then be loaded again from its start.
  DeviceCall::start(
      DeviceCall::largeReply(fileService("star", DeviceParams()
                                                     .set("cmd", "list")
                                                     .set("page", page)
                                                     .set("num", num)
                                                     .set("order", DRVUserDefault::getLastSortParam()))),
      DeviceCall::replyData, std::move(done));
}

void NetworkOthersManager::doOperateStarWithCmd(const QString &cmd, const std::optional<QJsonArray> &fids,
                                                const std::optional<QStringList> &paths,
                                                ReplyCompletion done) {
  // Ids and paths are independent: giving only paths with "add" sends "cmd" and "path" but no
  // "id".
  DeviceCall::start(fileService("star", DeviceParams().set("cmd", cmd).set("id", fids).set("path", paths)),
                    DeviceCall::wholeReply, std::move(done));
}

void NetworkOthersManager::doGetFenXiangFileListWithType(const QString &type, qint64 page, qint64 limit,
                                                         DataCompletion done) {
  // The page size goes under "limit" here, but under "num" for favourites.
  DeviceCall::start(
      DeviceCall::largeReply(fileService(
          "share",
          DeviceParams().set("cmd", "list").set("type", type).set("page", page).set("limit", limit))),
      DeviceCall::replyData, std::move(done));
}

void NetworkOthersManager::doGetFenXiangFileListWithSid(qint64 sid, DataCompletion done) {
  // "info" asks about a single share, so unlike the list of shares it sends no page or limit.
  DeviceCall::start(
      DeviceCall::largeReply(fileService("share", DeviceParams().set("cmd", "info").set("sid", sid))),
      DeviceCall::replyData, std::move(done));
}

void NetworkOthersManager::doAddFenXiangFileWithPathArray(const QStringList &paths, qint64 ctime,
                                                          const QJsonArray &toUsers, ReplyCompletion done) {
  // The keys must stay as spelled, "pathes" included, because they are what the request carries.
  // "force" is true on every call, and the title is derived here, so callers cannot choose either.
  DeviceCall::start(fileService("share", DeviceParams()
                                             .set("cmd", "new")
                                             .set("pathes", paths)
                                             .set("force", QJsonValue(true))
                                             .set("title", shareTitle(paths))
                                             .set("ctime", ctime)
                                             .set("touser", toUsers)),
                    DeviceCall::wholeReply, std::move(done));
}

// cmd has to fit the list the sids came from: "del" for "from_me" shares, "quit" for "to_me" ones.
// The error table has a text, -42031, for a user who is not the sharer.
void NetworkOthersManager::doDeleteFenXiangFileWithSids(const QJsonArray &sids, const QString &cmd,
                                                        ReplyCompletion done) {
  DeviceCall::start(fileService("share", DeviceParams().set("cmd", cmd).set("sids", sids)),
                    DeviceCall::wholeReply, std::move(done));
}

// Paths come before ids here, the reverse of doOperateStarWithCmd, which matters when one of them
// is passed as nothing.
void NetworkOthersManager::doGetFileListDetailWithPathArray(const std::optional<QStringList> &paths,
                                                            const std::optional<QJsonArray> &fids,
                                                            DataCompletion done) {
  DeviceCall::start(
      DeviceCall::largeReply(fileService("info", DeviceParams().set("path", paths).set("id", fids))),
      DeviceCall::replyData, std::move(done));
}
