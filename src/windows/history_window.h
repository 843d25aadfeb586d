#pragma once

#include <utility>
#include <vector>

#include <QString>
#include <QWidget>

#include "journal/journal.h"

class QListWidget;
class QPushButton;

namespace quillow {

// The History window: the runs of both faces, newest first, as
// `quillow-cli runs` lists them; the chosen run's placements (source ->
// target); "Undo", which asks first how many files will return and then
// hands the run to whoever opened the window; and the files the last undo
// refused, with their reasons. It knows nothing of the main window.
class HistoryWindow final : public QWidget {
    Q_OBJECT
public:
    explicit HistoryWindow(QWidget* parent);

    // Reads the journal folder again.
    void reload();
    // While a run or an undo is in progress, "Undo" waits.
    void set_busy(bool busy);
    // An undo has ended: the files it refused (path, reason), then the list
    // read again.
    void show_undo_result(const std::vector<std::pair<QString, QString>>& refused);

signals:
    // Confirmed: take the run of this journal back.
    void undo_requested(const QString& journal_path);

private:
    void show_run(int row);
    void ask_to_undo();

    std::vector<journal::RunSummary> runs;
    QListWidget* runs_list = nullptr;
    QListWidget* placements_list = nullptr;
    QListWidget* refused_list = nullptr;
    QPushButton* undo_button = nullptr;
    bool busy = false;
};

} // namespace quillow
