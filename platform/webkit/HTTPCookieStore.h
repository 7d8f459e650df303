#pragma once
// The cookies of a process pool's network state, over WebKitGTK's cookie
// manager. Completions run on a later turn of the main loop.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::webkit {

class ProcessPool;

struct HTTPCookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path;
  // No expiry date: the cookie ends with the session.
  bool sessionOnly = true;
};

class HTTPCookieStore {
 public:
  // The cookies of the pool (the default pool when null).
  explicit HTTPCookieStore(std::shared_ptr<ProcessPool> pool = nullptr);

  // Every cookie; an empty list (with a log line) when they cannot be read.
  void getAllCookies(std::function<void(std::vector<HTTPCookie>)> completion);
  // Deletes the cookie of that name, domain and path.
  void deleteCookie(const HTTPCookie& cookie, std::function<void()> completion = {});

 private:
  std::shared_ptr<ProcessPool> pool_;
};

}  // namespace platform::webkit
