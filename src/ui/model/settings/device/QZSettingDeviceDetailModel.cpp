/*
 * Builds the label texts of a device detail page in two passes. load() first writes them from the
 * session's user record and the model facts and announces them, then sends two independent
 * requests, whose answers overwrite their own part of m_texts and emit changed() again. The
 * answers may come in either order, since fetchCpu() touches the processor and memory texts and
 * fetchProduct() the name and product texts. Unbinding is handed on by signal.
 */
#include "ui/model/settings/device/QZSettingDeviceDetailModel.h"

#include "ui/model/session/SessionPorts.h"
#include "ui/model/settings/device/DeviceFigures.h"
#include "utils/FileUtils.h"
#include "utils/StringExtended.h"

#include <QJsonArray>

QZSettingDeviceDetailModel::QZSettingDeviceDetailModel(DeviceManagerServices services, QObject *parent)
    : QObject(parent), m_flows(services) {}

QString QZSettingDeviceDetailModel::serialText(const QString &sn) {
  if (sn.contains(kWholeSerialMark)) return sn;
  // The cut is bounded by the string's own length, so a 10-character serial stays whole and an
  // empty one stays empty, while a 20-character one loses its last 5.
  return sn.left(std::min<qsizetype>(kShortSerial, sn.size()));
}

QString QZSettingDeviceDetailModel::nameText(const QString &name, const QString &product) {
  // Code points below 0x250 cover the blocks from Basic Latin to Latin Extended-B, so accented
  // letters count as Latin while Chinese characters do not.
  const auto latin = [](QChar c) { return c.unicode() < 0x250 && c.isLetterOrNumber(); };
  // The emptiness tests come first because back() and front() may not be called on an empty
  // string.
  const bool runTogether =
      !name.isEmpty() && !product.isEmpty() && latin(name.back()) && latin(product.front());
  return QStringLiteral("产品名称: ") + name + (runTogether ? QStringLiteral(" ") : QString()) + product;
}

void QZSettingDeviceDetailModel::load() {
  const DeviceManagerServices &services = m_flows.services();
  const auto user = services.session->user();
  // Reads one optional field through a getter pointer; with no user or no value the label keeps
  // its prefix with nothing after it.
  auto field = [&user](const std::optional<QString> &(UserInfo::*get)() const) {
    return user ? ((*user).*get)().value_or(QString()) : QString();
  };
  const DeviceModelFacts facts = services.device->modelFacts();
  m_texts.name = nameText(field(&UserInfo::deviceName), field(&UserInfo::product));
  m_texts.product = QStringLiteral("产品型号: ") + field(&UserInfo::product);
  m_texts.sn = QStringLiteral("设备SN: ") + serialText(field(&UserInfo::sn));
  m_texts.uid = QStringLiteral("UID: ") + field(&UserInfo::uid);
  m_texts.ip = QStringLiteral("IP: ") + field(&UserInfo::deviceIP);
  m_texts.mac = QStringLiteral("MAC: ") + field(&UserInfo::deviceMac);
  m_texts.image = facts.productImage;
  m_texts.cpu = facts.intelCpu ? kIntelCpu : kArmCpu;
  m_texts.memory = facts.singleDisk ? kSingleDiskMemory : kUnknownMemory;
  m_texts.powerButtons = services.session->isAdmin();
  emit changed();
  fetchCpu();
  fetchProduct();
}

void QZSettingDeviceDetailModel::fetchCpu() {
  QPointer<QZSettingDeviceDetailModel> self(this);
  m_flows.services().device->systemState([self](std::optional<QJsonObject> reply, const QString &) {
    if (!self || !reply) return;
    const QJsonObject data = reply->value(QStringLiteral("data")).toObject();
    const QString cpu = devicefigures::at(data, "cpu", "model_name").toString();
    if (!cpu.isEmpty()) self->m_texts.cpu = QStringLiteral("CPU: ") + cpu;
    const auto total = devicefigures::whole(devicefigures::at(data, "mem", "total"));
    if (total && *total >= 1)
      self->m_texts.memory = QStringLiteral("内存: ") + FileUtils::getCpuSpaceFormat(*total);
    emit self->changed();
  });
}

void QZSettingDeviceDetailModel::fetchProduct() {
  const DeviceManagerServices &services = m_flows.services();
  const auto user = services.session->user();
  const QString token = user ? user->access_token().value_or(QString()) : QString();
  const QString sn = services.session->serial();
  if (token.isEmpty() || sn.isEmpty()) return;
  QPointer<QZSettingDeviceDetailModel> self(this);
  services.account->deviceRecords(token, sn, [self](std::optional<QJsonValue> data, const QString &) {
    // The emptiness test guards first(), which needs at least one entry; further records are
    // ignored.
    if (!self || !data || !data->isArray() || data->toArray().isEmpty()) return;
    const QJsonObject record = data->toArray().first().toObject();
    const QJsonValue display = record.value(QStringLiteral("prod_display_name"));
    const QJsonValue product = record.value(QStringLiteral("product_name"));
    // Both names must be strings before either label changes, so the two labels come from the same
    // record.
    if (!display.isString() || !product.isString()) return;
    self->m_texts.name = nameText(StringExtended::shownName(display.toString()), product.toString());
    self->m_texts.product = QStringLiteral("产品型号: ") + product.toString();
    emit self->changed();
  });
}

void QZSettingDeviceDetailModel::unbind(QObject *anchor) {
  if (m_flows.services().session->isLocalMode()) return m_flows.showLocalModeNotice(anchor);
  emit unbindRequested(SettingDeleUserModel::unbindSetup(m_flows.services().session->isAdmin()));
}
