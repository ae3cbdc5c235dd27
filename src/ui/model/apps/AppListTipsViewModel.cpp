/*
 * Drives the tab strip of the tools page and the browser hand-off for Xunlei. openTool sorts a
 * chosen record into one of three paths: the Xunlei chain, a refusal sheet, or a tab that
 * selectTab then shows. The Xunlei chain runs through callbacks, from the permission query through
 * the app check and the page address to the opener, and an error reply ends it with a toast.
 * m_tabs starts with the Tools tab, which closeTab refuses to remove, so there is a tab left to
 * fall back on.
 */
#include "ui/model/apps/AppListTipsViewModel.h"

#include "ui/model/Dialogs.h"
#include "ui/model/Toasts.h"
#include "ui/model/session/SessionPorts.h"
#include "ui/model/share/SharePorts.h"
#include "ui/model/spaceview/SpaceViewPorts.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QUrlQuery>

Q_LOGGING_CATEGORY(lcAppsPage, "drv.ui.apps.page")

namespace {

constexpr qsizetype kMaxAddress = 8192;

bool webScheme(const QUrl &url) {
  return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

}  // namespace

std::optional<QUrl> AppListTipsViewModel::xunleiPageAddress(const QString &baseUrl, const QJsonValue &data) {
  const QJsonValue value = data.toObject().value(QStringLiteral("url"));
  // The length is tested before parsing, so an oversized reply never reaches QUrl.
  if (!value.isString() || value.toString().size() > kMaxAddress) return std::nullopt;
  const QUrl returned(value.toString(), QUrl::StrictMode);
  if (!returned.isValid() || returned.path().isEmpty() || !returned.hasQuery()) return std::nullopt;
  const QUrlQuery items(returned);
  // A bare "?" passes hasQuery but holds no items, so it is turned away here.
  if (items.isEmpty()) return std::nullopt;
  QUrl base(baseUrl, QUrl::StrictMode);
  if (!base.isValid() || !webScheme(base) || base.host().isEmpty()) return std::nullopt;
  // Everything but the device's own place is taken from the reply: the path
  // and the query items, each written encoded.
  QString basePath = base.path();
  while (basePath.endsWith(QLatin1Char('/'))) basePath.chop(1);
  QStringList pairs;
  // Items are decoded and then encoded again one by one, so a value x&y is written x%26y and
  // cannot split into two items when the pairs are joined.
  for (const auto &[name, item] : items.queryItems(QUrl::FullyDecoded))
    pairs << QString::fromLatin1(QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(item));
  QUrl address = base;
  address.setPath(basePath + returned.path(QUrl::FullyDecoded), QUrl::DecodedMode);
  // The pairs are already percent-encoded; the query is set as encoded text so that the escapes
  // survive as written.
  address.setQuery(pairs.join(QLatin1Char('&')), QUrl::StrictMode);
  // address began as a copy of the base, so a fragment in the configured base URL would otherwise
  // be carried along.
  address.setFragment(QString());
  if (!address.isValid()) return std::nullopt;
  return address;
}

AppListTipsViewModel::AppListTipsViewModel(Services services, QObject *parent)
    : QObject(parent),
      m_services(services),
      m_tabs(AppListViewModel::tipsArray()),
      m_shown(AppToolKind::Tools) {}

int AppListTipsViewModel::selectedIndex() const {
  for (int i = 0; i < m_tabs.size(); ++i)
    if (m_tabs[i]->isSelect) return i;
  return -1;
}

// Without a session nothing is refused, because local mode cannot be established.
bool AppListTipsViewModel::refusedHere(AppToolKind kind) const {
  return (kind == AppToolKind::Baidu || kind == AppToolKind::AppDownload) && m_services.session &&
         m_services.session->isLocalMode();
}

void AppListTipsViewModel::showRefusal() {
  if (m_services.dialogs)
    m_services.dialogs->confirm(m_container, {kUnavailableTitle, kUnavailableMessage, false}, [](int) {});
}

void AppListTipsViewModel::openTool(const AppListRecord &record) {
  if (!record) return;
  if (record->type == AppToolKind::Xunlei) return runXunlei();
  // Refused before a tab opens: the sheet says why, the page stays as it was.
  if (refusedHere(record->type)) return showRefusal();
  // Records are shared pointers, so this finds a tab by record identity, not by comparing titles
  // or kinds.
  const int open = m_tabs.indexOf(record);
  if (open >= 0) return selectTab(open);
  m_tabs.append(record);
  emit tabsChanged();
  selectTab(static_cast<int>(m_tabs.size()) - 1);
}

void AppListTipsViewModel::selectTab(int index) {
  if (index < 0 || index >= m_tabs.size()) return;
  const AppToolKind kind = m_tabs[index]->type;
  // Marks are set by kind on every tab, which clears the former selection in the same pass.
  for (const AppListRecord &tab : m_tabs) tab->isSelect = tab->type == kind;
  emit tabsChanged();
  // Tested again although openTool has done so, since the session may have switched to local mode
  // while the tab was open. The tab is still marked selected, but m_shown is empty and the child
  // area gets no screen.
  const bool refused = refusedHere(kind);
  m_shown = refused ? std::nullopt : std::optional<AppToolKind>(kind);
  emit screenShown(m_shown);
  if (refused) showRefusal();
}

void AppListTipsViewModel::closeTab(const AppListRecord &record) {
  // Keeping the Tools tab means the list cannot become empty, so the index of the last tab below
  // is valid. With tabs Tools, Samba, Notebook, closing Samba selects Notebook at index 1.
  if (!record || record->type == AppToolKind::Tools) return;
  const AppToolKind kind = record->type;
  m_tabs.removeIf([kind](const AppListRecord &tab) { return tab->type == kind; });
  record->isSelect = false;
  emit tabsChanged();
  // The last tab, whichever was selected before.
  selectTab(static_cast<int>(m_tabs.size()) - 1);
}

// ---- Xunlei ------------------------------------------------------------------------------

void AppListTipsViewModel::toast(const QString &message) {
  if (!m_services.toasts) return;
  // Takes down the spinner from runXunlei before the text goes up; an empty message therefore just
  // ends the spinner.
  m_services.toasts->hide({});
  if (!message.isEmpty()) m_services.toasts->makeToast(m_container, message.left(kMaxMessage));
}

void AppListTipsViewModel::runXunlei() {
  if (!m_services.xunlei) return;
  if (m_services.toasts) m_services.toasts->showSpinner(m_container);
  // The reply may arrive after the page is gone, so the callback holds a guarded pointer and drops
  // the reply in that case.
  QPointer<AppListTipsViewModel> self(this);
  m_services.xunlei->allowed([self](std::optional<QJsonValue> data, QString message) {
    if (self) self->xunleiAllowed(data, message);
  });
}

void AppListTipsViewModel::xunleiAllowed(const std::optional<QJsonValue> &data, const QString &message) {
  if (!data) return toast(message);
  const QJsonValue auth = data->toObject().value(QStringLiteral("auth"));
  // Only the JSON number 1 grants access; true, the string "1" or a missing key is answered with
  // the no-rights toast.
  if (!auth.isDouble() || auth.toDouble() != 1.0) return toast(kXunleiNoRight);
  QPointer<AppListTipsViewModel> self(this);
  const auto address = [self] {
    if (!self || !self->m_services.xunlei) return;
    self->m_services.xunlei->pageAddress([self](std::optional<QJsonValue> page, QString text) {
      if (self) self->xunleiAddress(page, text);
    });
  };
  // The address is requested from the gate's callback, or directly when no gate was supplied.
  if (m_services.gate)
    m_services.gate->check(QStringLiteral("etm"), address);
  else
    address();
}

void AppListTipsViewModel::xunleiAddress(const std::optional<QJsonValue> &data, const QString &message) {
  if (!data) return toast(message);
  const QString base = m_services.session ? m_services.session->baseUrl() : QString();
  const std::optional<QUrl> address = xunleiPageAddress(base, *data);
  if (!address) {
    qCWarning(lcAppsPage) << "Xunlei page address unusable";
    return toast(kXunleiBadAddress);
  }
  if (m_services.toasts) m_services.toasts->hide({});
  // The query may carry the device's tokens: it stays out of the log.
  qCInfo(lcAppsPage).noquote() << "Xunlei page" << address->adjusted(QUrl::RemoveQuery).toString();
  // The fallback sheet is for an opener that reports failure; with no opener at all, nothing
  // further happens.
  if (m_services.opener && !m_services.opener->openUrl(*address)) offerAddress(*address);
}

void AppListTipsViewModel::offerAddress(const QUrl &address) {
  qCWarning(lcAppsPage) << "no browser opened the Xunlei page";
  if (!m_services.dialogs) return;
  // Fully encoded, so the text shown and copied keeps the escapes of the query and can be pasted
  // as one address.
  const QString text = address.toString(QUrl::FullyEncoded);
  QPointer<AppListTipsViewModel> self(this);
  m_services.dialogs->confirm(m_container,
                              {kNoBrowserTitle, kNoBrowserMessage + text, true, kCopyAddress, kClose},
                              [self, text](int code) {
                                if (!self || code != IDialogs::kOk || !self->m_services.clipboard) return;
                                self->m_services.clipboard->setText(text);
                                if (self->m_services.toasts)
                                  self->m_services.toasts->makeToast(self->m_container, kCopied);
                              });
}
