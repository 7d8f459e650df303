#pragma once
// A bar of button items along one edge of a view; on screen a row of GTK
// buttons (flexible space expands, fixed space keeps its width).

#include <memory>
#include <optional>
#include <vector>

#include "platform/uikit/BarButtonItem.h"
#include "platform/uikit/View.h"

namespace platform::uikit {

enum class BarStyle { Default, Black };

class Toolbar : public View {
 public:
  using View::View;
  ~Toolbar() override;

  const std::vector<std::shared_ptr<BarButtonItem>>& items() const { return items_; }
  void setItems(std::vector<std::shared_ptr<BarButtonItem>> items);

  std::optional<Color> barTintColor() const { return barTintColor_; }
  void setBarTintColor(std::optional<Color> color);
  bool isTranslucent() const { return translucent_; }
  void setTranslucent(bool on) { translucent_ = on; }
  BarStyle barStyle() const { return barStyle_; }
  void setBarStyle(BarStyle style) { barStyle_ = style; }

 protected:
  GtkWidget* makeWidget() override;
  bool hostsSubviewWidgets() const override { return false; }

 private:
  void fillWidget(GtkWidget* box);

  std::vector<std::shared_ptr<BarButtonItem>> items_;
  std::optional<Color> barTintColor_;
  bool translucent_ = true;
  BarStyle barStyle_ = BarStyle::Default;
};

}  // namespace platform::uikit
