/*
 * Clears website data by translating the platform's type bits and date into WebKitGTK's terms and
 * starting an asynchronous clear on the data manager of a process pool's context. A null pool
 * means the default one. The completion travels through the C callback as a heap-allocated
 * function, which the callback takes back and frees.
 */
#include "platform/webkit/WebsiteDataStore.h"

#include <webkit2/webkit2.h>

#include <algorithm>

#include "platform/foundation/Log.h"
#include "platform/webkit/ProcessPool.h"

namespace platform::webkit {

std::shared_ptr<WebsiteDataStore> WebsiteDataStore::defaultDataStore() {
  static std::shared_ptr<WebsiteDataStore> store(new WebsiteDataStore(true));
  return store;
}

void WebsiteDataStore::removeDataOfTypes(unsigned types, double modifiedSince, const std::shared_ptr<ProcessPool>& pool,
                                         std::function<void()> completion) {
  auto p = pool ? pool : ProcessPool::defaultPool();
  unsigned gtkTypes = 0;
  if (types & WebsiteDataTypeMemoryCache) gtkTypes |= WEBKIT_WEBSITE_DATA_MEMORY_CACHE;
  if (types & WebsiteDataTypeDiskCache) gtkTypes |= WEBKIT_WEBSITE_DATA_DISK_CACHE;
  if (types & WebsiteDataTypeCookies) gtkTypes |= WEBKIT_WEBSITE_DATA_COOKIES;
  if (types & WebsiteDataTypeLocalStorage) gtkTypes |= WEBKIT_WEBSITE_DATA_LOCAL_STORAGE;
  if (types & WebsiteDataTypeSessionStorage) gtkTypes |= WEBKIT_WEBSITE_DATA_SESSION_STORAGE;
  if (types & WebsiteDataTypeIndexedDBDatabases) gtkTypes |= WEBKIT_WEBSITE_DATA_INDEXEDDB_DATABASES;
  // WebKit wants how far back to reach, not a date: at time 1000 s, a modifiedSince of 940 gives
  // 60,000,000 microseconds. When modifiedSince is 0 the span stays 0, which puts no age limit on
  // what is cleared.
  GTimeSpan span = 0;
  if (modifiedSince > 0) {
    double now = static_cast<double>(g_get_real_time()) / G_USEC_PER_SEC;
    span = static_cast<GTimeSpan>(std::max(0.0, now - modifiedSince) * G_USEC_PER_SEC);
  }
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(p->context());
  G_GNUC_END_IGNORE_DEPRECATIONS
  auto* box = new std::function<void()>(std::move(completion));
  webkit_website_data_manager_clear(
      manager, static_cast<WebKitWebsiteDataTypes>(gtkTypes), span, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes ownership first, so the function is freed on both outcomes. A failure is only
        // logged; the completion still runs and is not told of it.
        std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
        GError* error = nullptr;
        if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error)) {
          logf("Removing website data failed: %s", error ? error->message : "unknown error");
          if (error) g_error_free(error);
        }
        if (*done) (*done)();
      },
      box);
}

}  // namespace platform::webkit
