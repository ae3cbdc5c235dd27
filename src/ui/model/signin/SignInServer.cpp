/*
 * Forwards each sign-in request to its DRVNetworkServerManager call and moves the completion
 * along; no state is kept and no reply is inspected here, so the caller's completion has to deal
 * with failures itself.
 */
#include "network/server/DRVNetworkServerManager.h"
#include "ui/model/signin/SignInPorts.h"

void AccountSignInServer::newCode(SignInCompletion done) {
  DRVNetworkServerManager::doFetcherLoginCodeToCenterWithCompletion(std::move(done));
}

void AccountSignInServer::codeState(const QString &code, SignInCompletion done) {
  DRVNetworkServerManager::doFetcherLoginCodeDetailToCenterWithCode(code, std::move(done));
}

void AccountSignInServer::loginWithCode(const QString &code, SignInCompletion done) {
  DRVNetworkServerManager::doLoginToCenterWithCode(code, std::move(done));
}

void AccountSignInServer::deviceList(const QString &accessToken, SignInCompletion done) {
  DRVNetworkServerManager::doFetcherDeviceListToCenterWithToken(accessToken, std::move(done));
}
