#pragma once
// Names that identify this application on the machine.

#include <QString>

namespace AppIdentity {

// The application's bundle identifier: the keychain service and account of the
// installation identifier, the service of every secret, and the name of the
// application's own cache folder.
inline QString bundleIdentifier() {
  return QStringLiteral("com.marvek.fermival");
}

// The product's display name: the folder under Documents that holds downloads
// and temporary files.
inline QString productFolderName() {
  return QStringLiteral("Marvek家庭存储");
}

}  // namespace AppIdentity
