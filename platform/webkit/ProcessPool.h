#pragma once
// The web content processes and network state shared by the web views made
// with it (a WebKitWebContext). Pools made with the constructor are
// independent; defaultPool() is the process-wide one.

#include <memory>
#include <string>
#include <vector>

typedef struct _WebKitWebContext WebKitWebContext;

namespace platform::webkit {

class ProcessPool {
 public:
  ProcessPool();
  ~ProcessPool();
  ProcessPool(const ProcessPool&) = delete;
  ProcessPool& operator=(const ProcessPool&) = delete;
  static std::shared_ptr<ProcessPool> defaultPool();

  WebKitWebContext* context() const { return context_; }
  // Makes sure requests for the scheme reach the URL-scheme handler of the
  // web view that makes them (done by the web view).
  void registerScheme(const std::string& scheme);

 private:
  explicit ProcessPool(WebKitWebContext* context);
  WebKitWebContext* context_ = nullptr;
  std::vector<std::string> schemes_;
};

}  // namespace platform::webkit
