#pragma once
// Sizes and rectangles in logical pixels.

#include <limits>
#include <string>

namespace cv::ui {

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
    // "Size(800.0, 600.0)"
    std::string text() const;
};

// A position or a displacement, in logical pixels.
struct Offset {
    double dx = 0;
    double dy = 0;
    bool operator==(const Offset&) const = default;
    // The Euclidean length.
    double distance() const;
    Offset operator-(const Offset& other) const { return { dx - other.dx, dy - other.dy }; }
};

struct Rect {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;

    static Rect fromLTRB(double left, double top, double right, double bottom) { return { left, top, right, bottom }; }
    static Rect fromLTWH(double left, double top, double width, double height)
    {
        return { left, top, left + width, top + height };
    }
    double width() const { return right - left; }
    double height() const { return bottom - top; }
    bool operator==(const Rect&) const = default;
    // "Rect.fromLTRB(0.0, 0.0, 10.0, 20.0)": every edge with one decimal.
    std::string text() const;
};

// The radii of four corners.
struct CornerRadii {
    double topLeft = 0;
    double topRight = 0;
    double bottomRight = 0;
    double bottomLeft = 0;

    static CornerRadii all(double radius) { return { radius, radius, radius, radius }; }
    bool operator==(const CornerRadii&) const = default;
};

// Left, top, right, bottom.
struct EdgeInsets {
    double left = 0, top = 0, right = 0, bottom = 0;
    static EdgeInsets all(double v) { return { v, v, v, v }; }
    double horizontal() const { return left + right; }
    double vertical() const { return top + bottom; }
    bool operator==(const EdgeInsets&) const = default;
};

// x and y from −1 (left, top) to 1 (right, bottom).
struct Alignment {
    double x = 0, y = 0;
    static constexpr Alignment topLeft() { return { -1, -1 }; }
    static constexpr Alignment topCenter() { return { 0, -1 }; }
    static constexpr Alignment center() { return { 0, 0 }; }
    static constexpr Alignment bottomCenter() { return { 0, 1 }; }
    static constexpr Alignment bottomRight() { return { 1, 1 }; }
    bool operator==(const Alignment&) const = default;
};

struct BoxConstraints {
    double minWidth = 0, maxWidth = std::numeric_limits<double>::infinity();
    double minHeight = 0, maxHeight = std::numeric_limits<double>::infinity();
    bool operator==(const BoxConstraints&) const = default;
};

// A number with one decimal, as the rectangle and size text forms print it.
std::string formatFixed1(double value);

} // namespace cv::ui
