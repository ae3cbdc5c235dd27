#include "app/SettingsKit.h"

#include "app/CrashCatcher.h"
#include "ui/widgets/home/HomeChildFactory.h"
#include "ui/widgets/settings/SettingLeftBar.h"
#include "ui/widgets/settings/SettingScreens.h"

void SettingsKit::install(HomeChildFactory &factory, const SessionServices &services, Parts parts) {
  SettingsKit &kit = factory.keep(std::make_unique<SettingsKit>(services, parts));
  factory.setMaker(HomeChild::SettingLeftBar, &SettingLeftBar::make);
  factory.setMaker(HomeChild::SettingDetail, [&kit](QWidget *parent) {
    return HomeChildEntry{
        new SettingDetailScreen(std::make_unique<SettingDetailViewModel>(kit.detailServices()), parent)};
  });
  factory.setMaker(HomeChild::TransDetail, [&kit](QWidget *parent) {
    return HomeChildEntry{
        new SettingTransScreen(std::make_unique<SettingTransViewModel>(kit.transServices()), parent)};
  });
}

SettingsKit::SettingsKit(const SessionServices &services, Parts parts)
    : m_services(services), m_cacheFiles(CrashCatcher::logFilePath()), m_parts(parts) {
  if (!m_parts.folders) m_parts.folders = &m_folderDialog;
  if (!m_parts.cache) m_parts.cache = &m_cacheFiles;
}

SettingTransServices SettingsKit::transServices() const {
  return {m_services.settings, m_parts.folders, m_services.dialogs};
}

SettingDetailServices SettingsKit::detailServices() const {
  return {m_services.settings, m_parts.cache, m_services.toasts};
}
