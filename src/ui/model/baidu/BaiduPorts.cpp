#include "ui/model/baidu/BaiduPorts.h"

namespace baidu {

BaiduResult BaiduResult::failure(const QString &text) {
  BaiduResult result{std::nullopt, text, std::nullopt};
  bool ok = false;
  const qint64 number = text.trimmed().toLongLong(&ok);
  if (ok) result.code = number;
  return result;
}

}  // namespace baidu
