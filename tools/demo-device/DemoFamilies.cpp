// The one list of the demo device's operation families: a new family adds its
// file and one line here.
#include "DemoApps.h"
#include "DemoBaidu.h"
#include "DemoDeviceAdmin.h"
#include "DemoEnergy.h"
#include "DemoFamily.h"
#include "DemoFastFolders.h"
#include "DemoFavourites.h"
#include "DemoFileServices.h"
#include "DemoGroupSpaces.h"
#include "DemoMedia.h"
#include "DemoNetwork.h"
#include "DemoNotes.h"
#include "DemoOfflineDownloads.h"
#include "DemoRecycleBin.h"
#include "DemoSafeBox.h"
#include "DemoShareLinks.h"
#include "DemoShares.h"
#include "DemoStorage.h"
#include "DemoTaskList.h"
#include "DemoUsbDisks.h"
#include "DemoUserAdmin.h"

namespace demo {

// The families sampled by DemoFastFolders and DemoFavourites keep the context as a reference, not
// a copy, so the object passed in must outlive the returned vector; a temporary would leave them
// dangling. Several families may share one request path: those two both serve "/drvapi/v1/file"
// and tell their requests apart by method alone ("shortcutdir" and "star"). A new family therefore
// needs a (path, method) pair that no earlier one answers, or its call() is not reached for it.
std::vector<std::unique_ptr<DemoFamily>> makeFamilies(const DemoContext &context) {
  std::vector<std::unique_ptr<DemoFamily>> families;
  // The one family built without the context, so it cannot push events, resolve paths or read
  // options through it.
  families.push_back(std::make_unique<DemoTaskList>());
  families.push_back(std::make_unique<DemoMedia>(context));
  families.push_back(std::make_unique<DemoUsbDisks>(context));
  families.push_back(std::make_unique<DemoFastFolders>(context));
  families.push_back(std::make_unique<DemoFavourites>(context));
  families.push_back(std::make_unique<DemoRecycleBin>(context));
  families.push_back(std::make_unique<DemoNotes>(context));
  families.push_back(std::make_unique<DemoOfflineDownloads>(context));
  families.push_back(std::make_unique<DemoSafeBox>(context));
  families.push_back(std::make_unique<DemoShares>(context));
  families.push_back(std::make_unique<DemoShareLinks>(context));
  families.push_back(std::make_unique<DemoGroupSpaces>(context));
  families.push_back(std::make_unique<DemoUserAdmin>(context));
  families.push_back(std::make_unique<DemoDeviceAdmin>(context));
  families.push_back(std::make_unique<DemoApps>(context));
  families.push_back(std::make_unique<DemoEnergy>(context));
  families.push_back(std::make_unique<DemoFileServices>(context));
  families.push_back(std::make_unique<DemoStorage>(context));
  families.push_back(std::make_unique<DemoNetwork>(context));
  families.push_back(std::make_unique<DemoBaidu>(context));
  return families;
}

}  // namespace demo
