/*
 * Keeps one process-wide flag that noteUsed raises and nothing lowers; deleteAllCookies asks for
 * the default profile only once it is set.
 */
#include "ui/widgets/signin/web/DefaultWebProfile.h"

#include <QWebEngineCookieStore>
#include <QWebEngineProfile>

namespace DefaultWebProfile {
namespace {
bool s_used = false;
}  // namespace

void noteUsed() {
  s_used = true;
}

void deleteAllCookies() {
  if (!s_used) return;
  QWebEngineProfile::defaultProfile()->cookieStore()->deleteAllCookies();
}

}  // namespace DefaultWebProfile
