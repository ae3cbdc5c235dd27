#pragma once
// The player, the picture viewer and the document window as the file
// commands and the transfer lists open them (IFileViewers): each is the one
// window of its kind in the window registry (APlayerMac, ImageBrowser,
// WPSOnline), made on first use and brought forward afterwards, then handed
// the files.
//
// The windows outlive a session (the registry keeps them and closes them at
// the session's end), so their ports are this object's and read the session
// at every call: the record through ISessionFacts, the device managers of
// the newest session (setSession).
//
// Ownership: one per process, made by the composition root after the shell;
// it removes the three windows before its ports go.
//
// Threading: GUI thread.

#include "app/SessionServices.h"
#include "ui/model/commands/CommandPorts.h"
#include "ui/model/media/NetworkMediaServices.h"
#include "ui/widgets/commands/DesktopFileOpener.h"
#include "ui/widgets/media/player/MpvVideoPlayer.h"

class MediaViewers : public IFileViewers {
 public:
  struct Shell {
    WindowRegistryCore *registry = nullptr;
    IToasts *toasts = nullptr;
    IScheduler *scheduler = nullptr;
    IExecutor *executor = nullptr;
    AppEvents *events = nullptr;
    ISessionFacts *session = nullptr;
    ISettingsStore *settings = nullptr;
    MpvPlayerOptions player;
  };

  explicit MediaViewers(Shell shell);
  ~MediaViewers() override;

  // The managers of a new session.
  void setSession(const SessionServices &services);

  void openPlayer(const FileRecords &playList, int index, bool audio) override;
  void openPictures(const FileRecords &pictures, int index) override;
  void openDocument(const FileAttributeInfoPtr &file) override;

 private:
  Shell m_shell;
  NetworkMediaFiles m_files;
  NetworkDocumentFiles m_documents;
  DesktopFileOpener m_opener;
};
