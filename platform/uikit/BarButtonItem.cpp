/*
 * Builds toolbar items through two factories and guards their action: activate() does nothing
 * while the item is disabled or has no action.
 */
#include "platform/uikit/BarButtonItem.h"

namespace platform::uikit {

std::shared_ptr<BarButtonItem> BarButtonItem::withTitle(std::string title, BarButtonItemStyle style,
                                                        std::function<void()> action) {
  auto item = std::make_shared<BarButtonItem>();
  item->title_ = std::move(title);
  item->style_ = style;
  item->action_ = std::move(action);
  return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::withSystemItem(BarButtonSystemItem system,
                                                             std::function<void()> action) {
  auto item = std::make_shared<BarButtonItem>();
  item->systemItem_ = system;
  // FlexibleSpace and FixedSpace get Plain, and title_ stays empty for system items.
  item->style_ = system == BarButtonSystemItem::Done ? BarButtonItemStyle::Done : BarButtonItemStyle::Plain;
  item->action_ = std::move(action);
  return item;
}

std::string BarButtonItem::caption() const {
  if (systemItem_ == BarButtonSystemItem::Done) return "Done";
  return title_;
}

// The flag is stored first, so an observer reading isEnabled() sees the new value. It runs on
// every call, even when the value is unchanged.
void BarButtonItem::setEnabled(bool enabled) {
  enabled_ = enabled;
  if (enabledObserver_) enabledObserver_(enabled);
}

void BarButtonItem::activate() {
  if (enabled_ && action_) action_();
}

}  // namespace platform::uikit
