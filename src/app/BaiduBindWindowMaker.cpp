/*
 * Makes the opener of the Baidu binding window from the session's services and a request port. The
 * opener gets a callback instead of finished services, so the deployment's values are gathered
 * when it runs.
 */
#include "app/BaiduBindWindowMaker.h"

#include "network/server/BaiduSettings.h"
#include "ui/widgets/baidu/web/BaiduAccountBindWindow.h"

BaiduBindSettings deploymentBaiduBindSettings() {
  // The values go in by position, so their order must match the fields of BaiduBindSettings.
  return {BaiduSettings::oauthBase(),   BaiduSettings::appKey(false),       BaiduSettings::appKey(true),
          BaiduSettings::secondAppId(), BaiduSettings::clientSecret(false), BaiduSettings::signCredential()};
}

std::unique_ptr<baidu::IBaiduBindWindow> makeBaiduBindWindow(const SessionServices &services,
                                                             baidu::IBaiduRequests *requests) {
  if (!services.registry) return nullptr;
  return std::make_unique<BaiduBindWindowOpener>(*services.registry, [requests, facts = services.session,
                                                                      toasts = services.toasts,
                                                                      scheduler = services.scheduler] {
    return BaiduAccountBindServices{requests, facts, toasts, scheduler, deploymentBaiduBindSettings(), {}};
  });
}
