#pragma once
// The web engine's default profile, which the web sign-on sheet and the
// Baidu binding window share: it keeps its cookies in memory only, so before
// either window was made in this process there are none, and deleting them
// does not start the web engine just to find out.
//
// Threading: GUI thread only.

namespace DefaultWebProfile {

// A window showing pages of the default profile was made.
void noteUsed();
// Deletes every cookie of the default profile (sign-out, a Baidu unbind).
void deleteAllCookies();

}  // namespace DefaultWebProfile
