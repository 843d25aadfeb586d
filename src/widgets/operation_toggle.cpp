/*
 * Builds the two buttons and derives the active operation from one stored text, mode_text. A click
 * passes the button's own label to set_mode(), which restyles the pair, and then emits
 * mode_chosen(); set_mode() called from code emits nothing.
 */
#include "widgets/operation_toggle.h"

#include <string>
#include <string_view>

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>

#include "widgets/appearance.h"
#include "widgets/form_kit.h"

namespace quillow {

namespace {

constexpr int BUTTON_WIDTH = 70;
constexpr int GAP = 5;

QString label_of(sorting::Operation operation)
{
    const std::string_view label = sorting::operation_label(operation);
    // A string_view need not end in a null character, so the size is passed along.
    return QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size()));
}

} // namespace

OperationToggle::OperationToggle(QWidget* parent, const char* object_name, const char* button_prefix)
    : QFrame(parent)
{
    setObjectName(QLatin1String(object_name));
    setProperty("quillow_transparent", true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(GAP);
    const QString move_text = label_of(sorting::Operation::move);
    const QString copy_text = label_of(sorting::Operation::copy);
    const std::string prefix(button_prefix);
    // The joined name is a temporary that is gone after this statement.
    move_button = make_button(move_text, this, (prefix + "move_button").c_str(), move_text);
    copy_button = make_button(copy_text, this, (prefix + "copy_button").c_str(), copy_text);
    // One of the pair is always the active mode: a checkable, exclusive pair
    // tells screen readers which, besides the colours.
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    for (QPushButton* button : {move_button, copy_button}) {
        button->setFixedWidth(BUTTON_WIDTH);
        button->setCheckable(true);
        group->addButton(button);
        row->addWidget(button);
    }
    // clicked() also comes when the active button is pressed again, so mode_chosen() does not
    // prove a change. The mode is set first, so that slots read the new one.
    connect(move_button, &QPushButton::clicked, this, [this, move_text] {
        set_mode(move_text);
        emit mode_chosen();
    });
    connect(copy_button, &QPushButton::clicked, this, [this, copy_text] {
        set_mode(copy_text);
        emit mode_chosen();
    });
}

void OperationToggle::set_mode(const QString& text)
{
    mode_text = text;
    update_styles();
}

sorting::OperationMode OperationToggle::operation_mode() const
{
    // Worked out from the text at each call, so there is no second copy to keep in step.
    return sorting::operation_mode_of(mode_text.toStdString());
}

void OperationToggle::update_styles()
{
    apply_toggle_style(move_button, copy_button, operation_mode().operation);
}

} // namespace quillow
