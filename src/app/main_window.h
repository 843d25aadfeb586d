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

class QCheckBox;
class QCloseEvent;
class QComboBox;
class QFrame;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace quillow {

class LogView;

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
    void check_for_updates();
    void _restart_app();

    // The folder chooser behind both "Browse..." buttons: returns the chosen
    // folder, or empty text when cancelled. Tests put their own in place;
    // an empty function restores the system dialog.
    using FolderChooser = std::function<QString(QWidget* parent)>;
    static void set_folder_chooser(FolderChooser chooser);

    // The body of a run's worker; the engine's sort_files unless a test
    // puts its own in place (an empty function restores the engine).
    using SortRunner = std::function<void(sorting::SortingWindow& window, bool dry_run)>;
    static void set_sort_runner(SortRunner runner);

    // The progress shown, as a fraction from 0 to 1.
    double progress_fraction() const;
    // The Move/Copy toggle's mode text.
    const QString& operation_mode() const { return operation_mode_var; }
    // The settings as loaded or last saved.
    const settings::Preferences& preferences() const { return settings; }
    const QString& settings_file() const { return config_file; }

private:
    void build_form();
    sorting::Structure current_structure() const;
    void on_structure_change(sorting::Structure choice);
    void mirror_form();
    void set_progress(double fraction);
    void append_to_log(const QString& text);
    void schedule_run_flush();
    void flush_run_events();

    QString config_file;
    QPointer<QWidget> file_type_selector_window;
    QPointer<QWidget> settings_window;
    QPointer<QWidget> about_window;
    QString operation_mode_var;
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
    LogView* log_area = nullptr;
    QProgressBar* progress_bar = nullptr;
    QPushButton* move_button = nullptr;
    QPushButton* copy_button = nullptr;
    QPushButton* dry_run_button = nullptr;
    QPushButton* sort_button = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::shared_ptr<RunChannel> run_channel_;
    // Events taken from the run but not yet shown (a batch has a time limit).
    std::vector<RunEvent> run_backlog_;
    std::size_t run_backlog_next_ = 0;
    QTimer* run_flush_timer_ = nullptr;
    QElapsedTimer last_run_flush_;
};

} // namespace quillow
