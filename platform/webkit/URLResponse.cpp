/*
 * Builds the two kinds of response a scheme handler can give; the HTTP kind derives its MIME type
 * from the headers.
 */
#include "platform/webkit/URLResponse.h"

#include <utility>

#include "platform/foundation/Ascii.h"

namespace platform::webkit {

URLResponse URLResponse::plain(std::string url, std::string mimeType, std::int64_t expectedContentLength,
                               std::string textEncodingName) {
  URLResponse r;
  r.URL = std::move(url);
  r.MIMEType = std::move(mimeType);
  r.expectedContentLength = expectedContentLength;
  r.textEncodingName = std::move(textEncodingName);
  return r;
}

URLResponse URLResponse::http(std::string url, int statusCode, std::map<std::string, std::string> headerFields) {
  URLResponse r;
  r.URL = std::move(url);
  r.statusCode = statusCode;
  for (const auto& [name, value] : headerFields) {
    // Header names compare without regard to case, so "content-type" counts too.
    if (asciiLowercase(name) != "content-type") continue;
    // "text/html ; charset=utf-8" gives "text/html"; without a semicolon the whole value is taken.
    std::string type = value.substr(0, value.find(';'));
    while (!type.empty() && type.back() == ' ') type.pop_back();
    r.MIMEType = type;
    auto charset = asciiLowercase(value).find("charset=");
    if (charset != std::string::npos) r.textEncodingName = value.substr(charset + 8);
  }
  // Moved last, since the loop reads the map.
  r.allHeaderFields = std::move(headerFields);
  return r;
}

}  // namespace platform::webkit
