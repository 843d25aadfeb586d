#pragma once

#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <utility>

#include "settings/settings.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace quillow {

// The main window. It owns the form, the settings record and the
// references to the secondary windows; its methods carry every action.
class FileSorterApp : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* APP_VERSION = "1.0.0";

    FileSorterApp();
    ~FileSorterApp() override;

    void set_operation_mode(const QString& mode);
    void update_operation_button_styles();
    void apply_settings_to_ui(const settings::Record& record);
    void browse_origin();
    void browse_dest();
    void log(const QString& message);
    void start_sorting_thread(bool dry_run = false);

    void load_and_apply_settings();
    // Throws std::system_error when the file cannot be written.
    void save_settings(const settings::Record& new_settings);

    // Secondary windows (src/windows).
    void open_settings_window();
    void open_file_type_selector();
    void update_selected_file_types();
    void open_about_window();
    void check_for_updates();
    void _restart_app();

    // Fields other code reads or changes.
    QString config_file;
    QPointer<QWidget> file_type_selector_window;
    QPointer<QWidget> settings_window;
    QPointer<QWidget> about_window;
    // Catalogue order; each box is its type's on/off state while the picker is open.
    QList<std::pair<QString, QPointer<QCheckBox>>> checkbox_vars;
    QString operation_mode_var;
    settings::Record settings;

    QLineEdit* origin_entry = nullptr;
    QLineEdit* dest_entry = nullptr;
    QLineEdit* file_types_entry = nullptr;
    QComboBox* sorting_structure_menu = nullptr;
    QFrame* topic_frame = nullptr;
    QLineEdit* topic_entry = nullptr;
    QFrame* custom_frame = nullptr;
    QLineEdit* custom_entry = nullptr;
    QCheckBox* recursive_sort = nullptr;
    QPlainTextEdit* log_area = nullptr;
    QProgressBar* progress_bar = nullptr;
    QPushButton* move_button = nullptr;
    QPushButton* copy_button = nullptr;
    QPushButton* dry_run_button = nullptr;
    QPushButton* sort_button = nullptr;
};

} // namespace quillow
