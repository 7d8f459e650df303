/*
 * Plain value types for layout and colour, compared member by member. The doubles are compared
 * exactly, with no tolerance. A default Rect is empty at the origin, and a default Color is opaque
 * black because only alpha starts at 1.
 */
#pragma once
// Points, sizes, rectangles and colours of the user interface, in points.

namespace platform::uikit {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  Point origin;
  Size size;
  friend bool operator==(const Rect&, const Rect&) = default;
};

inline Rect makeRect(double x, double y, double width, double height) {
  return Rect{Point{x, y}, Size{width, height}};
}

// Components from 0 to 1.
struct Color {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
  friend bool operator==(const Color&, const Color&) = default;
  static Color whiteColor() { return Color{1, 1, 1, 1}; }
  static Color blackColor() { return Color{0, 0, 0, 1}; }
  // Differs from blackColor only in alpha, so the two compare unequal.
  static Color clearColor() { return Color{0, 0, 0, 0}; }
};

}  // namespace platform::uikit
