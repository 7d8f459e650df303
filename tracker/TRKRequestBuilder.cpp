/*
 * Turns a stored hit into an encoded payload and wraps a payload in a GET or POST request.
 * parametersForHit picks the parameters to send, has them encoded, and appends the times and the
 * cache buster; its result is what the request methods expect, since they do no encoding of their
 * own. Both start from the same base request and differ in where the payload goes. The builder
 * holds only a clock and a user agent, and its request methods change neither.
 */
#include "tracker/TRKRequestBuilder.h"

#include <cmath>

#include "tracker/TRKCompressionUtil.h"
#include "tracker/TRKFields.h"
#include "tracker/TRKHitUtil.h"
#include "tracker/TRKLogger.h"
#include "tracker/TRKStringUtil.h"

namespace tracker {

// The user agent is built once here, so a later change of device language shows only in a new
// builder.
TRKRequestBuilder::TRKRequestBuilder(std::shared_ptr<platform::dispatch::Clock> clock)
    : clock_(std::move(clock)), userAgent_(TRKHitUtil::userAgentString()) {}

std::optional<std::string> TRKRequestBuilder::parameterValueToString(const platform::Value& value) {
  if (const std::string* text = value.asString()) return *text;
  if (value.isNumber()) return value.stringValue();
  // Null and other kinds have no text form, and encodeParameters drops them. That differs from an
  // empty string, which is still sent by name.
  return std::nullopt;
}

std::string TRKRequestBuilder::encodeParameter(std::string_view name, std::string_view value) {
  std::string pair = TRKStringUtil::percentEncode(TRKStringUtil::stripLeadingAmpersand(name));
  // An empty value gives the bare name, without "=".
  if (value.empty()) return pair;
  pair += "=";
  pair += TRKStringUtil::percentEncode(value);
  return pair;
}

std::vector<std::string> TRKRequestBuilder::encodeParameters(const platform::Dictionary& parameters) {
  std::vector<std::string> pairs;
  // Leaves room for the hit time, queue time and cache buster that parametersForHit adds.
  pairs.reserve(parameters.size() + 3);
  for (const auto& [name, value] : parameters) {
    // Skipped here because parametersForHit puts it at the very end.
    if (name == kTRKCacheBuster) continue;
    auto text = parameterValueToString(value);
    if (!text) continue;
    pairs.push_back(encodeParameter(name, *text));
  }
  return pairs;
}

std::string TRKRequestBuilder::parametersForHit(const TRKHitRecord& hit) const {
  platform::Dictionary wire;
  // Points into the hit's own parameters, which outlive this call, so no copy is needed.
  const platform::Value* cacheBuster = nullptr;
  for (const auto& [name, value] : hit.parameters) {
    // Only names starting with "&" go on the wire; others stay out of the payload.
    if (name.empty() || name.front() != '&') continue;
    if (name == kTRKCacheBuster) cacheBuster = &value;
    wire.emplace(name, value);
  }
  std::vector<std::string> pairs = encodeParameters(wire);
  const double millis = std::trunc(hit.timestamp.secondsSince1970 * 1000.0);
  // A timestamp of 12.3456 seconds is sent as 12345. Times before 1970 become 0, because
  // converting a negative double to an unsigned integer is undefined.
  pairs.push_back(encodeParameter(kTRKHitTime,
                                  TRKStringUtil::uintString(millis > 0 ? static_cast<std::uint64_t>(millis) : 0)));
  const std::int64_t queued = TRKHitUtil::millisecondsElapsedFrom(hit.timestamp, platform::Date{clock_->now()});
  // Left out when less than a millisecond has passed or the clock now reads earlier than the hit,
  // so the cast never sees a negative number.
  if (queued >= 1) pairs.push_back(encodeParameter(kTRKQueueTime, TRKStringUtil::uintString(static_cast<std::uint64_t>(queued))));
  if (cacheBuster) {
    if (auto text = parameterValueToString(*cacheBuster)) pairs.push_back(encodeParameter(kTRKCacheBuster, *text));
  }
  std::string joined;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i) joined += '&';
    joined += pairs[i];
  }
  return joined;
}

platform::network::HttpRequest TRKRequestBuilder::baseRequest() const {
  platform::network::HttpRequest request;
  request.followRedirects = true;
  // A hit is answered with a status and next to nothing.
  request.maxBodyBytes = platform::network::kMaxAcknowledgementBodyBytes;
  request.headers.emplace_back("Content-Type",
                               std::string(kTRKHitFormatContentType) + "; charset=" + kTRKHitFormatUTF8CharSet);
  request.headers.emplace_back("User-Agent", userAgent_);
  return request;
}

platform::network::HttpRequest TRKRequestBuilder::requestGetUrl(const std::string& url,
                                                                const std::string& payload) const {
  TRK_VERBOSE("building URLRequest for %s", url.c_str());
  auto request = baseRequest();
  request.method = "GET";
  // The address must not have a query of its own, as the "?" is added unconditionally.
  request.url = url + "?" + payload;
  return request;
}

platform::network::HttpRequest TRKRequestBuilder::requestPostUrl(const std::string& url, const std::string& payload,
                                                                 std::uint64_t compression) const {
  TRK_VERBOSE("building URLRequest for %s", url.c_str());
  auto request = baseRequest();
  request.method = "POST";
  request.url = url;
  platform::Data body(payload.begin(), payload.end());
  std::optional<platform::Data> compressed;
  const char* encoding = nullptr;
  // 2 selects gzip and 1 deflate; any other value sends the payload as it is.
  if (compression == 2) {
    compressed = TRKCompressionUtil::gzip(body);
    encoding = "gzip";
  } else if (compression == 1) {
    compressed = TRKCompressionUtil::deflate(body);
    encoding = "deflate";
  }
  // The encoding header is added only along with a compressed body. If compression yields nothing,
  // the untouched original goes out without that header, so the two always agree.
  if (compressed) {
    request.body = std::move(*compressed);
    request.headers.emplace_back("Content-Encoding", encoding);
  } else {
    request.body = std::move(body);
  }
  // Taken after the body is settled, so it counts the bytes sent, compressed or not.
  request.headers.emplace_back("Content-Length", std::to_string(request.body.size()));
  return request;
}

}  // namespace tracker
