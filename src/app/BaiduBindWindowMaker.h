#pragma once
// The Baidu page's binding window, made for the Baidu kit: the web layer's
// window over the kit's requests, with the deployment's Baidu application
// values (read afresh for each new window) and the session's facts, toasts,
// timers and window registry.
//
// Threading: GUI thread.

#include "app/SessionServices.h"
#include "ui/model/baidu/BaiduAccountBindViewModel.h"

#include <memory>

// The deployment's values for the binding window.
BaiduBindSettings deploymentBaiduBindSettings();

// The binding window as the page's port; requests and the services' pointers
// must outlive it. Null without a window registry.
std::unique_ptr<baidu::IBaiduBindWindow> makeBaiduBindWindow(const SessionServices &services,
                                                             baidu::IBaiduRequests *requests);
