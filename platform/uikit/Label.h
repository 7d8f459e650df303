/*
 * Keeps a label's text, colour, alignment and line count as plain state that can be set and read
 * without a widget. makeWidget turns the state into a widget, and setText also updates one that
 * already exists.
 */
#pragma once
// One line of text (a GtkLabel on screen).

#include <string>

#include "platform/uikit/View.h"

namespace platform::uikit {

enum class TextAlignment { Left, Center, Right };

class Label : public View {
 public:
  using View::View;

  const std::string& text() const { return text_; }
  void setText(std::string text);
  Color textColor() const { return textColor_; }
  void setTextColor(Color color) { textColor_ = color; }
  TextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(TextAlignment alignment) { alignment_ = alignment; }
  int numberOfLines() const { return lines_; }
  void setNumberOfLines(int lines) { lines_ = lines; }

 protected:
  GtkWidget* makeWidget() override;
  // A GtkLabel is not a container, so it cannot hold the widgets of subviews.
  bool hostsSubviewWidgets() const override { return false; }

 private:
  std::string text_;
  Color textColor_ = Color::blackColor();
  TextAlignment alignment_ = TextAlignment::Left;
  int lines_ = 1;
};

}  // namespace platform::uikit
