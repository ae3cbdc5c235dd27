/*
 * Answers a screen's class name and title from one constant table indexed by the numeric value of
 * HomeChild. Both lookups go through namesOf(), so the rows must stay in the enum's order, and a
 * new kind needs its row at the same position. A row too few still compiles and leaves null
 * pointers at the end of the table.
 */
#include "ui/model/home/HomeChildren.h"

#include <array>

namespace {

struct Names {
  const char *className;
  const char *title;
};

// One row per kind, in the order of HomeChild.
constexpr std::array<Names, kHomeChildTableSize + 1> kNames{{
    {"PrivateSpaceViewController", "我的空间"},
    {"PublicSpaceViewController", "公共空间"},
    {"GroupSpaceViewController", "群组空间"},
    {"RecycleViewController", "回收站"},
    {"StarViewController", "收藏"},
    {"FastFolderViewController", "快捷文件夹"},
    {"PictureViewController", "图片"},
    {"VideoViewController", "视频"},
    {"AudioViewController", "音频"},
    {"DocumentViewController", "文档"},
    {"SharedViewController", "我的分享"},
    {"SafeBoxSpaceViewController", "保险箱"},
    {"TasklistViewController", "传输列表"},
    {"SettingLeftBarViewController", "设置"},
    {"BaiduSyncViewController", "百度网盘"},
    {"OWDownloadViewController", "离线下载"},
    {"USBViewController", "外部存储"},
    {"ThirdServerListViewController", "服务"},
    {"TasklistLeftSegmentVC", "传输分类"},
    {"OfflineViewController", "离线下载完成"},
    {"SettingDetailViewController", "基础设置"},
    {"SettingTransViewController", "传输设置"},
    {"SettingNetworkViewController", "网络设置"},
    {"SettingSafeViewController", "安全设置"},
    {"SettingVersionUpdateVC", "版本升级"},
    {"SettingUserListVC", "用户管理"},
    {"QZSettingDeviceManagerVC", "设备管理"},
    {"EnergySettingViewController", "节能管理"},
    {"QZMemorySettingViewController", "存储管理"},
    {"AppListTipsVC", "应用"},
    {"SafeBoxViewController", "保险箱登录"},
}};

// There is no range check, so child must be a declared enumerator. Recycle is 3 and gives the
// fourth row; SafeBoxGate is 30, the last of the 31 rows.
const Names &namesOf(HomeChild child) {
  return kNames[static_cast<size_t>(child)];
}

}  // namespace

QString HomeChildNames::className(HomeChild child) {
  return QString::fromUtf8(namesOf(child).className);
}

// The titles are not ASCII, so they have to be decoded as UTF-8.
QString HomeChildNames::title(HomeChild child) {
  return QString::fromUtf8(namesOf(child).title);
}
