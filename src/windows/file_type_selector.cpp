/*
 * Shows the fixed catalogue of file types as check boxes and reports the checked ones as a text
 * list. The constructor reads the list it was given, builds one box per type and keeps a guarded
 * pointer to each in `checkbox_vars`. The buttons work on that list alone: two of them set every
 * box, and "Apply" reads the boxes, emits the result and closes the window. The list therefore has
 * to be filled before a button can be pressed.
 */
#include "windows/file_type_selector.h"

#include <QCheckBox>
#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "sorting/text_rules.h"
#include "windows/secondary_window.h"

namespace quillow {

std::vector<FileTypeCategory> all_file_types()
{
    const auto list = [](std::initializer_list<const char*> types) {
        QStringList result;
        for (const char* type : types)
            result << QString::fromLatin1(type);
        return result;
    };
    return {
        {QStringLiteral("Documents"), list({"pdf", "docx", "xlsx", "pptx", "txt", "csv", "rtf"})},
        {QStringLiteral("Images"), list({"jpg", "jpeg", "png", "gif", "bmp", "svg", "tiff", "heic"})},
        {QStringLiteral("Audio"), list({"mp3", "wav", "aac", "flac", "m4a"})},
        {QStringLiteral("Video"), list({"mp4", "mov", "avi", "mkv", "wmv"})},
        {QStringLiteral("Archives"), list({"zip", "rar", "7z", "tar", "gz"})},
    };
}

QStringList read_file_type_list(const QString& text)
{
    // The sorting run's own reading, so the picker sees the list it will see.
    QStringList types;
    // For example, " PDF, ,jpg" gives "pdf" and "jpg".
    for (const auto& type : sorting::parse_type_list(text.toStdString()))
        types << QString::fromStdString(type);
    return types;
}

namespace {

QFont bold_font()
{
    QFont font;
    font.setBold(true);
    return font;
}

// The scrollable list: each category's bold name, then its check boxes.
// Fills `checkbox_vars` in catalogue order.
QWidget* build_type_list(QList<std::pair<QString, QPointer<QCheckBox>>>& checkbox_vars,
                         const QStringList& current_selection)
{
    // Made without a parent; the scroll area takes ownership of it in setWidget().
    auto* list = new QWidget;
    auto* layout = new QVBoxLayout(list);
    layout->setSpacing(2);
    for (const auto& category : all_file_types()) {
        layout->addSpacing(8);
        auto* label = new QLabel(category.name);
        label->setFont(bold_font());
        layout->addWidget(label);
        auto* boxes = new QVBoxLayout;
        boxes->setContentsMargins(10, 0, 10, 0);
        boxes->setSpacing(2);
        for (const QString& type : category.types) {
            auto* box = new QCheckBox(type);
            box->setObjectName(QStringLiteral("file_type_") + type);
            // Both sides are lower case, so a plain comparison is enough. A listed type outside
            // the catalogue gets no box, and so is absent from what "Apply" reports.
            box->setChecked(current_selection.contains(type));
            boxes->addWidget(box);
            checkbox_vars.append({type, box});
        }
        layout->addLayout(boxes);
    }
    // Keeps the rows together at the top when the scroll area is taller than the list.
    layout->addStretch(1);
    return list;
}

} // namespace

FileTypeSelector::FileTypeSelector(QWidget* parent, const QString& current_types)
    : QWidget(parent, Qt::Window)
{
    make_secondary_window(this, QStringLiteral("file_type_selector"), QStringLiteral("Select File Types"),
                          {500, 450});

    const QStringList current_selection = read_file_type_list(current_types);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(15, 15, 15, 15);
    layout->setSpacing(15);

    auto* caption = new QGroupBox(QStringLiteral("Available File Types"));
    caption->setObjectName(QStringLiteral("available_file_types"));
    auto* caption_layout = new QVBoxLayout(caption);
    caption_layout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the list follow the width of the viewport; otherwise it would keep its own size.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(build_type_list(checkbox_vars, current_selection));
    caption_layout->addWidget(scroll);
    layout->addWidget(caption, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    auto* select_all = new QPushButton(QStringLiteral("Select All"));
    select_all->setObjectName(QStringLiteral("select_all_button"));
    auto* clear_all = new QPushButton(QStringLiteral("Clear All"));
    clear_all->setObjectName(QStringLiteral("clear_all_button"));
    auto* apply_button = new QPushButton(QStringLiteral("Apply"));
    apply_button->setObjectName(QStringLiteral("apply_button"));
    apply_button->setFont(bold_font());
    buttons->addStretch(1);
    for (auto* button : {select_all, clear_all, apply_button})
        buttons->addWidget(button);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    // The connections below hold copies of this lambda after the constructor has returned. It
    // captures only `this`, and the connections end with the window. A box that no longer exists
    // is passed over.
    const auto set_all = [this](bool on) {
        for (const auto& entry : std::as_const(checkbox_vars)) {
            if (QCheckBox* box = entry.second.data())
                box->setChecked(on);
        }
    };
    connect(select_all, &QPushButton::clicked, this, [set_all] { set_all(true); });
    connect(clear_all, &QPushButton::clicked, this, [set_all] { set_all(false); });
    connect(apply_button, &QPushButton::clicked, this, &FileTypeSelector::update_selected_file_types);

    // The window opens with the focus on itself, not on a check box or a
    // button, which a key pressed by chance would act on. Tab reaches each.
    setFocusPolicy(Qt::StrongFocus);
    setFocus(Qt::ActiveWindowFocusReason);
}

void FileTypeSelector::update_selected_file_types()
{
    QStringList selected;
    for (const auto& [type, state] : std::as_const(checkbox_vars)) {
        // With a box gone, its state is unknown: nothing is reported and the window stays open,
        // rather than a list that lacks a type.
        if (!state)
            return;
        if (state->isChecked())
            selected << type;
    }
    // With jpg and pdf checked this is "pdf, jpg", whatever the order of the clicks. With nothing
    // checked it is an empty text, which is reported too.
    emit applied(selected.join(QStringLiteral(", ")));
    close();
}

} // namespace quillow
