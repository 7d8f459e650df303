#pragma once
// An item of a toolbar: a titled button, a system button (Done) or space
// between buttons.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/uikit/Geometry.h"

namespace platform::uikit {

enum class BarButtonSystemItem { Done, FlexibleSpace, FixedSpace };
enum class BarButtonItemStyle { Plain, Done };

class BarButtonItem {
 public:
  static std::shared_ptr<BarButtonItem> withTitle(std::string title, BarButtonItemStyle style,
                                                  std::function<void()> action);
  static std::shared_ptr<BarButtonItem> withSystemItem(BarButtonSystemItem item, std::function<void()> action = {});

  // The system item, or nullopt for a titled button.
  std::optional<BarButtonSystemItem> systemItem() const { return systemItem_; }
  bool isSpace() const {
    return systemItem_ == BarButtonSystemItem::FlexibleSpace || systemItem_ == BarButtonSystemItem::FixedSpace;
  }
  // The caption shown: the title, or "Done" for the Done item.
  std::string caption() const;
  const std::string& title() const { return title_; }
  BarButtonItemStyle style() const { return style_; }

  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled);
  std::optional<Color> tintColor() const { return tintColor_; }
  void setTintColor(std::optional<Color> color) { tintColor_ = color; }
  double width() const { return width_; }
  void setWidth(double width) { width_ = width; }

  // What a tap does: the action, when the item is enabled.
  void activate();
  // Told when the enabled state changes (the toolbar's button follows it).
  void setEnabledObserver(std::function<void(bool)> observer) { enabledObserver_ = std::move(observer); }

 private:
  std::optional<BarButtonSystemItem> systemItem_;
  std::string title_;
  BarButtonItemStyle style_ = BarButtonItemStyle::Plain;
  std::function<void()> action_;
  bool enabled_ = true;
  std::optional<Color> tintColor_;
  double width_ = 0;
  std::function<void(bool)> enabledObserver_;
};

}  // namespace platform::uikit
