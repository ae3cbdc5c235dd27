/*
 * Keeps the groups in memory, each with a folder under the root named by its id, and answers the
 * commands that list, change and share them. call() picks a handler by "cmd". Handlers that change
 * an existing group fetch it through groupOf(), which finds only groups the user is in, and check
 * parameters and rights before they touch it. The owner is kept both in the owner field and as an
 * "rw" entry among the members, and the handlers keep the two in step.
 */
#include "DemoGroupSpaces.h"

#include "DemoUsers.h"

#include <QDir>
#include <QFile>

#include <algorithm>

namespace demo {

namespace {

const QString kRead = QStringLiteral("r");
const QString kWrite = QStringLiteral("rw");

// A missing value and one of the wrong type both read as empty, so the callers refuse them with
// the same test.
QString stringParam(const QJsonObject &params, const char *key) {
  const QJsonValue value = params.value(QLatin1String(key));
  return value.isString() ? value.toString() : QString();
}

}  // namespace

// The context is kept by reference and must outlive this object. m_self has to be set before
// seed() runs, since the seeds use it as a member name.
DemoGroupSpaces::DemoGroupSpaces(const DemoContext &context) : m_context(context), m_self(selfUid(context)) {
  if (m_context.option(QStringLiteral("groups")) == QLatin1String("demo")) seed();
}

void DemoGroupSpaces::seed() {
  const auto &others = otherDemoUsers();
  struct Seed {
    QString name;
    QString owner;
    std::map<QString, QString> perms;
    QString file;
  };
  // The indexes need at least three users in otherDemoUsers().
  const Seed seeds[] = {
      {QStringLiteral("读书会"), others[1].uid, {{others[1].uid, kWrite}, {m_self, kRead}}, QString()},
      {QStringLiteral("项目资料"),
       others[0].uid,
       {{others[0].uid, kWrite}, {m_self, kWrite}, {others[2].uid, kRead}},
       QStringLiteral("进度.txt")},
      {QStringLiteral("家庭相册"),
       m_self,
       {{m_self, kWrite}, {others[0].uid, kRead}, {others[1].uid, kWrite}},
       QStringLiteral("旅行计划.txt")},
  };
  // The seeds are stamped now-3540, now-3480 and now-3420, so list() shows them in reverse order,
  // and a group changed at the same clock reading comes before them.
  qint64 time = m_context.config.now() - 3600;
  for (const Seed &s : seeds) {
    Group group;
    group.id = m_nextId++;
    group.name = s.name;
    group.owner = s.owner;
    group.perms = s.perms;
    group.updateAt = time += 60;
    const std::optional<QString> local = m_context.root.resolve(pathOf(group));
    // A group whose folder cannot be made is left out, though its id stays used up.
    if (!local || !QDir().mkpath(*local)) continue;
    if (!s.file.isEmpty()) {
      QFile file(*local + QLatin1Char('/') + s.file);
      // A file that is already there keeps its content; opening it for writing would empty it.
      if (!file.exists() && file.open(QIODevice::WriteOnly)) file.write("demo\n");
    }
    m_groups.push_back(group);
  }
}

QJsonArray DemoGroupSpaces::features() const {
  return {featureEntry(QStringLiteral("user_group_space"))};
}

// The folder depends on the id alone, so renaming a group moves nothing on disk.
QString DemoGroupSpaces::pathOf(const Group &group) const {
  return kRoot + QLatin1Char('/') + QString::number(group.id);
}

bool DemoGroupSpaces::isUser(const QString &name) const {
  if (name == m_self) return true;
  const auto &others = otherDemoUsers();
  return std::any_of(others.begin(), others.end(), [&](const DemoUser &u) { return u.uid == name; });
}

bool DemoGroupSpaces::manages(const Group &group) const {
  const auto found = group.perms.find(m_self);
  return group.owner == m_self || (found != group.perms.end() && found->second == kWrite);
}

std::optional<QJsonObject> DemoGroupSpaces::call(const QString &path, const QString &method,
                                                 const QJsonObject &params) {
  if (path != QLatin1String("/drvapi/v1/user") || method != QLatin1String("group_space")) return std::nullopt;
  const QString cmd = stringParam(params, "cmd");
  if (cmd == QLatin1String("list")) return list();
  if (cmd == QLatin1String("add")) return add(params);
  if (cmd == QLatin1String("update")) return update(params);
  if (cmd == QLatin1String("del")) return remove(params);
  if (cmd == QLatin1String("list_member")) return members(params);
  if (cmd == QLatin1String("add_member")) return addMembers(params);
  if (cmd == QLatin1String("del_member")) return removeMember(params);
  if (cmd == QLatin1String("up_member")) return setPerm(params);
  if (cmd == QLatin1String("ch_admin")) return handOver(params);
  // The path and method are this family's, so an unknown command is an error here rather than a
  // nullopt.
  return failure(code::kBadParams);
}

// The pointer leads into m_groups and holds only until a group is added or erased. A group the
// user is not in gets the same answer as one that does not exist.
std::variant<DemoGroupSpaces::Group *, QJsonObject> DemoGroupSpaces::groupOf(const QJsonObject &params) {
  const QJsonValue gid = params.value(QStringLiteral("gid"));
  if (!gid.isDouble()) return failure(code::kBadParams);
  // A fractional gid reads as 0, which matches no group, as ids start at kFirstId.
  for (Group &group : m_groups)
    if (group.id == gid.toInteger() && group.perms.count(m_self)) return &group;
  return failure(code::kNotFound);
}

QJsonObject DemoGroupSpaces::list() const {
  // Only groups with an entry for m_self pass, which is what lets at(m_self) below find its key.
  std::vector<const Group *> mine;
  for (const Group &group : m_groups)
    if (group.perms.count(m_self)) mine.push_back(&group);
  // Groups with the same stamp stay in the order they were created.
  std::stable_sort(mine.begin(), mine.end(),
                   [](const Group *a, const Group *b) { return a->updateAt > b->updateAt; });
  QJsonArray data;
  for (const Group *group : mine)
    data.append(QJsonObject{{QStringLiteral("id"), group->id},
                            {QStringLiteral("name"), group->name},
                            {QStringLiteral("path"), pathOf(*group)},
                            {QStringLiteral("username"), group->owner},
                            {QStringLiteral("perm"), group->perms.at(m_self)},
                            {QStringLiteral("update_at"), group->updateAt}});
  return success(data);
}

QJsonObject DemoGroupSpaces::add(const QJsonObject &params) {
  const QString name = stringParam(params, "name");
  // Trimming serves only this test; the name is stored with its spaces.
  if (name.trimmed().isEmpty()) return failure(code::kBadParams);
  Group group;
  group.id = m_nextId++;
  group.name = name;
  group.owner = m_self;
  group.perms[m_self] = kWrite;
  group.updateAt = m_context.config.now();
  const std::optional<QString> local = m_context.root.resolve(pathOf(group));
  // The group joins the list only once its folder exists, so a failure leaves no entry behind,
  // just a gap in the ids.
  if (!local || !QDir().mkpath(*local)) return failure(code::kFailed);
  m_groups.push_back(group);
  return success(QJsonObject{{QStringLiteral("id"), group.id}});
}

QJsonObject DemoGroupSpaces::update(const QJsonObject &params) {
  auto found = groupOf(params);
  if (auto *refusal = std::get_if<QJsonObject>(&found)) return *refusal;
  Group &group = *std::get<Group *>(found);
  const QString name = stringParam(params, "name");
  // The name is checked before the right, so a reader who sends a blank name gets kBadParams, not
  // kDenied.
  if (name.trimmed().isEmpty()) return failure(code::kBadParams);
  if (!manages(group)) return failure(code::kDenied);
  group.name = name;
  group.updateAt = m_context.config.now();
  return success(QJsonObject());
}

QJsonObject DemoGroupSpaces::remove(const QJsonObject &params) {
  auto found = groupOf(params);
  if (auto *refusal = std::get_if<QJsonObject>(&found)) return *refusal;
  Group &group = *std::get<Group *>(found);
  if (group.owner != m_self) return failure(code::kDenied);
  if (const std::optional<QString> local = m_context.root.resolve(pathOf(group)))
    QDir(*local).removeRecursively();
  // The id is copied because group refers into m_groups, whose elements shift while erase_if runs.
  const qint64 id = group.id;
  std::erase_if(m_groups, [id](const Group &g) { return g.id == id; });
  return success(QJsonObject());
}

// Repeats the checks of groupOf(), which is not const and so cannot be called here.
QJsonObject DemoGroupSpaces::members(const QJsonObject &params) const {
  const QJsonValue gid = params.value(QStringLiteral("gid"));
  if (!gid.isDouble()) return failure(code::kBadParams);
  for (const Group &group : m_groups) {
    if (group.id != gid.toInteger() || !group.perms.count(m_self)) continue;
    QJsonArray data;
    const auto entry = [&](const QString &name, const QString &perm) {
      return QJsonObject{{QStringLiteral("username"), name},
                         {QStringLiteral("gid"), group.id},
                         {QStringLiteral("perm"), perm}};
    };
    // at() relies on the owner having an entry: seed() and add() create it, handOver() sets it,
    // and removeMember() refuses to erase it.
    data.append(entry(group.owner, group.perms.at(group.owner)));
    for (const auto &[name, perm] : group.perms)
      if (name != group.owner) data.append(entry(name, perm));
    return success(data);
  }
  return failure(code::kNotFound);
}

QJsonObject DemoGroupSpaces::addMembers(const QJsonObject &params) {
  auto found = groupOf(params);
  if (auto *refusal = std::get_if<QJsonObject>(&found)) return *refusal;
  Group &group = *std::get<Group *>(found);
  const std::optional<QStringList> names = textList(params.value(QStringLiteral("username")));
  if (!names || names->isEmpty()) return failure(code::kBadParams);
  if (!manages(group)) return failure(code::kDenied);
  // Every name is checked before one is added, so a single unknown user refuses the whole list.
  for (const QString &name : *names)
    if (!isUser(name)) return failure(code::kNoUser);
  // try_emplace leaves present members alone: one with "rw" who is named again is not cut to "r",
  // and a name given twice is added once.
  for (const QString &name : *names) group.perms.try_emplace(name, kRead);
  group.updateAt = m_context.config.now();
  return success(QJsonObject());
}

QJsonObject DemoGroupSpaces::removeMember(const QJsonObject &params) {
  auto found = groupOf(params);
  if (auto *refusal = std::get_if<QJsonObject>(&found)) return *refusal;
  Group &group = *std::get<Group *>(found);
  const QString name = stringParam(params, "username");
  if (!group.perms.count(name)) return failure(code::kNotFound);
  // The owner hands the group over first; anyone else may leave.
  if (name == group.owner || (name != m_self && !manages(group))) return failure(code::kDenied);
  // When users remove themselves, the group and its folder remain, but groupOf() no longer finds
  // it for them.
  group.perms.erase(name);
  group.updateAt = m_context.config.now();
  return success(QJsonObject());
}

QJsonObject DemoGroupSpaces::setPerm(const QJsonObject &params) {
  auto found = groupOf(params);
  if (auto *refusal = std::get_if<QJsonObject>(&found)) return *refusal;
  Group &group = *std::get<Group *>(found);
  const QString name = stringParam(params, "username");
  const QString perm = stringParam(params, "perm");
  if (perm != kRead && perm != kWrite) return failure(code::kBadParams);
  if (!group.perms.count(name)) return failure(code::kNotFound);
  // The owner's right stays "rw", whoever asks. Other members with "rw" may lower their own to
  // "r", after which manages() refuses them further changes.
  if (!manages(group) || name == group.owner) return failure(code::kDenied);
  group.perms[name] = perm;
  return success(QJsonObject());
}

QJsonObject DemoGroupSpaces::handOver(const QJsonObject &params) {
  auto found = groupOf(params);
  if (auto *refusal = std::get_if<QJsonObject>(&found)) return *refusal;
  Group &group = *std::get<Group *>(found);
  const QString to = stringParam(params, "to_user");
  if (!group.perms.count(to) || to == group.owner) return failure(code::kNotFound);
  if (!manages(group)) return failure(code::kDenied);
  // This must come before the owner field changes, while it still names the former owner. If A
  // hands over to B, A ends with "r" and B with "rw", whatever B held before.
  group.perms[group.owner] = kRead;
  group.owner = to;
  group.perms[to] = kWrite;
  group.updateAt = m_context.config.now();
  return success(QJsonObject());
}

}  // namespace demo
