#pragma once
// Script-message handlers and user scripts. A page posts to a handler with
// window.webkit.messageHandlers.<name>.postMessage(body).

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/webkit/ScriptMessageHandler.h"

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace platform::webkit {

struct UserScript {
  enum class InjectionTime { AtDocumentStart = 0, AtDocumentEnd = 1 };
  std::string source;
  InjectionTime injectionTime = InjectionTime::AtDocumentEnd;
  bool forMainFrameOnly = true;
};

class UserContentController : public std::enable_shared_from_this<UserContentController> {
 public:
  static std::shared_ptr<UserContentController> create();
  ~UserContentController();
  UserContentController(const UserContentController&) = delete;
  UserContentController& operator=(const UserContentController&) = delete;

  // Holds the handler strongly. A name that already has a handler is
  // refused with a log line (false). With a world name, only scripts of
  // that script world see the handler (the page's own scripts do not).
  bool addScriptMessageHandler(std::shared_ptr<ScriptMessageHandler> handler, const std::string& name,
                               const std::string& worldName = "");
  void removeScriptMessageHandlerForName(const std::string& name);

  void addUserScript(UserScript script);

  WebKitUserContentManager* manager() const { return manager_; }
  // The web views that use this controller (for the message's sender).
  void attach(WebView* view);
  void detach(WebView* view);

 private:
  UserContentController();
  void deliver(const std::string& name, Value body);

  WebKitUserContentManager* manager_ = nullptr;
  std::map<std::string, std::shared_ptr<ScriptMessageHandler>> handlers_;
  std::map<std::string, unsigned long> signalIds_;
  std::map<std::string, std::string> worlds_;  // the world of each handler, "" for the page's
  void unregister(const std::string& name);
  std::vector<WebView*> views_;
};

}  // namespace platform::webkit
