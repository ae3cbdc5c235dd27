// Headers precompiled into the bigger libraries and test executables when the
// build has PCH=ON (scripts/test.sh turns it on for CI). The headers of a Qt
// module come in only for a target that has the module on its include path,
// so a target never sees more of Qt than it links. Only headers that add no
// global names beyond Qt's own belong here (<QApplication> does: it declares
// X11's Display).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#if __has_include(<QObject>)
#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>
#endif
#if __has_include(<QNetworkReply>)
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#endif
#if __has_include(<QWidget>)
#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#endif
