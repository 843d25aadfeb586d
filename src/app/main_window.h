#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "app/run_channel.h"
#include "settings/preferences.h"
#include "sorting/file_date.h"

class QCheckBox;
class QCloseEvent;
class QComboBox;
class QFrame;
class QGridLayout;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace quillow {

class LogView;
class OperationToggle;

// The main window. It owns the form, the settings record and the
// references to the secondary windows; its methods carry every action.
class FileSorterApp final : public QWidget {
    Q_OBJECT
public:
    static constexpr int PROGRESS_STEPS = 1000;

    FileSorterApp();
    ~FileSorterApp() override;

    void set_operation_mode(const QString& mode);
    void update_operation_button_styles();
    void apply_settings_to_ui(const settings::Preferences& preferences);
    void browse_origin();
    void browse_dest();
    void log(const QString& message);
    void start_sorting_thread(bool dry_run = false);

    void load_and_apply_settings();
    // Throws std::system_error when the file cannot be written.
    void save_settings(const settings::Preferences& new_settings);

    // The secondary windows: one of each kind at a time; a request while
    // one is open gives it the focus.
    void open_settings_window();
    void open_file_type_selector();
    void open_about_window();
    void open_history_window();
    // Takes back the run of the journal at path on a worker, with the log
    // and the progress bar; the History window hears what was refused.
    void start_undo_thread(const QString& journal_path);
    void check_for_updates();
    void _restart_app();

    // The folder chooser behind both "Browse..." buttons: returns the chosen
    // folder, or empty text when cancelled. Tests put their own in place;
    // an empty function restores the system's chooser, which answers later.
    using FolderChooser = std::function<QString(QWidget* parent)>;
    static void set_folder_chooser(FolderChooser chooser);

    // The body of a run's worker; the engine's sort_files with the options
    // of the form at the run's start unless a test puts its own in place
    // (an empty function restores the engine).
    using SortRunner = std::function<void(sorting::SortingWindow& window, bool dry_run)>;
    static void set_sort_runner(SortRunner runner);

    // The progress shown, as a fraction from 0 to 1.
    double progress_fraction() const;
    // The Move/Copy toggle's mode text.
    const QString& operation_mode() const;
    // The settings as loaded or last saved.
    const settings::Preferences& preferences() const { return settings; }
    const QString& settings_file() const { return config_file; }

protected:
    void closeEvent(QCloseEvent* event) override;

signals:
    // The run channel has events waiting. Sent from the worker; the queued
    // connection made here hands it to the UI thread, so nothing the worker
    // allocates is read by our own code there.
    void run_events_waiting();

private:
    // One row of a panel: a bold label, an entry and a button at the right.
    struct EntryRow {
        int row = 0;
        int top = 0; // padding above and below the row
        int bottom = 0;
        QString label;
        const char* entry_name = "";
        QString placeholder;
        QString button_text;
        const char* button_name = "";
        QString button_description;
        void (FileSorterApp::*action)() = nullptr;
    };

    void build_form();
    void build_title_row(QGridLayout* root);
    void build_path_panel(QGridLayout* main_grid, QWidget* main_frame);
    void build_options_panel(QGridLayout* main_grid, QWidget* main_frame);
    void build_structure_rows(QGridLayout* options_grid, QWidget* options_frame);
    void build_action_row(QGridLayout* main_grid, QWidget* main_frame);
    QLineEdit* add_entry_row(QGridLayout* grid, const EntryRow& row);
    QLineEdit* add_folder_row(QGridLayout* grid, int row, const QString& label, const char* name,
                              const QString& placeholder, void (FileSorterApp::*browse)());
    void connect_run_mirror();

    sorting::Structure current_structure() const;
    void on_structure_change(sorting::Structure choice);
    void mirror_form();
    void set_progress(double fraction);
    void show_files_done(std::size_t done, std::size_t total);
    void show_progress_text(bool shown);
    void build_run_choices(QGridLayout* options_grid, QWidget* options_frame);
    sorting::DateSource current_date_source() const;
    void set_run_buttons_enabled(bool enabled);
    void append_to_log(const QString& text);
    void schedule_run_flush();
    void flush_run_events();

    QString config_file;
    QPointer<QWidget> file_type_selector_window;
    QPointer<QWidget> settings_window;
    QPointer<QWidget> about_window;
    QPointer<QWidget> history_window;
    settings::Preferences settings;

    QLineEdit* origin_entry = nullptr;
    QLineEdit* dest_entry = nullptr;
    QLineEdit* file_types_entry = nullptr;
    QComboBox* sorting_structure_menu = nullptr;
    QFrame* topic_frame = nullptr;
    QLineEdit* topic_entry = nullptr;
    QFrame* custom_frame = nullptr;
    QLineEdit* custom_entry = nullptr;
    QCheckBox* recursive_sort = nullptr;
    QCheckBox* companions_check = nullptr;
    QComboBox* date_source_menu = nullptr;
    QCheckBox* skip_identical = nullptr;
    LogView* log_area = nullptr;
    QProgressBar* progress_bar = nullptr;
    // The Move/Copy pair, which holds the operation mode's text.
    OperationToggle* operation_mode_var = nullptr;
    QPushButton* dry_run_button = nullptr;
    QPushButton* sort_button = nullptr;
    QPushButton* stop_button = nullptr;

    std::shared_ptr<RunChannel> run_channel;
    // Events taken from the run but not yet shown (a batch has a time limit).
    std::vector<RunEvent> run_backlog;
    std::size_t run_backlog_next = 0;
    QTimer* run_flush_timer = nullptr;
    QElapsedTimer last_run_flush;
};

} // namespace quillow
