#pragma once
// One remote config value as the app reads it: its text and where it came
// from. A key known nowhere reads as the empty text from the static source.

#include <string>

namespace services {

// The source numbers are part of the interface: callers pass them through.
enum VOVRemoteConfigSource : int {
  VOVRemoteConfigSourceRemote = 0,   // fetched and activated
  VOVRemoteConfigSourceDefault = 1,  // the app's in-app defaults
  VOVRemoteConfigSourceStatic = 2,   // neither: the empty value
};

class VOVRemoteConfigValue {
 public:
  VOVRemoteConfigValue() = default;
  VOVRemoteConfigValue(std::string text, VOVRemoteConfigSource source) : text_(std::move(text)), source_(source) {}

  const std::string& stringValue() const { return text_; }
  // The text read by the platform's number and boolean rules ("7abc" is 7,
  // "yes" and "1" are true).
  double numberValue() const;
  bool boolValue() const;
  VOVRemoteConfigSource source() const { return source_; }

 private:
  std::string text_;
  VOVRemoteConfigSource source_ = VOVRemoteConfigSourceStatic;
};

}  // namespace services
