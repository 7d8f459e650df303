#pragma once
// Preferences apply at once to every web view made with them.

#include <vector>

typedef struct _WebKitSettings WebKitSettings;

namespace platform::webkit {

class Preferences {
 public:
  Preferences() = default;
  ~Preferences();
  Preferences(const Preferences&) = delete;
  Preferences& operator=(const Preferences&) = delete;

  double minimumFontSize() const { return minimumFontSize_; }
  void setMinimumFontSize(double points);  // negative values read as 0
  bool javaScriptEnabled() const { return javaScriptEnabled_; }
  bool javaScriptCanOpenWindowsAutomatically() const { return openWindows_; }
  void setJavaScriptCanOpenWindowsAutomatically(bool on);

  // The settings object of a web view made with these preferences.
  void attach(WebKitSettings* settings);
  void detach(WebKitSettings* settings);

 private:
  void apply(WebKitSettings* settings) const;
  double minimumFontSize_ = 0;
  bool javaScriptEnabled_ = true;
  bool openWindows_ = false;
  std::vector<WebKitSettings*> settings_;
};

}  // namespace platform::webkit
