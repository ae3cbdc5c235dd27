/*
 * Keeps the rows of a version page and drives the firmware upgrade and the client update check
 * behind them. Row taps enter through clickSwitch(), answers of the device or the account server
 * come back through guarded callbacks, and changes to m_rows are followed by rowsChanged(). The
 * last row is a shared detail area: firmware notes, client notes and the no-update text replace
 * one another there through setDetail(). startUpgrade() takes what it installs from the detail
 * row, so a firmware offer has to be placed there first.
 */
#include "ui/model/settings/device/SettingVersionUpdateModel.h"

#include "ui/model/Dialogs.h"
#include "ui/model/Toasts.h"
#include "ui/model/session/SessionPorts.h"
#include "ui/model/settings/device/DeviceFigures.h"
#include "utils/DateText.h"
#include "utils/FileUtils.h"

#include <QJsonArray>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcVersionPage, "drv.ui.settings.version")

namespace {

const QString kNotice = QStringLiteral("提示");
const QString kGotIt = QStringLiteral("知道了");

QStringList textsOf(const QJsonValue &list) {
  QStringList out;
  for (const QJsonValue &entry : list.toArray())
    if (entry.isString()) out << entry.toString();
  return out;
}

qint64 numberOf(const QJsonValue &value) {
  return devicefigures::whole(value).value_or(0);
}

// Packs an offer into a list row: the title carries the url, the detail string the visible notes,
// and the open flag says whether there is something to install. startUpgrade() unpacks the same
// three.
SettingListModel detailRecord(const QString &text, bool offer = false, const QString &url = QString()) {
  SettingListModel detail(url, text, SettingSwitchListItem::FirmwareVersion, SettingCellType::Switch, offer);
  return detail;
}

}  // namespace

SettingVersionUpdateModel::SettingVersionUpdateModel(VersionServices services, QObject *parent)
    : QObject(parent),
      m_services(services),
      m_upgrade({services.device, services.events, services.scheduler, services.exits}) {
  connectUpgrade();
  rebuild();
}

// ---- Rows -----------------------------------------------------------------------------------

void SettingVersionUpdateModel::rebuild() {
  const bool admin = m_services.session->isAdmin();
  using Item = SettingSwitchListItem;
  using Cell = SettingCellType;
  m_rows.clear();
  if (admin) m_rows.append({kAutoUpgradeTitle, kAutoUpgradeDetail, Item::AutoUpgrade, Cell::Switch});
  // Until the device answers, the row claims nothing about newer firmware.
  m_rows.append({kFirmwareTitle, kCurrent + firmwareVersion(), Item::FirmwareVersion, Cell::Button, false,
                 admin ? kCheck : QString()});
  m_rows.append(
      {kClientTitle, kLatest + m_services.clientVersion, Item::ClientVersion, Cell::Switch, false, kCheck});
  // This row has to stay last, since setDetail() overwrites the last row whatever it is.
  m_rows.append(detailRecord(QString()));
  emit rowsChanged();
}

QString SettingVersionUpdateModel::firmwareVersion() const {
  const auto user = m_services.session->user();
  return user ? user->sysVersion().value_or(QString()) : QString();
}

void SettingVersionUpdateModel::setFirmwareRow(const QString &text) {
  for (SettingListModel &row : m_rows) {
    // The detail row has the FirmwareVersion type as well, so the title is needed to tell the two
    // apart.
    if (row.type() != SettingSwitchListItem::FirmwareVersion || row.title() != kFirmwareTitle) continue;
    row.setDetailString(text);
    break;
  }
  emit rowsChanged();
}

void SettingVersionUpdateModel::setDetail(const SettingListModel &detail) {
  if (m_rows.isEmpty()) return;
  m_rows.last() = detail;
  emit rowsChanged();
}

void SettingVersionUpdateModel::show() {
  ++m_showing;
  if (m_services.session->isAdmin()) sendAutoUpgrade(QStringLiteral("state"));
  // Rows go back to their neutral state before the firmware is looked up; rebuilding after the
  // answer would wipe the version and the offer it had put there.
  rebuild();
  m_upgrade.listen();
  lookForFirmware();
}

void SettingVersionUpdateModel::clickSwitch(const SettingListModel &record) {
  switch (record.type()) {
    case SettingSwitchListItem::ClientVersion:
      return checkClient();
    case SettingSwitchListItem::FirmwareVersion:
      if (!m_services.session->isAdmin()) return m_services.toasts->makeToast(m_view, kNotAdmin);
      return checkFirmware();
    case SettingSwitchListItem::AutoUpgrade: {
      // The command asks for the opposite of the current state; the row itself changes only when
      // the device answers with its state.
      const QString cmd = record.isOpen() ? QStringLiteral("off") : QStringLiteral("on");
      qCInfo(lcVersionPage) << cmd;
      return sendAutoUpgrade(cmd);
    }
    default:
      return;
  }
}

void SettingVersionUpdateModel::sendAutoUpgrade(const QString &cmd) {
  QPointer<SettingVersionUpdateModel> self(this);
  m_services.device->autoUpgrade(cmd, [self](std::optional<QJsonValue> data, const QString &text) {
    if (!self) return;
    if (!data) {
      self->m_services.toasts->makeToast(self->m_view, text);
    } else if (data->isObject() && data->toObject().contains(QStringLiteral("state"))) {
      // Only the string "on" counts as on; another string or type reads as off. An answer without
      // "state" does not get here and leaves the switch alone.
      const bool on = data->toObject().value(QStringLiteral("state")).toString() == QLatin1String("on");
      for (SettingListModel &row : self->m_rows)
        if (row.type() == SettingSwitchListItem::AutoUpgrade) row.setIsOpen(on);
    }
    emit self->rowsChanged();
  });
}

// ---- Firmware -------------------------------------------------------------------------------

QString SettingVersionUpdateModel::firmwareDetail(const QJsonObject &version) {
  const QStringList log = textsOf(version.value(QStringLiteral("log")));
  QString notes;
  for (qsizetype i = 0; i < log.size(); ++i) {
    // Equal notes carry the number of the first of them.
    notes += QString::number(log.indexOf(log[i]) + 1) + QStringLiteral(". ") + log[i] + QStringLiteral("；");
    if (i + 1 < log.size()) notes += QLatin1Char('\n');
  }
  return QStringLiteral("固件版本: ") + version.value(QStringLiteral("ver")).toString() +
         QStringLiteral("  大小: ") +
         FileUtils::getMemoySpaceFormat(numberOf(version.value(QStringLiteral("size")))) +
         QStringLiteral("\n更新时间: ") + version.value(QStringLiteral("time")).toString() +
         QLatin1Char('\n') + notes;
}

void SettingVersionUpdateModel::applyFirmwareAnswer(const QJsonValue &data, bool explicitCheck) {
  const QJsonObject reply = data.toObject();
  const QJsonValue needup = reply.value(QStringLiteral("needup"));
  // The flag may come as a boolean or a number: true and 1 are offers, while false, 0, a string or
  // a missing key are not.
  const bool offered = needup.isBool() ? needup.toBool() : (needup.isDouble() && needup.toDouble() != 0);
  if (!offered) {
    setFirmwareRow(kLatest + firmwareVersion());
    // A silent look leaves the detail row as it is; only a check the user asked for writes there
    // that no update was found.
    if (explicitCheck) setDetail(detailRecord(kNoUpdate));
    return;
  }
  const QJsonObject version = reply.value(QStringLiteral("version")).toObject();
  const QString offeredVersion = version.value(QStringLiteral("ver")).toString();
  setFirmwareRow(kCurrent + firmwareVersion() +
                 (offeredVersion.isEmpty() ? QString() : kOffered + offeredVersion));
  // Only an administrator can start the upgrade: other users see the version in their row.
  if (!m_services.session->isAdmin()) return;
  m_offeredVersion = offeredVersion;
  setDetail(detailRecord(firmwareDetail(version), true, version.value(QStringLiteral("url")).toString()));
}

void SettingVersionUpdateModel::checkFirmware() {
  m_services.toasts->showSpinner(m_view);
  QPointer<SettingVersionUpdateModel> self(this);
  m_services.device->upgradeCheck([self](std::optional<QJsonValue> data, const QString &text) {
    if (!self) return;
    self->m_services.toasts->forceHide();
    if (!data) return self->m_services.toasts->makeToast(self->m_view, text);
    self->applyFirmwareAnswer(*data, true);
  });
}

void SettingVersionUpdateModel::lookForFirmware() {
  QPointer<SettingVersionUpdateModel> self(this);
  const quint64 showing = m_showing;
  m_services.device->upgradeCheck([self, showing](std::optional<QJsonValue> data, const QString &) {
    // The page may have been shown again since the request, and an old answer must not overwrite
    // the newly built rows. Failures stay silent, as the user did not ask for this check.
    if (!self || showing != self->m_showing || !data) return;
    self->applyFirmwareAnswer(*data, false);
  });
}

void SettingVersionUpdateModel::startUpgrade() {
  const SettingListModel detail = detailRow();
  // Only a firmware offer sets the open flag of this row; the client notes and the no-update text
  // fill it without the flag, so they cannot start an install.
  if (!detail.isOpen() || detail.detailString().isEmpty()) return;
  if (!m_services.session->isAdmin()) return m_services.toasts->makeToast(m_view, kNotAdmin);
  QPointer<SettingVersionUpdateModel> self(this);
  // The url is copied now, so a detail row replaced while the question is open does not change
  // what gets installed.
  const QString url = detail.title();
  const QString question = QStringLiteral("检测到新版本") + m_offeredVersion + QStringLiteral(",是否更新？");
  m_services.dialogs->confirm(m_view, {kUpgradeTitle, question}, [self, url](int code) {
    if (self && code == IDialogs::kOk) self->m_upgrade.install(url);
  });
}

void SettingVersionUpdateModel::connectUpgrade() {
  connect(&m_upgrade, &FirmwareUpgrade::refused, this,
          [this](const QString &text) { m_services.toasts->makeToast(m_view, text); });
  connect(&m_upgrade, &FirmwareUpgrade::rebootRefused, this,
          [this](const QString &text) { m_services.toasts->makeToast(m_view, text); });
  connect(&m_upgrade, &FirmwareUpgrade::progressed, this, [this](FirmwareUpgrade::Stage stage, int) {
    m_services.toasts->makeToast(m_view,
                                 stage == FirmwareUpgrade::Stage::Download ? kDownloading : kInstalling);
  });
  connect(&m_upgrade, &FirmwareUpgrade::completed, this,
          [this](int) { m_services.toasts->makeToast(m_view, kRebooting); });
  connect(&m_upgrade, &FirmwareUpgrade::failed, this, [this](int) {
    QPointer<SettingVersionUpdateModel> self(this);
    // The failure toast and the alert are raised from the callback of hide(), not beside it, and
    // the model may be gone by then.
    m_services.toasts->hide([self] {
      if (!self) return;
      self->m_services.toasts->makeToast(self->m_view, kFailed);
      self->m_services.dialogs->confirm(self->m_view, {kNotice, kFailedAlert, false, kGotIt}, [](int) {});
    });
  });
}

// ---- Client ---------------------------------------------------------------------------------

std::optional<QList<qint64>> SettingVersionUpdateModel::versionPieces(const QString &version) {
  QList<qint64> pieces;
  // Empty parts are skipped, so "1..2" reads as 1 and 2; an empty string or one of dots alone
  // leaves no pieces and gives no value.
  for (const QString &piece : version.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
    bool ok = false;
    const qint64 value = piece.toLongLong(&ok, 10);
    // toLongLong() accepts signed text, hence the extra tests; it fails by itself on a piece such
    // as "2b" or one too large for 64 bits.
    if (!ok || value < 0 || piece.startsWith(QLatin1Char('+'))) return std::nullopt;
    pieces << value;
  }
  if (pieces.isEmpty()) return std::nullopt;
  return pieces;
}

std::optional<qint64> SettingVersionUpdateModel::versionDigits(const QString &version) {
  const auto pieces = versionPieces(version);
  if (!pieces) return std::nullopt;
  // Pieces below 10 are padded to two digits: "1.2.13" becomes "010213" and thus 10213. A joined
  // string too large for 64 bits gives no value.
  QString digits;
  for (qint64 piece : *pieces)
    digits += (piece < 10 ? QStringLiteral("0") : QString()) + QString::number(piece);
  bool ok = false;
  const qint64 value = digits.toLongLong(&ok, 10);
  return ok ? std::optional<qint64>(value) : std::nullopt;
}

bool SettingVersionUpdateModel::isNewerClient(const QString &running, const QJsonValue &verno,
                                              const QJsonValue &ver) {
  const auto mine = versionPieces(running);
  const auto theirs = versionPieces(ver.toString());
  if (mine && theirs) {
    // Pieces compare as numbers from the left, the shorter list filled up with 0: "1.9" is older
    // than "1.10", and "1.2" equals "1.2.0".
    for (qsizetype i = 0; i < std::max(mine->size(), theirs->size()); ++i) {
      const qint64 a = mine->value(i, 0), b = theirs->value(i, 0);
      if (a != b) return a < b;
    }
    return false;
  }
  // The reply's name does not read: the digit form the server compares.
  const auto digits = versionDigits(running);
  // A running "1.2.13" gives 10213, so a "verno" of 10214 is newer and 10213 is not. If either
  // number cannot be read, no update is reported.
  const auto number = devicefigures::whole(verno);
  return digits && number && *digits < *number;
}

QString SettingVersionUpdateModel::clientDetail(const QString &running, const QJsonObject &data) {
  const QString ver = data.value(QStringLiteral("ver")).toString();
  QString text = QStringLiteral("当前版本v") + running + QStringLiteral("    最新版本v") + ver +
                 QLatin1Char('\n') + QStringLiteral("版本：") + ver + QStringLiteral("   大小：") +
                 FileUtils::getMemoySpaceFormat(numberOf(data.value(QStringLiteral("size")))) +
                 QStringLiteral("\n更新时间：") +
                 DateText::of(numberOf(data.value(QStringLiteral("update_at")))) + QLatin1Char('\n');
  const QStringList log = textsOf(data.value(QStringLiteral("log")));
  // Unlike in firmwareDetail(), equal notes get their own numbers here, and each line ends in a
  // line break.
  for (qsizetype i = 0; i < log.size(); ++i)
    text += QString::number(i + 1) + QStringLiteral(". ") + log[i] + QLatin1Char('\n');
  return text;
}

void SettingVersionUpdateModel::checkClient() {
  QPointer<SettingVersionUpdateModel> self(this);
  m_services.account->clientUpgrade([self](std::optional<QJsonValue> data, const QString &) {
    if (!self) return;
    // A failed request is treated like an up-to-date client: the detail row says there is no
    // update and no error is shown.
    const QJsonObject reply = data ? data->toObject() : QJsonObject();
    const QString running = self->m_services.clientVersion;
    if (!data ||
        !isNewerClient(running, reply.value(QStringLiteral("verno")), reply.value(QStringLiteral("ver"))))
      return self->setDetail(detailRecord(kNoUpdate));
    const QString notes = clientDetail(running, reply);
    // This replaces a firmware offer standing in the detail row, so the firmware has to be checked
    // again before startUpgrade() can act on one.
    self->setDetail(detailRecord(notes));
    emit self->clientOffer({reply.value(QStringLiteral("ver")).toString(), notes});
  });
}
