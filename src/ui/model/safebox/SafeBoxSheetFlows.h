#pragma once
// The requests behind the safe box's password sheets: the change of the
// password (the menu's sheet and the settings page's) and the reset (the
// menu's and the settings page's). The sheets differ in their look, texts
// and how they close; what is checked, sent and done afterwards is here.
//
// A change checks old, new and confirmation (SafeBoxPasswordRules::change);
// a reset checks its password with the flow's rule. The first problem is a
// toast on the sheet, which stays open with the typed text; so is a refused
// request (on the failure anchor given). After a successful reset the
// safe-box transfers are stopped and emptied, their records deleted
// (finished uploads, uploads, finished downloads, downloads), and
// AppEvents::safeBoxReset is posted: the home screen locks the space and
// shows the first set-up next. Both resets do all of this.
//
// Threading: GUI thread. The services outlive every request; the sheets may
// go first (their toasts are then skipped).

#include "ui/model/AppEvents.h"
#include "ui/model/Toasts.h"
#include "ui/model/safebox/SafeBoxPorts.h"

#include <QObject>

#include <functional>
#include <optional>

struct SafeBoxSheetServices {
  ISafeBoxService *service = nullptr;
  ISafeBoxTransfers *transfers = nullptr;
  AppEvents *events = nullptr;
  IToasts *toasts = nullptr;
};

namespace SafeBoxSheetFlows {

using Rule = std::optional<QString> (*)(const QString &password);

// Checks the passwords and sends the change; changed runs after success.
void change(const SafeBoxSheetServices &services, QObject *sheet, const QString &oldPassword,
            const QString &newPassword, const QString &confirmation, std::function<void()> changed);
// Checks the password by the rule and resets the box; a refusal is toasted on
// failureAnchor. After success the clean-up runs (finishReset), then reset.
void reset(const SafeBoxSheetServices &services, QObject *sheet, QObject *failureAnchor,
           const QString &password, Rule rule, std::function<void()> reset);
// What follows every successful reset.
void finishReset(const SafeBoxSheetServices &services);

}  // namespace SafeBoxSheetFlows
