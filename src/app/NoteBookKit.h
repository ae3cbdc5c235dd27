#pragma once
// The notebook's kit: the notebook screen (NoteBookMainScreen) with its port
// over the session's file and others managers (NetworkNoteBookService).
// makeNoteBookScreen makes the screen for the tools page's maker table
// (AppToolKind::Notebook, set where the kits are installed).
//
// Ownership: the factory keeps the kit until every screen it made is gone.
//
// Threading: GUI thread.

#include "app/SessionServices.h"
#include "ui/model/home/HomeChildren.h"
#include "ui/model/notebook/NetworkNoteBookService.h"

class HomeChildFactory;
class QWidget;

class NoteBookKit {
 public:
  static NoteBookKit &install(HomeChildFactory &factory, const SessionServices &services);

  explicit NoteBookKit(const SessionServices &services);

  // The notebook screen as a child of parent.
  HomeChildEntry makeNoteBookScreen(QWidget *parent);

 private:
  SessionServices m_services;
  NetworkNoteBookService m_notes;
};
