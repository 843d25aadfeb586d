/*
 * Builds the widgets and grid cells of a form. The make functions return objects that the given Qt
 * parent owns and deletes; place then sets such a widget into a grid, where the cell's own margins
 * supply the only gaps if the grid came from make_grid.
 */
#include "widgets/form_kit.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace quillow {

QPushButton* make_button(const QString& text, QWidget* parent, const char* object_name,
                         const QString& accessible_name)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(object_name));
    if (!accessible_name.isEmpty())
        button->setAccessibleName(accessible_name);
    button->setAutoDefault(false);
    return button;
}

QLabel* make_bold_label(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Starting from the label's current font keeps its family and size; only the weight changes.
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

QFrame* make_frame(QWidget* parent, const char* object_name, bool transparent)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(QLatin1String(object_name));
    // FocusRing climbs past frames marked quillow_transparent to find a host for its outer band.
    frame->setProperty(transparent ? "quillow_transparent" : "quillow_panel", true);
    return frame;
}

QGridLayout* make_grid(QWidget* owner)
{
    auto* grid = new QGridLayout(owner);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    return grid;
}

void place(QGridLayout* grid, QWidget* widget, int row, int column, Stick stick, Pad padding, int column_span)
{
    auto* cell = new QHBoxLayout;
    cell->setContentsMargins(padding.left, padding.top, padding.right, padding.bottom);
    cell->setSpacing(0);
    // An axis without a flag is left to stretch: ew sets only the vertical one, so the widget can
    // fill the width; nsew sets none and can fill both.
    Qt::Alignment alignment;
    switch (stick) {
    case Stick::none: alignment = Qt::AlignCenter; break;
    case Stick::w: alignment = Qt::AlignLeft | Qt::AlignVCenter; break;
    case Stick::e: alignment = Qt::AlignRight | Qt::AlignVCenter; break;
    case Stick::ew: alignment = Qt::AlignVCenter; break;
    case Stick::nsew: break;
    }
    cell->addWidget(widget, 0, alignment);
    grid->addLayout(cell, row, column, 1, column_span);
}

} // namespace quillow
