#pragma once
// Which session a reply belongs to, and what a sign-out takes from memory.
//
// The generation is a number that changes whenever a session ends (a
// sign-out, leaving the device: the token keeper's endSession). A request
// whose reply writes the session record takes current() when it starts; the
// reply writes only while isCurrent() still says so. Without it an answer
// that lands after a sign-out would put the signed-out user's password back
// into the keychain, or write over the record of whoever signed in since.
// storeLastUserInfo is the one check every such writer of the stored record
// goes through. The request layer (DeviceCall, ServerFrame) takes current()
// when a request is sent and drops a reply of an ended session before any
// completion runs; every road that ends a session calls end() before it
// clears anything of it.
//
// Threading: current, isCurrent and end from any thread; storeLastUserInfo
// and forgetSecrets on the main thread (the keychain, the current record).

#include "common/UserInfo.h"

#include <QtGlobal>

namespace SessionGeneration {

quint64 current();
bool isCurrent(quint64 generation);
// The current session ends: replies that belong to it write nothing any more.
// Never goes back.
void end();

// Stores the record as the last session (DRVUserDefault::setLastUserInfo)
// while the session of `generation` is the current one; false, and nothing
// stored, for a reply from an ended session.
bool storeLastUserInfo(const UserInfo &record, quint64 generation);

// Sign-out: the current session record (DRVGlobalInfo) forgets its secrets:
// the tokens, the device session, the passwords, the Baidu client secret and
// signature credential, and the Baidu and Tianyi tokens. Who was signed in,
// and where, stays.
void forgetSecrets();

}  // namespace SessionGeneration
