#pragma once
// A response to a URL-scheme task. An HTTP response has a status code and
// header fields; a plain one has neither and carries the expected length.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace platform::webkit {

struct URLResponse {
  std::string URL;
  std::string MIMEType;
  std::int64_t expectedContentLength = -1;
  std::string textEncodingName;
  std::optional<int> statusCode;  // set for HTTP responses
  std::map<std::string, std::string> allHeaderFields;

  static URLResponse plain(std::string url, std::string mimeType, std::int64_t expectedContentLength,
                           std::string textEncodingName = {});
  // The MIME type is taken from "Content-Type" (without parameters).
  static URLResponse http(std::string url, int statusCode, std::map<std::string, std::string> headerFields);
};

}  // namespace platform::webkit
