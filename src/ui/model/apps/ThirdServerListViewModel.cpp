/*
 * Works out which services the signed-in user and the device get, and reports the one chosen.
 * load() gathers the facts and entries() turns them into the list without touching any state.
 * choose() marks an entry first and leaves it to the gate when serviceChosen goes out.
 */
#include "ui/model/apps/ThirdServerListViewModel.h"

#include "ui/model/session/SessionPorts.h"

#include <QPointer>

QList<IconLabelItem> ThirdServerListViewModel::entries(const Facts &facts) {
  QList<IconLabelItem> items;
  const bool admin = facts.admin > 0;
  if (admin) items.append({QStringLiteral("百度云盘"), QStringLiteral("百度网盘"), QStringLiteral("baidu")});
  // Both limits are exclusive: an N6 qualifies from 5020801, other models from 5030000, while the
  // P7 family and the M4 Pro qualify at any version.
  const bool qualifies =
      (facts.n6 && facts.sysVerno > kN6Verno) || facts.sysVerno > kAnyVerno || facts.p7 || facts.m4Pro;
  if (admin && qualifies)
    items.append({QStringLiteral("天翼云"), QStringLiteral("doru"), QStringLiteral("offline_download")});
  items.append({QStringLiteral("外部存储"), QStringLiteral("外部存储"), QStringLiteral("usb")});
  return items;
}

QString ThirdServerListViewModel::appKey(const QString &identifier) {
  if (identifier == QLatin1String("baidu")) return QStringLiteral("baidu");
  if (identifier == QLatin1String("offline_download")) return QStringLiteral("owapp");
  return {};
}

ThirdServerListViewModel::ThirdServerListViewModel(Services services, QObject *parent)
    : QObject(parent), m_services(services) {}

void ThirdServerListViewModel::load() {
  // A missing session or model leaves the defaults, which yield the external storage entry alone.
  Facts facts;
  if (m_services.session) {
    if (const auto user = m_services.session->user()) {
      facts.admin = user->admin();
      facts.sysVerno = user->sysVerno();
    }
  }
  if (m_services.model) {
    facts.n6 = m_services.model->isN6();
    facts.p7 = m_services.model->isP7Family();
    facts.m4Pro = m_services.model->isM4Pro();
  }
  m_items = entries(facts);
  emit changed();
}

void ThirdServerListViewModel::setTable(bool table) {
  m_table = table;
  emit changed();
}

void ThirdServerListViewModel::clearSelection() {
  m_selectIndex = -1;
  emit changed();
}

void ThirdServerListViewModel::choose(int index) {
  if (index < 0 || index >= m_items.size()) return;
  m_selectIndex = index;
  emit changed();
  // The identifier is copied because the list may be rebuilt before the gate answers.
  const QString identifier = m_items[index].identifier;
  const QString key = appKey(identifier);
  QPointer<ThirdServerListViewModel> self(this);
  const auto report = [self, identifier] {
    if (self) emit self->serviceChosen(identifier);
  };
  if (key.isEmpty() || !m_services.gate) return report();
  m_services.gate->check(key, report);
}
