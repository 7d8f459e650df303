#pragma once
// The wire text of a hit and the GET and POST requests that carry it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/network/HttpClient.h"
#include "tracker/TRKHitRecord.h"

namespace tracker {

class TRKRequestBuilder {
 public:
  explicit TRKRequestBuilder(std::shared_ptr<platform::dispatch::Clock> clock = platform::dispatch::Clock::system());

  // The "&" parameters URL-encoded in name order ("&z" last), with the hit
  // time "ht" and, after its first millisecond, the queue time "qt".
  std::string parametersForHit(const TRKHitRecord& hit) const;
  // One encoded pair per usable entry (strings and numbers), "&z" skipped.
  static std::vector<std::string> encodeParameters(const platform::Dictionary& parameters);
  // "name=value" without the name's "&"; the name alone for an empty value.
  static std::string encodeParameter(std::string_view name, std::string_view value);
  // A string as is, a number as its decimal text, anything else none.
  static std::optional<std::string> parameterValueToString(const platform::Value& value);

  platform::network::HttpRequest baseRequest() const;
  platform::network::HttpRequest requestGetUrl(const std::string& url, const std::string& payload) const;
  // Compression 2 gzip, 1 deflate, others none. A body that cannot be
  // compressed goes as it is, without a Content-Encoding.
  platform::network::HttpRequest requestPostUrl(const std::string& url, const std::string& payload,
                                                std::uint64_t compression) const;

  const std::string& userAgent() const { return userAgent_; }
  void setUserAgent(std::string userAgent) { userAgent_ = std::move(userAgent); }

 private:
  std::shared_ptr<platform::dispatch::Clock> clock_;
  std::string userAgent_;
};

}  // namespace tracker
