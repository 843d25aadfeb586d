#pragma once

#include <QFrame>
#include <QString>

#include "sorting/form_values.h"

class QPushButton;

namespace quillow {

// The Move/Copy pair: two buttons side by side that show which operation a
// run will use, by the toggle styling and as a checkable, exclusive pair
// for screen readers. It holds the mode as a text, which a settings file
// may give as any text: the text is kept as it is, and the pair shows Copy
// as active for what the run takes as Copy, else Move.
class OperationToggle final : public QFrame {
    Q_OBJECT
public:
    // The buttons are named `{prefix}move_button` and `{prefix}copy_button`.
    OperationToggle(QWidget* parent, const char* object_name, const char* button_prefix);

    // Sets the mode's text and styles the pair after it.
    void set_mode(const QString& text);
    const QString& mode() const { return mode_text; }
    sorting::OperationMode operation_mode() const;

    // Styles the pair again, for the appearance in effect now.
    void update_styles();

signals:
    // The user pressed "Move" or "Copy"; the mode has been set.
    void mode_chosen();

private:
    QPushButton* move_button = nullptr;
    QPushButton* copy_button = nullptr;
    QString mode_text;
};

} // namespace quillow
