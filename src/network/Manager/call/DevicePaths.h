#pragma once
// The device's API paths, named once. Each is appended to a device's base
// URL as plain text. Constants; usable from any thread and at static
// initialisation.

#include <QLatin1StringView>

namespace DevicePath {

inline constexpr QLatin1StringView kUser{"/drvapi/user"};
inline constexpr QLatin1StringView kUserV1{"/drvapi/v1/user"};
inline constexpr QLatin1StringView kAuthV1{"/drvapi/v1/auth"};
inline constexpr QLatin1StringView kNet{"/drvapi/net"};
inline constexpr QLatin1StringView kNetV1{"/drvapi/v1/net"};
inline constexpr QLatin1StringView kSys{"/drvapi/sys"};
inline constexpr QLatin1StringView kSysV1{"/drvapi/v1/sys"};
inline constexpr QLatin1StringView kLog{"/drvapi/log"};
inline constexpr QLatin1StringView kStandby{"/drvapi/standby"};
inline constexpr QLatin1StringView kHdV1{"/drvapi/v1/hd"};
inline constexpr QLatin1StringView kFile{"/drvapi/file"};
inline constexpr QLatin1StringView kFileV1{"/drvapi/v1/file"};
inline constexpr QLatin1StringView kFileTaskV1{"/drvapi/v1/file/task"};
// File contents: "?path=" and the encoded path follow.
inline constexpr QLatin1StringView kFileDownload{"/drvapi/file/download"};
inline constexpr QLatin1StringView kSmartKitV1{"/drvapi/v1/smartkit"};
inline constexpr QLatin1StringView kBackup{"/drvapi/backup"};
inline constexpr QLatin1StringView kCamera{"/drvapi/camera"};
inline constexpr QLatin1StringView kApp{"/drvapi/app"};
inline constexpr QLatin1StringView kAppV1{"/drvapi/v1/app"};
inline constexpr QLatin1StringView kNoteV1{"/drvapi/v1/app/note"};
inline constexpr QLatin1StringView kSambaV1{"/drvapi/v1/app/samba"};
inline constexpr QLatin1StringView kDlnaV1{"/drvapi/v1/app/dlna"};
inline constexpr QLatin1StringView kClockV1{"/drvapi/v1/app/clock"};
inline constexpr QLatin1StringView kWpsV1{"/drvapi/v1/app/wps"};
inline constexpr QLatin1StringView kEtmV1{"/drvapi/v1/app/etm"};
inline constexpr QLatin1StringView kDownloadV1{"/drvapi/v1/app/download"};
// The device-side Baidu netdisk: the settings family and the task family.
inline constexpr QLatin1StringView kBaiduV1{"/drvapi/v1/app/netdisk/baidu"};
inline constexpr QLatin1StringView kBaidu{"/drvapi/app/netdisk/baidu"};
inline constexpr QLatin1StringView kShareV1{"/drvapi/v1/share"};
// The event stream (server-sent events, a GET).
inline constexpr QLatin1StringView kEventSub{"/drvapi/event/sub"};

}  // namespace DevicePath
