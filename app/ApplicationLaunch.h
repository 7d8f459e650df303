#pragma once
// What the application sets up once its bundle and data folder are chosen,
// and its launch: the plugins config.xml may name, the tag manager,
// analytics when the bundle can start it, Zidediri with its launch
// extension, the remote notification channel; then the launch with what
// the command line asks for. main and the whole-application tests both
// launch through it, so that the tests run what a user runs. What only a
// desktop session has (GTK windows and dialogs, the system URL opener,
// desktop notifications) main sets up itself, before.

#include <memory>

#include "app/AppDelegate.h"
#include "app/CommandLine.h"
#include "platform/uikit/Application.h"

// Call it on the main thread, after platform::Bundle::setMain and
// platform::Sandbox::setCurrent. True when the application launched; its
// window, once closed, quits it.
bool launchApplication(platform::uikit::Application& app, const std::shared_ptr<AppDelegate>& delegate,
                       const CommandLine& commandLine);
