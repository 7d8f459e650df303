#pragma once
// The web content processes and network state shared by the web views made
// with it (a WebKitWebContext). Pools made with the constructor are
// independent; defaultPool() is the process-wide one. Every pool keeps its
// website data (local storage, IndexedDB, cookies, service workers) in the
// sandbox's Library/WebKit/ and its caches in Library/Caches/WebKit/, the
// default pool in the current sandbox of its first use: nothing of a page
// is kept outside the application's data folder.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

typedef struct _WebKitWebContext WebKitWebContext;

namespace platform::webkit {

class ProcessPool {
 public:
  ProcessPool();  // in the current sandbox
  explicit ProcessPool(const std::filesystem::path& sandboxRoot);
  ~ProcessPool();
  ProcessPool(const ProcessPool&) = delete;
  ProcessPool& operator=(const ProcessPool&) = delete;
  static std::shared_ptr<ProcessPool> defaultPool();

  WebKitWebContext* context() const { return context_; }
  // Makes sure requests for the scheme reach the URL-scheme handler of the
  // web view that makes them (done by the web view).
  void registerScheme(const std::string& scheme);
  // Where the pool keeps website data and caches.
  const std::filesystem::path& websiteDataDirectory() const { return dataDirectory_; }
  const std::filesystem::path& websiteCacheDirectory() const { return cacheDirectory_; }

 private:
  WebKitWebContext* context_ = nullptr;
  std::filesystem::path dataDirectory_;
  std::filesystem::path cacheDirectory_;
  std::vector<std::string> schemes_;
};

}  // namespace platform::webkit
