#pragma once
// The confirmation and input sheets as a port, so view models ask for them
// without knowing a widget (the widget layer's ShellDialogs implements it with
// NotifyPanel and FieldPanel; tests answer with a recording fake).
//
// An anchor is the screen (any QObject of the widget layer, usually the
// screen's view) whose window carries the sheet; with no anchor, or one that
// is not in a window, the sheet goes to the active window, else the home
// window. Every answer comes later on the GUI thread, never inside the call.
//
// Threading: GUI thread only.

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// What a confirmation sheet shows.
struct ConfirmRequest {
  QString title;
  QString message;
  bool showCancel = true;  // false: OK only, placed at the leading edge
  QString okTitle{};       // empty: "确定"
  QString cancelTitle{};   // empty: "取消"
};

// What an input sheet shows.
struct InputRequest {
  QString title;
  QString message;
  std::optional<QString> text;         // initial text
  std::optional<QString> placeholder;  // placeholder of the active field
  bool secure = false;                 // a password field, no typing filter
};

// The open input sheet, handed to the OK callback: the sheet stays up until
// the caller accepts the text with dismiss().
class InputSheet {
 public:
  virtual ~InputSheet() = default;
  virtual QString textValue() const = 0;
  virtual void dismiss() = 0;
};

class IDialogs {
 public:
  // Return codes of a sheet.
  static constexpr int kOk = 1;
  static constexpr int kCancel = 0;

  virtual ~IDialogs() = default;

  // Begins a confirmation sheet; done runs once with kOk or kCancel. Returns
  // false (done never runs) when there is no window to carry it.
  virtual bool confirm(QObject *anchor, const ConfirmRequest &request,
                       std::function<void(int code)> done) = 0;
  // Begins an input sheet. onOk runs on every OK (button or Return) whose
  // text is not empty; an empty text shows the toast "禁止为空" instead.
  // Cancel closes the sheet without calling onOk. Returns false when there is
  // no window to carry it.
  virtual bool input(QObject *anchor, const InputRequest &request,
                     std::function<void(InputSheet &sheet)> onOk) = 0;
};
