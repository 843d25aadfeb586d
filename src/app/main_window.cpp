#include "app/main_window.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>

#include "config/build_info.h"
#include "journal/journalled_run.h"
#include "journal/undo.h"
#include "platform/restart.h"
#include "settings/preferences.h"
#include "sorting/file_date.h"
#include "sorting/form_values.h"
#include "sorting/sorter.h"
#include "update/update_check.h"
#include "widgets/appearance.h"
#include "widgets/browser.h"
#include "widgets/dialogs.h"
#include "widgets/folder_chooser.h"
#include "widgets/fonts.h"
#include "widgets/form_kit.h"
#include "widgets/log_view.h"
#include "widgets/operation_toggle.h"
#include "widgets/wheel_guard.h"
#include "widgets/window_dressing.h"
#include "widgets/window_fit.h"
#include "windows/about_window.h"
#include "windows/file_type_selector.h"
#include "windows/history_window.h"
#include "windows/secondary_window.h"
#include "windows/settings_window.h"

#ifdef Q_OS_WIN
#include "platform/folder_chooser_win.h"
#endif

namespace quillow {

using sorting::FormField;
using sorting::Structure;

namespace {

QString from_view(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// UTF-16 keeps the file name's characters whatever the system's narrow encoding is; a path made
// from a plain std::string would be read in the code page on Windows.
std::filesystem::path settings_path(const QString& config_file)
{
    return std::filesystem::path(config_file.toStdU16String());
}

// A batch of run output is shown at most about once a frame, and one batch
// keeps the event loop for at most a few milliseconds.
constexpr int FRAME_MS = 16;
// Eight milliseconds, half of FRAME_MS, so that input and painting get their turn between the
// batches of a busy run.
constexpr qint64 BATCH_BUDGET_NS = 8'000'000;
// The budget is looked at between events, not during an insertion. Capping an insertion at this
// many lines lets the loop notice that the time is up before it gathers more.
constexpr std::size_t LINES_PER_INSERT = 1000;

// Holds the replacement for the folder dialog, one for the process. It starts empty, and the
// browse methods take an empty one as the request for Qt's own dialog.
FileSorterApp::FolderChooser& folder_chooser()
{
    static FileSorterApp::FolderChooser chooser;
    return chooser;
}

// The chooser's answer replaces the entry's text once it comes; the system's
// chooser answers later, with the event loop running meanwhile.
void choose_folder_into(QWidget* parent, QLineEdit* entry)
{
    if (const auto& chooser = folder_chooser()) {
        entry->setText(chooser(parent));
        return;
    }
#ifdef Q_OS_WIN
    // The system's own chooser, asked directly: Qt's file dialog writes its
    // history into a registry key that every Qt program shares. It shows
    // only modally, as Qt's would on Windows.
    const std::wstring folder = choose_folder_natively(reinterpret_cast<void*>(parent->window()->winId()));
    entry->setText(QString::fromStdWString(folder));
#else
    open_folder_chooser(parent, [entry = QPointer<QLineEdit>(entry)](const QString& folder) {
        if (entry)
            entry->setText(QDir::toNativeSeparators(folder));
    });
#endif
}

FileSorterApp::SortRunner& sort_runner()
{
    static FileSorterApp::SortRunner runner;
    return runner;
}

QLineEdit* make_entry(QWidget* parent, const char* name, const QString& placeholder, const QString& label)
{
    auto* entry = new QLineEdit(parent);
    entry->setObjectName(QLatin1String(name));
    entry->setPlaceholderText(placeholder);
    entry->setAccessibleName(label);
    return entry;
}

QFont log_font()
{
    QFont font;
    font.setFamilies({QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"),
                      QStringLiteral("Liberation Mono"), QStringLiteral("Noto Sans Mono"),
                      QStringLiteral("monospace")});
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    return font_of_size(font, 12, false);
}

} // namespace

// The order of the steps matters: the path before the load, the load before the form, and the form
// before anything that reads or writes its widgets.
FileSorterApp::FileSorterApp() : QWidget(nullptr), run_channel(std::make_shared<RunChannel>())
{
    setObjectName(QStringLiteral("FileSorterApp"));
    set_window_icon(this);

    config_file = QString::fromUtf8(settings::CONFIG_FILE);

    load_and_apply_settings();

    setWindowTitle(QStringLiteral("Quillow"));
    // The window's sizes, made smaller on a screen that has no room for
    // them, so that every control stays on the screen.
    const QRect available = screen_area(this).available;
    resize(fit_to_screen(QSize(850, 750), available));
    setMinimumSize(fit_to_screen(QSize(800, 700), available));

    apply_dark_title_bar(this);

    build_form();
    apply_settings_to_ui(settings);

    run_flush_timer = new QTimer(this);
    run_flush_timer->setSingleShot(true);
    connect(run_flush_timer, &QTimer::timeout, this, &FileSorterApp::flush_run_events);
    // schedule_run_flush() reads the time since the last batch, and an elapsed timer gives no
    // meaningful value until it is started.
    last_run_flush.start();
    // The wake comes from the worker: it only posts to this window, and the
    // destructor takes it back before anything here goes away.
    connect(this, &FileSorterApp::run_events_waiting, this, &FileSorterApp::schedule_run_flush,
            Qt::QueuedConnection);
    // The lambda runs on the thread that calls the wake, so it touches no widget. The queued
    // connection above carries the signal over to the GUI thread.
    run_channel->set_wake([this] { emit run_events_waiting(); });
    // Values set while the form was being built, such as the default file types, came before the
    // change handlers were connected, so the channel gets one full copy here.
    mirror_form();
}

// A worker may still hold the channel after the window is gone, and the wake holds a bare pointer
// to this window, so it is emptied here.
FileSorterApp::~FileSorterApp()
{
    run_channel->set_wake({});
}

// Closing the main window ends the program: every other window of the
// program, and every dialog, is destroyed with it, whatever it was showing.
void FileSorterApp::closeEvent(QCloseEvent* event)
{
    const auto windows = findChildren<QWidget*>();
    for (QWidget* widget : windows) {
        if (widget->isWindow())
            widget->hide();
    }
    // Only windows directly under this one are scheduled for deletion; a dialog opened from the
    // About window, for example, goes with About. deleteLater() puts the deletion off until
    // control is back in the event loop, so a window whose own signal led here, as with a restart
    // asked for in the settings, is not destroyed in the middle of it.
    for (QWidget* widget : windows) {
        if (widget->isWindow() && widget->parentWidget() == this)
            widget->deleteLater();
    }
    event->accept();
}

void FileSorterApp::set_folder_chooser(FolderChooser chooser)
{
    folder_chooser() = std::move(chooser);
}
// A run copies the runner when it starts, so a change made here applies from the next run on.
void FileSorterApp::set_sort_runner(SortRunner runner)
{
    sort_runner() = std::move(runner);
}

// Lays out the window from top to bottom: the title row, then a frame with the paths, the options,
// the log and the action row. Row 2, the log, has the stretch, so extra height goes to it.
void FileSorterApp::build_form()
{
    // The form scrolls where the window is smaller than its minimum.
    QWidget* content = make_scrolling_content(this);
    auto* root = make_grid(content);
    root->setColumnStretch(0, 1);
    root->setRowStretch(1, 1);
    build_title_row(root);

    QFrame* main_frame = make_frame(content, "main_frame", true);
    place(root, main_frame, 1, 0, Stick::nsew, pad(20, 20));
    auto* main_grid = make_grid(main_frame);
    main_grid->setColumnStretch(0, 1);
    main_grid->setRowStretch(2, 1);
    build_path_panel(main_grid, main_frame);
    build_options_panel(main_grid, main_frame);

    log_area = new LogView(main_frame);
    log_area->setObjectName(QStringLiteral("log_area"));
    log_area->setAccessibleName(QStringLiteral("Log"));
    log_area->setFont(log_font());
    place(main_grid, log_area, 2, 0, Stick::nsew, pad(0, 10));

    build_action_row(main_grid, main_frame);
    // Comes after the panels, because it connects to the entries, the menu and the checkbox they
    // create.
    connect_run_mirror();

    // The Move/Copy pair takes the new mode's colours with every change.
    connect(&Appearance::instance(), &Appearance::appearance_changed, this,
            &FileSorterApp::update_operation_button_styles);
}

// The logo at the left, settings and about at the right.
void FileSorterApp::build_title_row(QGridLayout* root)
{
    QFrame* title_frame = make_frame(root->parentWidget(), "title_frame", true);
    place(root, title_frame, 0, 0, Stick::ew, pad(10, 10, 10, 0));
    auto* title_grid = make_grid(title_frame);
    title_grid->setColumnStretch(0, 1);
    QLabel* logo = make_logo_label(title_frame);
    logo->setObjectName(QStringLiteral("logo_label"));
    place(title_grid, logo, 0, 0, Stick::w, pad(10, 0));

    QFrame* button_frame = make_frame(title_frame, "button_frame", true);
    place(title_grid, button_frame, 0, 1, Stick::e, pad(0, 0));
    auto* button_grid = make_grid(button_frame);
    QPushButton* settings_button =
        make_button(QStringLiteral("\u2699"), button_frame, "settings_button", QStringLiteral("Settings"));
    settings_button->setFixedWidth(30);
    place(button_grid, settings_button, 0, 0, Stick::none, pad(5, 0));
    QPushButton* about_button =
        make_button(QStringLiteral("?"), button_frame, "about_button", QStringLiteral("About"));
    about_button->setFixedWidth(30);
    place(button_grid, about_button, 0, 1, Stick::none, pad(0, 5, 0, 0));
    // Past runs and their undo, the same size as its neighbours.
    QPushButton* history_button =
        make_button(QStringLiteral("\u21B6"), button_frame, "history_button", QStringLiteral("History"));
    history_button->setFixedWidth(30);
    place(button_grid, history_button, 0, 2, Stick::none, pad(0, 5, 0, 0));
    connect(history_button, &QPushButton::clicked, this, &FileSorterApp::open_history_window);
    connect(settings_button, &QPushButton::clicked, this, &FileSorterApp::open_settings_window);
    connect(about_button, &QPushButton::clicked, this, &FileSorterApp::open_about_window);
}

// A row of a panel: the bold label, its entry and a button at the right,
// with the panel's paddings above and below the row.
QLineEdit* FileSorterApp::add_entry_row(QGridLayout* grid, const EntryRow& row)
{
    // The panel is found through the grid, so the grid must already be installed on its frame when
    // a row is added.
    QWidget* panel = grid->parentWidget();
    place(grid, make_bold_label(row.label, panel), row.row, 0, Stick::w, pad(15, 15, row.top, row.bottom));
    QLineEdit* entry = make_entry(panel, row.entry_name, row.placeholder, row.label);
    place(grid, entry, row.row, 1, Stick::ew, pad(0, 10, row.top, row.bottom));
    QPushButton* button = make_button(row.button_text, panel, row.button_name, row.button_description);
    button->setFixedWidth(100);
    place(grid, button, row.row, 2, Stick::none, pad(0, 15, row.top, row.bottom));
    connect(button, &QPushButton::clicked, this, row.action);
    return entry;
}

// Origin and destination.
void FileSorterApp::build_path_panel(QGridLayout* main_grid, QWidget* main_frame)
{
    QFrame* path_frame = make_frame(main_frame, "path_frame", false);
    place(main_grid, path_frame, 0, 0, Stick::ew, pad(0, 0, 0, 10));
    auto* path_grid = make_grid(path_frame);
    path_grid->setColumnStretch(1, 1);
    origin_entry = add_folder_row(path_grid, 0, QStringLiteral("Origin Folder"), "origin",
                                  QStringLiteral("Select a source folder..."), &FileSorterApp::browse_origin);
    dest_entry =
        add_folder_row(path_grid, 1, QStringLiteral("Destination Folder"), "dest",
                       QStringLiteral("Select a destination folder..."), &FileSorterApp::browse_dest);
}

// One of the two folder rows: the first has more room above, the second
// below; the entry is `{name}_entry` and its button `{name}_browse_button`.
QLineEdit* FileSorterApp::add_folder_row(QGridLayout* grid, int row, const QString& label, const char* name,
                                         const QString& placeholder, void (FileSorterApp::*browse)())
{
    const std::string key(name);
    // These strings must outlive the call below, since the row carries only pointers to their
    // characters.
    const std::string entry_name = key + "_entry";
    const std::string button_name = key + "_browse_button";
    // For row 0 named "origin", this gives origin_entry and origin_browse_button, 15 above and 5
    // below, and the description "Browse for the origin folder". Row 1 swaps the two paddings.
    return add_entry_row(grid, {.row = row,
                                .top = row == 0 ? 15 : 5,
                                .bottom = row == 0 ? 5 : 15,
                                .label = label,
                                .entry_name = entry_name.c_str(),
                                .placeholder = placeholder,
                                .button_text = QStringLiteral("Browse..."),
                                .button_name = button_name.c_str(),
                                .button_description = QStringLiteral("Browse for the ") + label.toLower(),
                                .action = browse});
}

// File types, the structure with its topic and custom rows, subfolders.
void FileSorterApp::build_options_panel(QGridLayout* main_grid, QWidget* main_frame)
{
    QFrame* options_frame = make_frame(main_frame, "options_frame", false);
    place(main_grid, options_frame, 1, 0, Stick::ew, pad(0, 10));
    auto* options_grid = make_grid(options_frame);
    options_grid->setColumnStretch(1, 1);
    file_types_entry = add_entry_row(options_grid, {.row = 0,
                                                    .top = 15,
                                                    .bottom = 15,
                                                    .label = QStringLiteral("File Types"),
                                                    .entry_name = "file_types_entry",
                                                    .placeholder = QStringLiteral("e.g., pdf, docx, jpg"),
                                                    .button_text = QStringLiteral("Select..."),
                                                    .button_name = "file_types_button",
                                                    .button_description = QStringLiteral("Select file types"),
                                                    .action = &FileSorterApp::open_file_type_selector});
    file_types_entry->setText(QStringLiteral("pdf, docx, xlsx, jpg, png, txt"));

    const QString structure_label = QStringLiteral("Sorting Structure");
    QLabel* structure_title = make_bold_label(structure_label, options_frame);
    place(options_grid, structure_title, 1, 0, Stick::w, pad(15, 15, 5, 15));
    sorting_structure_menu = new QComboBox(options_frame);
    sorting_structure_menu->setObjectName(QStringLiteral("sorting_structure_menu"));
    sorting_structure_menu->setAccessibleName(structure_label);
    // Screen readers name the menu by its label, not by its current value.
    structure_title->setBuddy(sorting_structure_menu);
    // The wheel must not change the structure unless the user chose the menu.
    WheelGuard::protect(sorting_structure_menu);
    // The menu's entries carry their structure: nothing reads the label.
    for (const sorting::StructureTraits& traits : sorting::STRUCTURE_TABLE)
        sorting_structure_menu->addItem(from_view(traits.label), QVariant::fromValue(traits.structure));
    sorting_structure_menu->setCurrentIndex(0);
    sorting_structure_menu->setMinimumWidth(200);
    auto* structure_cell = new QHBoxLayout;
    structure_cell->setContentsMargins(0, 5, 15, 15);
    structure_cell->addWidget(sorting_structure_menu, 0, Qt::AlignLeft | Qt::AlignVCenter);
    options_grid->addLayout(structure_cell, 1, 1, 1, 2);

    build_structure_rows(options_grid, options_frame);

    place(options_grid, make_bold_label(QStringLiteral("Other"), options_frame), 4, 0, Stick::w,
          pad(15, 15, 5, 15));
    recursive_sort = new QCheckBox(QStringLiteral("Include subfolders (thorough sort)"), options_frame);
    recursive_sort->setObjectName(QStringLiteral("recursive_sort"));
    recursive_sort->setAccessibleName(recursive_sort->text());
    recursive_sort->setChecked(false);
    build_run_choices(options_grid, options_frame);
    connect(sorting_structure_menu, &QComboBox::currentIndexChanged, this,
            [this] { on_structure_change(current_structure()); });
}

// Beside the subfolders option, "Skip identical files"; below them, where
// dates come from, and beside it "Keep companion files together" (which
// dates a group by its photo). All are read when a run starts.
void FileSorterApp::build_run_choices(QGridLayout* options_grid, QWidget* options_frame)
{
    skip_identical = new QCheckBox(QStringLiteral("Skip identical files"), options_frame);
    skip_identical->setObjectName(QStringLiteral("skip_identical"));
    skip_identical->setAccessibleName(skip_identical->text());
    // Off by default: the selection then holds exactly the files of the listed types.
    companions_check = new QCheckBox(QStringLiteral("Keep companion files together"), options_frame);
    companions_check->setObjectName(QStringLiteral("companions_check"));
    companions_check->setAccessibleName(companions_check->text());
    auto* other_cell = new QHBoxLayout;
    other_cell->setContentsMargins(0, 0, 0, 0);
    other_cell->setSpacing(20);
    other_cell->addWidget(recursive_sort);
    other_cell->addWidget(skip_identical);
    other_cell->addStretch(1);
    options_grid->addLayout(other_cell, 4, 1, 1, 2);

    const QString date_label = QStringLiteral("Date from");
    QLabel* date_title = make_bold_label(date_label, options_frame);
    place(options_grid, date_title, 5, 0, Stick::w, pad(15, 15, 0, 15));
    date_source_menu = new QComboBox(options_frame);
    date_source_menu->setObjectName(QStringLiteral("date_source_menu"));
    date_source_menu->setAccessibleName(date_label);
    date_title->setBuddy(date_source_menu);
    WheelGuard::protect(date_source_menu);
    for (const sorting::DateSourceTraits& traits : sorting::DATE_SOURCE_TABLE)
        date_source_menu->addItem(from_view(traits.label), QVariant::fromValue(traits.source));
    date_source_menu->setCurrentIndex(0);
    date_source_menu->setMinimumWidth(200);
    auto* date_cell = new QHBoxLayout;
    date_cell->setContentsMargins(0, 0, 15, 15);
    date_cell->setSpacing(20);
    date_cell->addWidget(date_source_menu, 0, Qt::AlignLeft | Qt::AlignVCenter);
    date_cell->addWidget(companions_check, 0, Qt::AlignLeft | Qt::AlignVCenter);
    date_cell->addStretch(1);
    options_grid->addLayout(date_cell, 5, 1, 1, 2);
}

// The topic and custom rows exist from the start but show only for the
// structures that use them.
void FileSorterApp::build_structure_rows(QGridLayout* options_grid, QWidget* options_frame)
{
    topic_frame = make_frame(options_frame, "topic_frame", true);
    auto* topic_grid = make_grid(topic_frame);
    topic_grid->setColumnStretch(1, 1);
    const QString topic_label = QStringLiteral("Topic Name");
    place(topic_grid, make_bold_label(topic_label, topic_frame), 0, 0, Stick::w, pad(5, 5, 5, 15));
    topic_entry = make_entry(topic_frame, "topic_entry", QStringLiteral("e.g., Project_Alpha"), topic_label);
    place(topic_grid, topic_entry, 0, 1, Stick::ew, pad(15, 15, 5, 15));
    place(options_grid, topic_frame, 2, 0, Stick::ew, pad(10, 10, 0, 5), 3);
    // A hidden widget takes no room in a Qt layout, so the rows below move up while the topic is
    // not needed.
    topic_frame->hide();

    custom_frame = make_frame(options_frame, "custom_frame", true);
    auto* custom_grid = make_grid(custom_frame);
    custom_grid->setColumnStretch(1, 1);
    const QString custom_label = QStringLiteral("Custom Structure");
    place(custom_grid, make_bold_label(custom_label, custom_frame), 0, 0, Stick::w, pad(5, 5));
    custom_entry = make_entry(custom_frame, "custom_entry", QStringLiteral("{topic}/{type}/{year}-{month}"),
                              custom_label);
    place(custom_grid, custom_entry, 0, 1, Stick::ew, pad(15, 5));
    auto* hint = new QLabel(QStringLiteral("Use: {type} {topic} {year} {month} {day}"), custom_frame);
    hint->setObjectName(QStringLiteral("custom_hint_label"));
    hint->setFont(font_of_size(hint->font(), 10, false));
    hint->setStyleSheet(QStringLiteral("color: gray;"));
    place(custom_grid, hint, 1, 1, Stick::w, pad(15, 15, 0, 10));
    place(options_grid, custom_frame, 3, 0, Stick::ew, pad(10, 10, 0, 5), 3);
    custom_frame->hide();
}

// Progress, the Move/Copy toggle and the run buttons.
void FileSorterApp::build_action_row(QGridLayout* main_grid, QWidget* main_frame)
{
    QFrame* action_frame = make_frame(main_frame, "action_frame", true);
    place(main_grid, action_frame, 3, 0, Stick::ew, pad(0, 0, 10, 0));
    auto* action_grid = make_grid(action_frame);
    action_grid->setColumnStretch(1, 1);
    progress_bar = new QProgressBar(action_frame);
    progress_bar->setObjectName(QStringLiteral("progress_bar"));
    progress_bar->setAccessibleName(QStringLiteral("Progress"));
    progress_bar->setRange(0, PROGRESS_STEPS);
    progress_bar->setValue(0);
    // The text ("{done} of {total} files") shows once a run has counted.
    progress_bar->setTextVisible(false);
    place(action_grid, progress_bar, 0, 0, Stick::ew, pad(0, 0, 0, 10), 5);

    operation_mode_var = new OperationToggle(action_frame, "op_button_frame", "");
    place(action_grid, operation_mode_var, 1, 0, Stick::w, pad(0, 10, 0, 0));
    connect(operation_mode_var, &OperationToggle::mode_chosen, this,
            [this] { run_channel->set_operation(operation_mode_var->operation_mode()); });

    stop_button = make_button(QStringLiteral("Stop"), action_frame, "stop_button", QStringLiteral("Stop"));
    stop_button->setEnabled(false);
    place(action_grid, stop_button, 1, 2, Stick::none, pad(0, 10, 0, 0));
    dry_run_button = make_button(QStringLiteral("Dry Run (Preview)"), action_frame, "dry_run_button",
                                 QStringLiteral("Dry Run (Preview)"));
    place(action_grid, dry_run_button, 1, 3, Stick::none, pad(0, 10, 0, 0));
    sort_button = make_button(QStringLiteral("Start Sorting"), action_frame, "sort_button",
                              QStringLiteral("Start Sorting"));
    sort_button->setFont(font_of_size(sort_button->font(), 14, true));
    // A run starts only on purpose: a click leaves no focus on the run
    // buttons for a stray key to press them; Tab still reaches them.
    for (QPushButton* button : {stop_button, dry_run_button, sort_button})
        button->setFocusPolicy(Qt::TabFocus);
    place(action_grid, sort_button, 1, 4, Stick::e, pad(0, 0));
    connect(stop_button, &QPushButton::clicked, this, [this] {
        run_channel->request_stop();
        stop_button->setEnabled(false);
    });
    connect(dry_run_button, &QPushButton::clicked, this, [this] { start_sorting_thread(true); });
    connect(sort_button, &QPushButton::clicked, this, [this] { start_sorting_thread(false); });
}

// Keeps the form's values in the run's mirror as they change.
void FileSorterApp::connect_run_mirror()
{
    // textChanged also fires for changes made by the program, such as a browsed folder or an
    // applied type list; textEdited would report only the user's edits and miss them. The field is
    // captured by value because the handler outlives this helper.
    const auto mirror_entry = [this](QLineEdit* entry, FormField field) {
        connect(entry, &QLineEdit::textChanged, this,
                [this, field](const QString& text) { run_channel->set_field(field, text); });
    };
    mirror_entry(origin_entry, FormField::origin);
    mirror_entry(dest_entry, FormField::destination);
    mirror_entry(file_types_entry, FormField::file_types);
    mirror_entry(topic_entry, FormField::topic);
    mirror_entry(custom_entry, FormField::custom_pattern);
    connect(sorting_structure_menu, &QComboBox::currentIndexChanged, this,
            [this] { run_channel->set_structure(current_structure()); });
    connect(recursive_sort, &QCheckBox::toggled, this, [this](bool on) { run_channel->set_subfolders(on); });
}

// Copies the whole form at once. The change handlers keep the channel current between calls; this
// covers values set before they were connected and gives a run a complete start.
void FileSorterApp::mirror_form()
{
    run_channel->set_field(FormField::origin, origin_entry->text());
    run_channel->set_field(FormField::destination, dest_entry->text());
    run_channel->set_field(FormField::file_types, file_types_entry->text());
    run_channel->set_structure(current_structure());
    run_channel->set_field(FormField::custom_pattern, custom_entry->text());
    run_channel->set_field(FormField::topic, topic_entry->text());
    run_channel->set_operation(operation_mode_var->operation_mode());
    run_channel->set_subfolders(recursive_sort->isChecked());
}

sorting::DateSource FileSorterApp::current_date_source() const
{
    return date_source_menu->currentData().value<sorting::DateSource>();
}

Structure FileSorterApp::current_structure() const
{
    return sorting_structure_menu->currentData().value<Structure>();
}

void FileSorterApp::on_structure_change(Structure choice)
{
    const sorting::StructureTraits& traits = sorting::traits_of(choice);
    topic_frame->setVisible(traits.shows_topic);
    custom_frame->setVisible(traits.pattern);
}

void FileSorterApp::set_operation_mode(const QString& mode)
{
    operation_mode_var->set_mode(mode);
    run_channel->set_operation(operation_mode_var->operation_mode());
}

void FileSorterApp::update_operation_button_styles()
{
    operation_mode_var->update_styles();
}

const QString& FileSorterApp::operation_mode() const
{
    return operation_mode_var->mode();
}

void FileSorterApp::apply_settings_to_ui(const settings::Preferences& preferences)
{
    set_operation_mode(QString::fromStdString(preferences.default_operation));
    recursive_sort->setChecked(preferences.default_subfolders);
    const int date_index = date_source_menu->findText(QString::fromStdString(preferences.default_date_source),
                                                      Qt::MatchExactly | Qt::MatchCaseSensitive);
    date_source_menu->setCurrentIndex(std::max(date_index, 0));
}

void FileSorterApp::load_and_apply_settings()
{
    settings = settings::load_preferences(settings_path(config_file));
    // The colour theme must be in place before the first widget of the form
    // is made: widgets take it when they are created.
    auto& appearance = Appearance::instance();
    // This emits appearance_changed. During construction nothing in this window listens yet, which
    // matters because the handler uses the toggle that build_form() makes later.
    appearance.set_appearance_mode(QString::fromStdString(settings.theme));
    appearance.set_default_color_theme(QString::fromStdString(settings.color_theme));
}

// The file is written first: if that throws, the settings in memory stay as they were. The form is
// left alone, so new defaults for operation and subfolders show up in it at the next start.
void FileSorterApp::save_settings(const settings::Preferences& new_settings)
{
    settings::save_preferences(settings_path(config_file), new_settings);
    settings = new_settings;
}

void FileSorterApp::open_settings_window()
{
    if (focus_open_window(settings_window))
        return;
    auto* window = new SettingsWindow(this, settings,
                                      [this](const settings::Preferences& chosen) { save_settings(chosen); });
    connect(window, &SettingsWindow::appearance_mode_changed, this,
            &FileSorterApp::update_operation_button_styles);
    connect(window, &SettingsWindow::restart_requested, this, &FileSorterApp::_restart_app);
    settings_window = window;
    window->show();
}

void FileSorterApp::open_file_type_selector()
{
    if (focus_open_window(file_type_selector_window))
        return;
    auto* window = new FileTypeSelector(this, file_types_entry->text());
    connect(window, &FileTypeSelector::applied, this, [this](const QString& types) {
        file_types_entry->clear();
        file_types_entry->insert(types);
    });
    file_type_selector_window = window;
    window->show();
}

void FileSorterApp::open_about_window()
{
    if (focus_open_window(about_window))
        return;
    auto* window = new AboutWindow(this);
    connect(window, &AboutWindow::check_for_updates_requested, this, &FileSorterApp::check_for_updates);
    about_window = window;
    window->show();
}

void FileSorterApp::open_history_window()
{
    if (focus_open_window(history_window))
        return;
    auto* window = new HistoryWindow(this);
    window->set_busy(!sort_button->isEnabled());
    connect(window, &HistoryWindow::undo_requested, this, &FileSorterApp::start_undo_thread);
    history_window = window;
    window->show();
}

namespace {

// What an undo tells, into the run channel: log lines, progress, and an
// error line for a journal refused whole.
class WindowUndo final : public journal::UndoReport {
public:
    explicit WindowUndo(RunChannel& channel) : channel_(channel) {}
    void log(const std::string& line) override { channel_.log(line); }
    void error(const std::string& message) override { channel_.log(message); }
    void progress(std::size_t done, std::size_t total) override
    {
        channel_.set_progress(total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total));
    }

private:
    RunChannel& channel_;
};

} // namespace

void FileSorterApp::start_undo_thread(const QString& journal_path)
{
    // One run or undo at a time, as the run buttons say.
    if (!sort_button->isEnabled())
        return;
    set_run_buttons_enabled(false);
    log_area->clear();
    set_progress(0.0);
    mirror_form();
    RunChannel::run_started();
    const sorting::NativeString path = sorting::to_native(journal_path.toStdString());
    std::thread([channel = run_channel, path]() mutable {
        std::vector<std::pair<std::string, std::string>> refused;
        try {
            WindowUndo report(*channel);
            journal::UndoOptions options;
            options.face = journal::FACE_WINDOW;
            const journal::UndoResult result = journal::undo_run(path, options, report);
            if (result.refused_whole)
                channel->show_notice("Error", "This run cannot be undone; the log says why.");
            for (const journal::Refusal& refusal : result.refused)
                refused.emplace_back(sorting::to_display(refusal.path), refusal.reason);
        } catch (const std::exception& e) {
            channel->log(std::string("ERROR: An unexpected error occurred: ") + e.what());
        }
        channel->undo_finished(refused);
        channel->enable_run_buttons();
        channel.reset();
        RunChannel::run_finished();
    }).detach();
}

void FileSorterApp::set_run_buttons_enabled(bool enabled)
{
    sort_button->setEnabled(enabled);
    dry_run_button->setEnabled(enabled);
    stop_button->setEnabled(!enabled);
    if (auto* history = qobject_cast<HistoryWindow*>(open_window(history_window))) {
        history->set_busy(!enabled);
        // A run that has just ended is listed.
        if (enabled)
            history->reload();
    }
}

void FileSorterApp::check_for_updates()
{
    // Owned by the main window, not the About window: closing About does not
    // stop the check, and closing the main window abandons it silently.
    auto* check = new update::UpdateCheck(update::update_endpoint(), QString::fromLatin1(APP_VERSION), this);
    connect(check, &update::UpdateCheck::finished, this, [this, check](const update::CheckResult& result) {
        // The result arrives inside the check's own signal, so the check is removed with
        // deleteLater(): a plain delete would destroy the sender while it is still emitting.
        check->deleteLater();
        // Looked up when the answer arrives, not when the check began: if About has been closed by
        // then, the dialog belongs to the main window.
        QWidget* parent = open_window(about_window);
        if (!parent)
            parent = this;
        const auto title = QString::fromStdString(result.title);
        const auto message = QString::fromStdString(result.message);
        // The release URL is copied into the callback because the result is only a reference,
        // which may be gone by the time the user answers.
        if (result.outcome == update::Outcome::update_available)
            new CustomQuestionBox(parent, title, message,
                                  [release_url = result.release_url] { open_release_page(release_url); });
        else
            new CustomMessageBox(parent, title, message);
    });
    // Started only after the handler is connected, so that a result reported at once would not be
    // missed.
    check->_perform_update_check();
}

void FileSorterApp::_restart_app()
{
    close();
    const std::error_code error = process_restarter()();
    // A started run never comes back here (only a test's stand-in does).
    // A failed start still ends the program: its windows are gone.
    if (!error)
        return;
    qWarning("Restart failed: %s", error.message().c_str());
    // Makes QApplication::exec() in main return this code, which main passes on to end_program().
    QCoreApplication::exit(EXIT_FAILURE);
}

void FileSorterApp::browse_origin()
{
    choose_folder_into(this, origin_entry);
}

void FileSorterApp::browse_dest()
{
    choose_folder_into(this, dest_entry);
}

void FileSorterApp::append_to_log(const QString& text)
{
    log_area->append_text(text);
    log_area->scroll_to_end();
}

void FileSorterApp::log(const QString& message)
{
    append_to_log(message + QLatin1Char('\n'));
}

// The cast comes before the division, which could otherwise be done in whole numbers and give 0
// for an unfinished bar. The result is the rounded step, not necessarily the exact fraction that
// was set.
double FileSorterApp::progress_fraction() const
{
    return static_cast<double>(progress_bar->value()) / PROGRESS_STEPS;
}

void FileSorterApp::show_files_done(std::size_t done, std::size_t total)
{
    progress_bar->setFormat(QStringLiteral("%1 of %2 files").arg(done).arg(total));
    show_progress_text(true);
}

// The bar grows to hold its text while it counts, and is the thin bar of
// the form otherwise.
void FileSorterApp::show_progress_text(bool shown)
{
    if (progress_bar->isTextVisible() == shown)
        return;
    progress_bar->setTextVisible(shown);
    progress_bar->setProperty("quillow_counting", shown);
    progress_bar->style()->unpolish(progress_bar);
    progress_bar->style()->polish(progress_bar);
}

void FileSorterApp::set_progress(double fraction)
{
    // Values outside 0 to 1 are pulled to the nearer end, so 1.2 fills the bar and -0.5 empties
    // it. lround() then picks the nearest step, where a plain cast would drop the remainder.
    const double clamped = std::clamp(fraction, 0.0, 1.0);
    progress_bar->setValue(static_cast<int>(std::lround(clamped * PROGRESS_STEPS)));
}

void FileSorterApp::start_sorting_thread(bool dry_run)
{
    const std::optional<std::string> problem = sorting::check_form({
        .origin = origin_entry->text().toStdString(),
        .destination = dest_entry->text().toStdString(),
        .file_types = file_types_entry->text().toStdString(),
        .structure = current_structure(),
        .custom_pattern = custom_entry->text().toStdString(),
        .topic = topic_entry->text().toStdString(),
    });
    if (problem) {
        new CustomMessageBox(this, QStringLiteral("Error"), QString::fromStdString(*problem));
        return;
    }

    set_run_buttons_enabled(false);
    log_area->clear();
    set_progress(0.0);
    show_progress_text(false);
    mirror_form();
    run_channel->begin_run();

    // The worker holds only the channel, never the window: closing the
    // window mid-run leaves it writing into a queue nobody reads, and the
    // process entry ends the process without waiting for it.
    SortRunner runner = sort_runner();
    if (!runner) {
        // A dry run names the targets the real run will take.
        const sorting::RunOptions options{.date_source = current_date_source(),
                                          .month_form = settings.month_numbers ? sorting::MonthForm::number
                                                                               : sorting::MonthForm::name,
                                          .plan_names = dry_run,
                                          .companions = companions_check->isChecked(),
                                          .count_clashes = true,
                                          .skip_identical = skip_identical->isChecked(),
                                          .stop = &run_channel->stop_flag()};
        runner = [options](sorting::SortingWindow& window, bool dry) {
            journal::sort_with_journal(window, dry, journal::FACE_WINDOW, options);
        };
    }
    RunChannel::run_started();
    std::thread([channel = run_channel, runner = std::move(runner), dry_run]() mutable {
        try {
            runner(*channel, dry_run);
        } catch (...) {
            channel->enable_run_buttons();
        }
        channel.reset();
        RunChannel::run_finished();
    }).detach();
}

// Joins wakes into batches. While the timer is pending, a further wake needs nothing, as the
// coming batch takes its events too. With 5 ms since the last batch the timer waits 11; with 40 ms
// it fires as soon as the event loop gets to it.
void FileSorterApp::schedule_run_flush()
{
    if (run_flush_timer->isActive())
        return;
    const qint64 since = last_run_flush.elapsed();
    run_flush_timer->start(since >= FRAME_MS ? 0 : static_cast<int>(FRAME_MS - since));
}

// Shows what the run has issued since the last batch, in order: log lines
// go in as one insertion per stretch of lines, and the log is redrawn once
// for the whole batch when the event loop next paints.
void FileSorterApp::flush_run_events()
{
    last_run_flush.restart();
    std::vector<RunEvent> fresh = run_channel->take_events();
    if (run_backlog_next >= run_backlog.size()) {
        run_backlog = std::move(fresh);
        run_backlog_next = 0;
    } else {
        run_backlog.insert(run_backlog.end(), std::make_move_iterator(fresh.begin()),
                           std::make_move_iterator(fresh.end()));
    }

    QElapsedTimer budget;
    budget.start();
    std::vector<QString> lines;
    // Only the latest progress of a stretch is shown: the bar repaints at
    // once on every visible change, and the screen shows the batch as one.
    double progress = -1.0;
    const auto put_text = [&] {
        if (!lines.empty()) {
            log_area->append_lines(lines);
            log_area->scroll_to_end();
            lines.clear();
        }
        if (progress >= 0.0) {
            set_progress(progress);
            progress = -1.0;
        }
    };
    while (run_backlog_next < run_backlog.size() && budget.nsecsElapsed() < BATCH_BUDGET_NS) {
        RunEvent& event = run_backlog[run_backlog_next++];
        if (event.kind == RunEvent::Kind::log) {
            lines.push_back(std::move(event.text));
            if (lines.size() >= LINES_PER_INSERT)
                put_text();
            continue;
        }
        if (event.kind == RunEvent::Kind::progress) {
            progress = event.fraction;
            if (event.total > 0)
                show_files_done(event.done, event.total);
            continue;
        }
        put_text();
        switch (event.kind) {
        case RunEvent::Kind::notice: new CustomMessageBox(this, event.text, event.message); break;
        case RunEvent::Kind::enable_buttons: set_run_buttons_enabled(true); break;
        case RunEvent::Kind::undo_done:
            if (auto* history = qobject_cast<HistoryWindow*>(open_window(history_window))) {
                std::vector<std::pair<QString, QString>> refused;
                for (const QString& line : event.message.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                    const qsizetype tab = line.indexOf(QLatin1Char('\t'));
                    refused.emplace_back(line.left(tab), line.mid(tab + 1));
                }
                history->show_undo_result(refused);
            }
            break;
        case RunEvent::Kind::log:
        case RunEvent::Kind::progress: break;
        }
    }
    put_text();
    if (run_backlog_next >= run_backlog.size()) {
        run_backlog.clear();
        run_backlog_next = 0;
    } else {
        run_flush_timer->start(0);
    }
}

} // namespace quillow
