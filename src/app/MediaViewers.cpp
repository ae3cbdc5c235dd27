/*
 * Opens media and documents in registry-held windows that are built over this object's ports. Each
 * open method gets its window through showRegistered, whose lambda supplies a new one when needed,
 * then hands it the files. Without a registry the open calls do nothing.
 */
#include "app/MediaViewers.h"

#include "ui/model/WindowRegistryCore.h"
#include "ui/widgets/media/ImageBrowserWindow.h"
#include "ui/widgets/media/document/WPSOnlineWindow.h"
#include "ui/widgets/media/player/APlayerMacWindow.h"

// m_shell is declared first, so it is already filled when the two file ports take their session,
// executor and settings from it.
MediaViewers::MediaViewers(Shell shell)
    : m_shell(std::move(shell)),
      m_files(m_shell.session, m_shell.executor),
      m_documents(m_shell.session, m_shell.settings) {}

MediaViewers::~MediaViewers() {
  if (!m_shell.registry) return;
  // The windows use this object's ports: they go first.
  for (WindowSlot slot : {WindowSlot::APlayerMac, WindowSlot::ImageBrowser, WindowSlot::WPSOnline})
    delete m_shell.registry->controller(slot);
}

// Open windows hold a pointer to m_documents, so changing the managers inside it reaches them
// without a rebuild.
void MediaViewers::setSession(const SessionServices &services) {
  m_documents.setManagers(services.others, services.system);
}

// An empty playlist returns before the window is requested, so no player is made or brought
// forward for it.
void MediaViewers::openPlayer(const FileRecords &playList, int index, bool audio) {
  if (!m_shell.registry || playList.isEmpty()) return;
  APlayerMacWindow *window = APlayerMacWindow::showRegistered(*m_shell.registry, [this] {
    return new APlayerMacWindow({&m_files, m_shell.scheduler, m_shell.toasts, m_shell.events, m_shell.player},
                                m_shell.registry);
  });
  if (!window) return;
  window->vc()->viewModel()->loadVideoArray(playList, index);
  window->vc()->viewModel()->showMusicGif(audio);
}

void MediaViewers::openPictures(const FileRecords &pictures, int index) {
  if (!m_shell.registry) return;
  ImageBrowserWindow *window = ImageBrowserWindow::showRegistered(*m_shell.registry, [this] {
    return new ImageBrowserWindow({&m_files, m_shell.executor, m_shell.toasts}, m_shell.registry);
  });
  if (window) window->vc()->openPictures(pictures, index);
}

void MediaViewers::openDocument(const FileAttributeInfoPtr &file) {
  if (!m_shell.registry || !file) return;
  WPSOnlineWindow *window = WPSOnlineWindow::showRegistered(*m_shell.registry, [this] {
    return new WPSOnlineWindow({&m_files, &m_documents, &m_opener, m_shell.executor, m_shell.toasts},
                               m_shell.registry);
  });
  if (window) window->vc()->loadFileWithFile(file);
}
