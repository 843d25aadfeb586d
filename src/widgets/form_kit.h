#pragma once

#include <QString>

class QFrame;
class QGridLayout;
class QLabel;
class QPushButton;
class QWidget;

// Small helpers that every window's form is built from, so that a button,
// a heading or a grid cell looks and behaves the same everywhere.
namespace quillow {

// A button that a stray Enter does not press (no auto-default), named for
// tests and automation; `accessible_name` empty: the text.
QPushButton* make_button(const QString& text, QWidget* parent, const char* object_name,
                         const QString& accessible_name = {});

// A label in the default font size, bold.
QLabel* make_bold_label(const QString& text, QWidget* parent);

// A frame with the panel look, or transparent (showing its parent).
QFrame* make_frame(QWidget* parent, const char* object_name, bool transparent);

// A grid without margins or spacing: its cells' padding says it all.
QGridLayout* make_grid(QWidget* owner);

// Where a widget sits in its grid cell, as edges it is attached to.
enum class Stick { none, w, e, ew, nsew };

struct Pad {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
};

// The same padding on the left and right, and on the top and bottom.
inline Pad pad(int x, int y)
{
    return {.left = x, .right = x, .top = y, .bottom = y};
}

// Padding given side by side, as (left, right) and (top, bottom).
inline Pad pad(int left, int right, int top, int bottom)
{
    return {.left = left, .right = right, .top = top, .bottom = bottom};
}

// Puts `widget` into a grid cell with padding around it. The padding is a
// small layout's margins, so a hidden widget leaves neither itself nor its
// padding in the grid.
void place(QGridLayout* grid, QWidget* widget, int row, int column, Stick stick, Pad padding,
           int column_span = 1);

} // namespace quillow
