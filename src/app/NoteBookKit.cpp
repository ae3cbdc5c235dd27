/*
 * Registers a kit with the home factory and builds notebook screens from the session's services.
 */
#include "app/NoteBookKit.h"

#include "ui/widgets/home/HomeChildFactory.h"
#include "ui/widgets/notebook/NoteBookMainScreen.h"

NoteBookKit &NoteBookKit::install(HomeChildFactory &factory, const SessionServices &services) {
  return factory.keep(std::make_unique<NoteBookKit>(services));
}

NoteBookKit::NoteBookKit(const SessionServices &services)
    : m_services(services), m_notes(services.files, services.others) {}

HomeChildEntry NoteBookKit::makeNoteBookScreen(QWidget *parent) {
  NoteBookServices notes;
  // A borrowed pointer into this kit: the screens made here share the one port, so the kit must
  // outlive them.
  notes.notes = &m_notes;
  notes.dialogs = m_services.dialogs;
  notes.toasts = m_services.toasts;
  notes.events = m_services.events;
  notes.session = m_services.session;
  notes.settings = m_services.settings;
  notes.homeContainer = m_services.homeContainer;
  return HomeChildEntry{new NoteBookMainScreen(notes, m_services.registry, parent)};
}
