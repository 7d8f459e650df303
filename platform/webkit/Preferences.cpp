/*
 * Keeps a set of preference values and pushes them to the attached WebKitSettings objects, on
 * attaching and again after a change. The list holds a reference to each settings object, given
 * back by detach or the destructor.
 */
#include "platform/webkit/Preferences.h"

#include <webkit2/webkit2.h>

#include <algorithm>

namespace platform::webkit {

Preferences::~Preferences() {
  for (WebKitSettings* s : settings_) g_object_unref(s);
}

void Preferences::apply(WebKitSettings* s) const {
  // The cast drops fractions: 12.7 points becomes 12.
  webkit_settings_set_minimum_font_size(s, static_cast<guint32>(minimumFontSize_));
  webkit_settings_set_enable_javascript(s, javaScriptEnabled_);
  webkit_settings_set_javascript_can_open_windows_automatically(s, openWindows_);
}

void Preferences::setMinimumFontSize(double points) {
  // Limits the size to 0 through 1000; NaN fails the comparison and also gives 0.
  minimumFontSize_ = points > 0 ? std::min(points, 1000.0) : 0;
  for (WebKitSettings* s : settings_) apply(s);
}

void Preferences::setJavaScriptCanOpenWindowsAutomatically(bool on) {
  openWindows_ = on;
  for (WebKitSettings* s : settings_) apply(s);
}

void Preferences::attach(WebKitSettings* s) {
  settings_.push_back(WEBKIT_SETTINGS(g_object_ref(s)));
  apply(s);
}

void Preferences::detach(WebKitSettings* s) {
  auto it = std::find(settings_.begin(), settings_.end(), s);
  // Settings that were not attached are ignored, so no reference is released that was not taken.
  if (it == settings_.end()) return;
  settings_.erase(it);
  g_object_unref(s);
}

}  // namespace platform::webkit
