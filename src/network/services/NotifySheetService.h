#pragma once
// What code outside the shell asks of its confirmation sheet (NotifyPanel):
// a sheet with a title, a message, an OK button and, unless hidden, a cancel
// button, begun on the application's key window. The shell implements it with
// its panel; the event stream's tests use a fake.
//
// Threading: main thread only.

#include <QString>

#include <functional>

class NotifySheetService {
 public:
  virtual ~NotifySheetService() = default;

  // Loads a new panel, fills it and begins it as a sheet on the key window.
  // done runs once, on the main thread, with the sheet's return code: 1 for
  // OK, 0 for cancel. Returns false, showing nothing and never calling done,
  // when there is no key window or the panel cannot be loaded.
  virtual bool beginSheet(const QString &title, const QString &message, bool showCancel,
                          std::function<void(int returnCode)> done) = 0;
};
