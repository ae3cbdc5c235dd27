/*
 * Answers user administration from two tables in memory, one of members and one of their rights,
 * both filled by the constructor. call() picks the operation; permissions() reads or changes the
 * rights, and space() joins the root's disk figures with a member's own. find() accepts a user
 * name or a uid, but the rights are keyed by user name alone, so code must take the name from the
 * member found before it touches them. The pointer find() returns leads into m_members and is good
 * only until that vector changes.
 */
#include "DemoUserAdmin.h"

#include "DemoUsers.h"

#include <QStorageInfo>

namespace demo {

namespace {

// A missing key and a value that is not a string both give an empty text.
QString adminText(const QJsonObject &params, const char *key) {
  return params.value(QLatin1String(key)).toString();
}

}  // namespace

DemoUserAdmin::DemoUserAdmin(const DemoContext &context) : m_context(context) {
  // The signed-in user gets no entry in m_rights, so the first lookup creates one with the
  // defaults, which allow everything. The used value stays 0 because space() takes the disk's
  // figure instead.
  m_members.push_back(
      {selfUid(context), context.config.user, QStringLiteral("演示管理员"), true, 1700000000, 1765000000, 0});
  // Every other user of the device (the group spaces' members among them).
  const auto &others = otherDemoUsers();
  for (size_t i = 0; i < others.size(); ++i) {
    // The index spreads the made-up figures: the first user has 1.5 GiB in use, the second 3 GiB
    // and a creation time one day (86400 seconds) later. The uid doubles as the user name.
    const qint64 n = static_cast<qint64>(i);
    m_members.push_back({others[i].uid, others[i].uid, others[i].nickname, false, 1710000000 + n * 86400,
                         n == 0 ? 1765100000 : 0, (n + 1) * 1536LL * 1024 * 1024});
    // The others start with reading rights on the public space and none on USB storage.
    m_rights[others[i].uid] = Rights{QStringLiteral("r"), QStringLiteral("-"), true};
  }
  m_guest = context.optionOn(QStringLiteral("samba_guest"));
}

QJsonArray DemoUserAdmin::features() const {
  // "private_rw" inside "func_perm": the private space's permission.
  return QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("func_perm")},
                                {QStringLiteral("enable"), true},
                                {QStringLiteral("conf"), QJsonObject{{QStringLiteral("private_rw"), true}}}}};
}

const DemoUserAdmin::Member *DemoUserAdmin::find(const QString &name) const {
  for (const Member &m : m_members)
    if (m.username == name || m.uid == name) return &m;
  return nullptr;
}

std::optional<QJsonObject> DemoUserAdmin::call(const QString &path, const QString &method,
                                               const QJsonObject &params) {
  // Path and method must both match, since one path serves several methods.
  auto is = [&](const char *p, const char *m) {
    return path == QLatin1String(p) && method == QLatin1String(m);
  };
  if (is("/drvapi/v1/user", "list")) {
    QJsonArray list;
    for (const Member &m : m_members)
      list.append(QJsonObject{{QStringLiteral("uid"), m.uid},
                              {QStringLiteral("username"), m.username},
                              {QStringLiteral("nickname"), m.nickname},
                              {QStringLiteral("admin"), m.admin ? 1 : 0},
                              {QStringLiteral("create_at"), m.createAt},
                              {QStringLiteral("login_at"), m.loginAt}});
    return success(list);
  }
  if (is("/drvapi/v1/user", "fperm")) return permissions(params);
  if (is("/drvapi/user", "space")) return space(params);
  if (is("/drvapi/user", "delete")) {
    const QString name = adminText(params, "username");
    if (name.isEmpty()) return failure(code::kBadParams);
    const Member *member = find(name);
    if (!member) return failure(code::kNoUser);
    // The rights go first: erasing from m_members below invalidates the pointer whose user name is
    // the key here.
    m_rights.erase(member->username);
    // The same test as in find(), so a user named by uid is removed too.
    std::erase_if(m_members, [&](const Member &m) { return m.username == name || m.uid == name; });
    return success(QJsonObject());
  }
  // Other "cmd" values of this method fall through and get no reply from here.
  if (is("/drvapi/v1/app/samba", "conf") && adminText(params, "cmd") == QLatin1String("guest")) {
    const QString guest = adminText(params, "guest");
    // Any other value, an empty one included, changes nothing, which makes the request a plain
    // query; the reply carries the state after the change.
    if (guest == QLatin1String("yes") || guest == QLatin1String("no"))
      m_guest = guest == QLatin1String("yes");
    return success(
        QJsonObject{{QStringLiteral("guest"), m_guest ? QStringLiteral("yes") : QStringLiteral("no")}});
  }
  return std::nullopt;
}

QJsonObject DemoUserAdmin::permissions(const QJsonObject &params) {
  const QString cmd = adminText(params, "cmd");
  const QString name = adminText(params, "username");
  if (name.isEmpty()) return failure(code::kBadParams);
  const Member *member = find(name);
  // A name the list does not know (the sign-in's own account name) has every right.
  Rights unknown;
  // For a member this is a reference into the map, so the assignments below last, and a first read
  // inserts the defaults. For an unknown name it is a local default that is gone on return, which
  // is why changes need a member.
  Rights &rights = member ? m_rights[member->username] : unknown;
  if (cmd == QLatin1String("grant") || cmd == QLatin1String("ban")) {
    if (!member) return failure(code::kNoUser);
    const QString space = adminText(params, "perm_name");
    const bool grant = cmd == QLatin1String("grant");
    // A ban is stored as the permission "-", and a grant that names no permission means "rw".
    QString perm = grant ? adminText(params, "perm") : QStringLiteral("-");
    if (grant && perm.isEmpty()) perm = QStringLiteral("rw");
    // Checked before anything is assigned, so a refused request leaves the rights as they were.
    if (perm != QLatin1String("rw") && perm != QLatin1String("r") && perm != QLatin1String("-"))
      return failure(code::kBadParams);
    // The first two spaces store the permission text. The private space is a plain yes or no that
    // follows the command and not the text.
    if (space == QLatin1String("share"))
      rights.share = perm;
    else if (space == QLatin1String("usbdisk"))
      rights.usbdisk = perm;
    else if (space == QLatin1String("private"))
      rights.privateSpace = grant;
    else
      return failure(code::kBadParams);
    return success(QJsonObject());
  }
  // Any command other than grant and ban ends up here as a read.
  QJsonArray data;
  const QJsonValue names = params.value(QStringLiteral("perm_name"));
  // A single space name is wrapped, so the reply is an array in both cases.
  const QJsonArray asked = names.isArray() ? names.toArray() : QJsonArray{names};
  // Someone asked for by uid is reported under the user name.
  const QString username = member ? member->username : name;
  for (const QJsonValue &value : asked) {
    const QString space = value.toString();
    QJsonObject entry{{QStringLiteral("username"), username}, {QStringLiteral("perm_name"), space}};
    if (space == QLatin1String("share")) {
      entry.insert(QStringLiteral("perm"), rights.share);
      entry.insert(QStringLiteral("has_perm"), rights.share != QLatin1String("-"));
    } else if (space == QLatin1String("usbdisk")) {
      entry.insert(QStringLiteral("perm"), rights.usbdisk);
      entry.insert(QStringLiteral("has_perm"), rights.usbdisk != QLatin1String("-"));
    } else if (space == QLatin1String("private")) {
      entry.insert(QStringLiteral("perm"), rights.privateSpace ? QStringLiteral("rw") : QStringLiteral("-"));
      entry.insert(QStringLiteral("has_perm"), rights.privateSpace);
    } else {
      // A space with no rights stored here is reported as fully open.
      entry.insert(QStringLiteral("perm"), QStringLiteral("rw"));
      entry.insert(QStringLiteral("has_perm"), true);
    }
    data.append(entry);
  }
  return success(data);
}

QJsonObject DemoUserAdmin::space(const QJsonObject &params) const {
  const QStorageInfo disk(m_context.root.path());
  // Whole GiB, rounded down: 500107862016 bytes give 465.
  const qint64 totalGb = disk.bytesTotal() / (1024LL * 1024 * 1024);
  const Member *member = find(adminText(params, "username"));
  // The signed-in user (and a name the list does not know) may fill the disk.
  const bool self = !member || member->username == m_context.config.user;
  // Bytes, while "space" in the same reply is in GiB. The signed-in user's figure is everything in
  // use on the disk, whoever it belongs to.
  const qint64 used = self ? disk.bytesTotal() - disk.bytesFree() : member->used;
  // The name goes back as it was sent, so a uid stays a uid here, unlike in permissions(). Other
  // members get a fixed space of 100.
  return success(QJsonObject{{QStringLiteral("username"), adminText(params, "username")},
                             {QStringLiteral("space"), self ? totalGb : 100},
                             {QStringLiteral("used"), used}});
}

}  // namespace demo
