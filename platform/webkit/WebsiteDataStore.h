#pragma once
// Where web views keep cookies, caches and storage: the persistent default
// store or a store that lives in memory only.

#include <functional>
#include <memory>

namespace platform::webkit {

class ProcessPool;

enum WebsiteDataTypes : unsigned {
  WebsiteDataTypeMemoryCache = 1 << 0,
  WebsiteDataTypeDiskCache = 1 << 1,
  WebsiteDataTypeCookies = 1 << 2,
  WebsiteDataTypeLocalStorage = 1 << 3,
  WebsiteDataTypeSessionStorage = 1 << 4,
  WebsiteDataTypeIndexedDBDatabases = 1 << 5,
  WebsiteDataTypeAll = ~0u,
};

class WebsiteDataStore {
 public:
  static std::shared_ptr<WebsiteDataStore> defaultDataStore();
  bool isPersistent() const { return persistent_; }
  // Removes the data of the types modified since the date (seconds since
  // 1970; 0 removes everything) from the pool's store; the completion runs
  // on a later turn of the main loop.
  void removeDataOfTypes(unsigned types, double modifiedSince, const std::shared_ptr<ProcessPool>& pool,
                         std::function<void()> completion);

 private:
  explicit WebsiteDataStore(bool persistent) : persistent_(persistent) {}
  bool persistent_;
};

}  // namespace platform::webkit
