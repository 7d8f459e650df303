/*
 * Reads and deletes cookies through the cookie manager of the pool's web context, translating
 * between HTTPCookie and libsoup's cookie type. Both operations are asynchronous: the caller's
 * completion is moved to the heap, travels through GLib as the user-data pointer, and is taken
 * back and freed by the callback. Failures are logged and the completion still runs, so a caller
 * cannot tell a failed deletion from a successful one.
 */
#include "platform/webkit/HTTPCookieStore.h"

#include <webkit2/webkit2.h>

#include "platform/foundation/Log.h"
#include "platform/webkit/ProcessPool.h"

namespace platform::webkit {

namespace {

WebKitCookieManager* managerOf(const std::shared_ptr<ProcessPool>& pool) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return webkit_web_context_get_cookie_manager(pool->context());
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// HTTPCookie keeps no expiry date, so a persistent cookie gets a one-year age as a placeholder,
// while -1 makes a session cookie. The caller owns the result and frees it with soup_cookie_free.
SoupCookie* soupCookie(const HTTPCookie& cookie) {
  SoupCookie* c = soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), cookie.domain.c_str(),
                                  cookie.path.c_str(), cookie.sessionOnly ? -1 : SOUP_COOKIE_MAX_AGE_ONE_YEAR);
  return c;
}

template <class F>
void* box(F f) {
  return new F(std::move(f));
}

// The end of a change of the cookies.
using Finish = gboolean (*)(WebKitCookieManager*, GAsyncResult*, GError**);
// The finish function is a template argument because the user-data pointer is already taken by the
// completion.
template <Finish finish>
void changed(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes ownership back from box(), so the completion is freed on leaving the callback.
  std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
  GError* error = nullptr;
  if (!finish(WEBKIT_COOKIE_MANAGER(source), result, &error) && error) logf("Changing a cookie failed: %s", error->message);
  if (error) g_error_free(error);
  // An empty std::function would throw when called, and deleteCookie's default completion is
  // empty.
  if (*done) (*done)();
}

}  // namespace

HTTPCookieStore::HTTPCookieStore(std::shared_ptr<ProcessPool> pool)
    : pool_(pool ? std::move(pool) : ProcessPool::defaultPool()) {}

void HTTPCookieStore::getAllCookies(std::function<void(std::vector<HTTPCookie>)> completion) {
  using Done = std::function<void(std::vector<HTTPCookie>)>;
  webkit_cookie_manager_get_all_cookies(
      managerOf(pool_), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        GError* error = nullptr;
        GList* list = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
        std::vector<HTTPCookie> cookies;
        if (error) {
          logf("Reading the cookies failed: %s", error->message);
          g_error_free(error);
        }
        // After a failure the list is null, so the loop is skipped and the completion receives an
        // empty vector.
        for (GList* l = list; l; l = l->next) {
          auto* c = static_cast<SoupCookie*>(l->data);
          cookies.push_back({soup_cookie_get_name(c), soup_cookie_get_value(c), soup_cookie_get_domain(c),
                             soup_cookie_get_path(c), soup_cookie_get_expires(c) == nullptr});
        }
        // Frees the list and its cookies; the strings were already copied into the vector.
        g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        if (*done) (*done)(std::move(cookies));
      },
      box(Done(std::move(completion))));
}

void HTTPCookieStore::deleteCookie(const HTTPCookie& cookie, std::function<void()> completion) {
  SoupCookie* c = soupCookie(cookie);
  webkit_cookie_manager_delete_cookie(managerOf(pool_), c, nullptr, changed<webkit_cookie_manager_delete_cookie_finish>,
                                      box(std::function<void()>(std::move(completion))));
  // The delete call does not take ownership of the cookie, so it is released here.
  soup_cookie_free(c);
}

}  // namespace platform::webkit
