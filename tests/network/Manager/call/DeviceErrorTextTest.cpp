// Every device error table's texts, written out here rather than read back
// from the tables, so that a changed or lost row shows up as a failure. Each
// table also answers a code it does not know with the device's own "msg" in
// its text form.
#include "network/Manager/DeviceTestKit.h"
#include "network/Manager/connection/NetworkLogin.h"
#include "network/Manager/services/NetworkOthersManager.h"
#include "network/Manager/system/NetworkSystemManager.h"

#include <span>

using namespace devicetest;

namespace {

struct CodeText {
  qint64 code;
  const char *text;  // nullptr: no text at all
};

// The same -40001 reads slightly differently in the system list, which lacks the closing ！, so
// texts must not be copied from one list to another.
constexpr CodeText kFileTexts[] = {
    {-40001, "token失效正在刷新，稍候重试！"},
    {-40010, "未检测到硬盘！"},
    {-40012, "系统已休眠"},
    {-40013, "打开数据库失败"},
    {-40014, "数据库操作失败"},
    {-40020, "未检测到新版本"},
    {-40000, "请求失败"},
    {-42032, "快捷文件夹已经存在"},
};

// Some rows, such as -40010 and -43007, have their own code as text. They are still known codes:
// the code is shown even when the device sends a message. Several codes may share one text, as
// -40000 and -40004 do.
constexpr CodeText kSystemTexts[] = {
    {-40000, "请求失败"},
    {-40001, "token失效正在刷新，稍候重试"},
    {-40002, "参数错误"},
    {-40003, "权限拒绝（仅管理员可操作）"},
    {-40004, "请求失败"},
    {-40005, "目标文件已存在"},
    {-40010, "-40010"},
    {-40011, "正在重建数据库"},
    {-40017, "APP需要升级"},
    {-40040, "原硬盘可挂载，不允许执行换盘逻辑"},
    {-40041, "无硬盘可挂载"},
    {-40042, "管理员不一致"},
    {-40043, "设备最大用户数不足"},
    {-41010, "用户群组数量超过上限（最多20个）"},
    {-41020, "用户名称已存在"},
    {-42027, "文件夹嵌套 非法操作"},
    {-43003, "权限拒绝（仅管理员可操作）"},
    {-43004, "读取硬盘错误"},
    {-43007, "-43007"},
    {-43008, "磁盘初始信息未获取到"},
    {-43009, "更新磁盘组信息失败"},
    {-43011, "从盘容量不足"},
    {-43012, "-43012"},
    {-43014, "-43014"},
    {-43017, "默认网关无效"},
    {-43018, "IP地址已被占用"},
    {-43019, "IP地址和默认网关不在同一网段"},
    {-43020, "首选DNS无效"},
    {-43021, "备选DNS无效"},
    {-45403, "文件大小超过上限"},
    {-47001, "转码任务已存在，无法添加"},
    {-47303, "压缩失败"},
    {-47304, "解压需要密码"},
    {-47305, "解压密码错误"},
    {-48001, "状态更新失败"},
};

// A code has meaning only within its table: -40004 is 分享不存在 here but 请求失败 in the system list.
constexpr CodeText kShareTexts[] = {
    {-40000, "请求失败"},   {-40002, "参数错误"},   {-40004, "分享不存在"},
    {-40006, "分享已过期"}, {-40007, "分享已取消"},
};

// The -40001 row is known but has no text, so the lookup gives nothing and does not fall back to
// the device's message, as it would for a code without a row.
constexpr CodeText kServicesTexts[] = {
    {-40001, nullptr},
    {-40002, "参数错误"},
    {-40003, "权限拒绝"},
    {-42016, "密保答案错误"},
    {-42017, "密码错误"},
    {-44004, "文件已经分享给该用户，不可再次分享"},
    {-42015, "保险箱密码未改变"},
    {-42024, "保险箱正在被其他客户端占用"},
    {-42020, "更新配置文件失败"},
    {-42021, "读取配置文件失败"},
    {-42022, "执行保险箱程序错误"},
    {-42030, "分享记录不存在"},
    {-42031, "非分享者，权限拒绝"},
    {-42023, "读取状态文件失败"},
    {-42019, "初始化环境失败"},
    {-46001, "与摄像机服务通讯失败"},
    {-46002, "摄像机服务异常"},
    {-46003, "摄像机列表已满"},
    {-46004, "摄像机不存在"},
    {-48003, "-48003"},
    {-49003, "-49003"},
    {-49001, "-49001"},
    {-48001, "-48001"},
    {-48005, "百度网盘账号已被当前设备其他用户绑定"},
};

// Login texts carry the code after the words, which is the only thing that tells -41001 and -41002
// apart, since their wording is the same.
constexpr CodeText kLoginTexts[] = {
    {-40000, "请求失败,code:-40000"},
    {-41002, "用户名或密码错误,code:-41002"},
    {-41001, "用户名或密码错误,code:-41001"},
};

using TextOf = std::function<std::optional<QString>(const QJsonObject &reply)>;

// Pairs a written list with the manager function that must reproduce it. The span does not own its
// rows; it points at the constexpr arrays above, which last for the whole run.
struct Table {
  const char *name;
  std::span<const CodeText> rows;
  TextOf textOf;
  // What an unknown code without a "msg" gives.
  std::optional<QString> noMsg;
};

// Undefined, the default, leaves "msg" out, while a JSON null is inserted as null. Keeping them
// apart lets the tests cover both inputs.
QJsonObject refusal(qint64 code, const QJsonValue &msg = QJsonValue(QJsonValue::Undefined)) {
  QJsonObject error{{"code", code}};
  if (!msg.isUndefined()) error.insert("msg", msg);
  return QJsonObject{{"result", false}, {"error", error}};
}

// A new table needs an entry here, or neither test below looks at it. For an unknown code without
// a message, system and share answer with an empty string, the other three with no value.
std::vector<Table> tables() {
  return {
      {"file", kFileTexts, [](const QJsonObject &r) { return NetworkFileManager::getErrorMsg(r); },
       std::nullopt},
      {"system", kSystemTexts,
       [](const QJsonObject &r) -> std::optional<QString> { return NetworkSystemManager::getErrorMsg(r); },
       QStringLiteral("")},
      {"share", kShareTexts,
       [](const QJsonObject &r) -> std::optional<QString> {
         // Shares come from the same manager class as the system entry but through a function of
         // their own, so mixing up the two would show in codes such as -40004.
         return NetworkSystemManager::getShareErrorMsg(r);
       },
       QStringLiteral("")},
      {"services", kServicesTexts, [](const QJsonObject &r) { return NetworkOthersManager::getErrorMsg(r); },
       std::nullopt},
      {"login", kLoginTexts, [](const QJsonObject &r) { return NetworkLogin::getErrorMsg(r); }, std::nullopt},
  };
}

class DeviceErrorTextTest : public DeviceTest {};

TEST_F(DeviceErrorTextTest, EveryRowReadsItsWrittenTextWhateverTheDeviceSays) {
  for (const Table &table : tables()) {
    SCOPED_TRACE(table.name);
    for (const CodeText &row : table.rows) {
      SCOPED_TRACE(row.code);
      // The null pointer has to be turned into nullopt by hand: QString::fromUtf8(nullptr) gives a
      // null string, which is a value and would not equal "no text".
      const std::optional<QString> expected =
          row.text ? std::optional<QString>(QString::fromUtf8(row.text)) : std::nullopt;
      EXPECT_EQ(table.textOf(refusal(row.code)), expected);
      // The second lookup adds a device message, and the answer must stay the same, even for the
      // row that has no text.
      EXPECT_EQ(table.textOf(refusal(row.code, "the device's words")), expected);
    }
  }
}

TEST_F(DeviceErrorTextTest, UnknownCodesShowTheDevicesMessageAsText) {
  struct MsgCase {
    QJsonValue msg;
    const char *text;  // nullptr: the table's text for no message
  };
  // An empty string is a message and comes back as "", even from tables that otherwise give
  // nothing. JSON null counts as no message, just like a missing member. Arrays and objects appear
  // as compact JSON, and true as "1".
  const MsgCase cases[] = {
      {QJsonValue("磁盘忙"), "磁盘忙"},
      {QJsonValue(""), ""},
      {QJsonValue(404), "404"},
      {QJsonValue(-2.5), "-2.5"},
      {QJsonValue(true), "1"},
      {QJsonArray{"a", 1}, R"(["a",1])"},
      {QJsonObject{{"why", "busy"}}, R"({"why":"busy"})"},
      {QJsonValue(), nullptr},
      {QJsonValue(QJsonValue::Undefined), nullptr},
  };
  for (const Table &table : tables()) {
    SCOPED_TRACE(table.name);
    for (const MsgCase &c : cases) {
      SCOPED_TRACE(show(c.msg));
      const std::optional<QString> expected =
          c.text ? std::optional<QString>(QString::fromUtf8(c.text)) : table.noMsg;
      // -49999 is in none of the lists above, so each lookup has to take the path for unknown
      // codes.
      EXPECT_EQ(table.textOf(refusal(-49999, c.msg)), expected);
    }
  }
}

}  // namespace
