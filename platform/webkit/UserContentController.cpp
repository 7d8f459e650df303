/*
 * Connects WebKit's script-message signals to C++ handlers and passes user scripts on. Adding a
 * handler connects a signal for its name, registers the name with WebKit and then fills handlers_,
 * signalIds_ and worlds_, which hold the same names. A posted message is converted to a Value and
 * goes through deliver to the handler. The attached views serve to name the sender.
 */
#include "platform/webkit/UserContentController.h"

#include <webkit2/webkit2.h>

#include <algorithm>

#include "platform/foundation/Log.h"
#include "platform/webkit/JSCValueConversion.h"

namespace platform::webkit {

UserContentController::UserContentController() : manager_(webkit_user_content_manager_new()) {}

std::shared_ptr<UserContentController> UserContentController::create() {
  // The constructor is private, so make_shared cannot reach it; deliver needs the object to be
  // owned by a shared_ptr.
  return std::shared_ptr<UserContentController>(new UserContentController());
}

UserContentController::~UserContentController() {
  for (auto& [name, id] : signalIds_) {
    // Disconnecting also deletes the closure, which holds a raw pointer to this controller.
    g_signal_handler_disconnect(manager_, id);
    unregister(name);
  }
  g_object_unref(manager_);
}

// A handler must be unregistered in the world it was registered in, so this reads worlds_ and has
// to run before the name is erased there.
void UserContentController::unregister(const std::string& name) {
  auto world = worlds_.find(name);
  if (world != worlds_.end() && !world->second.empty()) {
    webkit_user_content_manager_unregister_script_message_handler_in_world(manager_, name.c_str(), world->second.c_str());
  } else {
    webkit_user_content_manager_unregister_script_message_handler(manager_, name.c_str());
  }
}

bool UserContentController::addScriptMessageHandler(std::shared_ptr<ScriptMessageHandler> handler,
                                                    const std::string& name, const std::string& worldName) {
  if (!handler || name.empty()) {
    logLine("UserContentController: a script-message handler needs a handler and a name");
    return false;
  }
  if (handlers_.count(name)) {
    logf("UserContentController: a script-message handler named '%s' already exists", name.c_str());
    return false;
  }
  struct Closure {
    UserContentController* self;
    std::string name;
  };
  auto* closure = new Closure{this, name};
  // The signal detail limits the callback to one name: for "log" it is
  // "script-message-received::log".
  std::string signal = "script-message-received::" + name;
  // Connected before the name is registered, so no message can arrive while nothing listens.
  gulong id = g_signal_connect_data(
      manager_, signal.c_str(),
      G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, Closure* c) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        G_GNUC_END_IGNORE_DEPRECATIONS
        Result<Value> body = detail::valueFromJSC(value);
        if (!body) {
          logf("Script message to '%s' dropped: %s", c->name.c_str(), body.error().description.c_str());
          return;
        }
        c->self->deliver(c->name, std::move(body.value()));
      }),
      closure, [](gpointer data, GClosure*) { delete static_cast<Closure*>(data); }, GConnectFlags(0));
  const bool registered =
      worldName.empty()
          ? webkit_user_content_manager_register_script_message_handler(manager_, name.c_str())
          : webkit_user_content_manager_register_script_message_handler_in_world(manager_, name.c_str(), worldName.c_str());
  // Undoes the connection, which frees the closure; the maps are still untouched, so the name
  // stays free for another try.
  if (!registered) {
    g_signal_handler_disconnect(manager_, id);
    logf("UserContentController: WebKit refused the script-message handler '%s'", name.c_str());
    return false;
  }
  handlers_[name] = std::move(handler);
  signalIds_[name] = id;
  worlds_[name] = worldName;
  return true;
}

void UserContentController::deliver(const std::string& name, Value body) {
  auto it = handlers_.find(name);
  if (it == handlers_.end()) return;
  auto handler = it->second;  // stays alive even if removed during delivery
  // The handler may drop the last outside reference to this controller; self keeps it alive until
  // the call returns.
  auto self = shared_from_this();
  // The signal does not tell which view sent the message. With one attached view it must be that
  // one; with two, webView is null.
  ScriptMessage message{name, std::move(body), views_.size() == 1 ? views_.front() : nullptr};
  handler->userContentControllerDidReceiveScriptMessage(*this, message);
}

void UserContentController::removeScriptMessageHandlerForName(const std::string& name) {
  auto id = signalIds_.find(name);
  if (id == signalIds_.end()) return;
  // Runs first because it looks up the world that is erased below. An unknown name has already
  // returned.
  unregister(name);
  g_signal_handler_disconnect(manager_, id->second);
  signalIds_.erase(id);
  handlers_.erase(name);
  worlds_.erase(name);
}

void UserContentController::addUserScript(UserScript script) {
  WebKitUserScript* s = webkit_user_script_new(
      script.source.c_str(),
      script.forMainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      script.injectionTime == UserScript::InjectionTime::AtDocumentStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                                                                          : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(manager_, s);
  // The manager keeps its own reference to the script.
  webkit_user_script_unref(s);
}

void UserContentController::attach(WebView* view) { views_.push_back(view); }

// Removes each entry equal to view; a view that is not attached changes nothing.
void UserContentController::detach(WebView* view) { views_.erase(std::remove(views_.begin(), views_.end(), view), views_.end()); }

}  // namespace platform::webkit
