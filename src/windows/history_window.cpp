/*
 * Shows the recorded runs, the files of the selected one and the files an undo left where they
 * were, and lets the user ask for an undo. Row i of the runs list stands for runs[i], so the two
 * are rebuilt together in reload() and the current row serves as an index elsewhere. Selecting a
 * row leads to show_run(), which reads that run's journal afresh and decides whether Undo is
 * enabled. The window undoes nothing itself: it emits undo_requested with the journal's path after
 * the user agrees, and show_undo_result() brings the outcome back.
 */
#include "windows/history_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "widgets/dialogs.h"
#include "widgets/fonts.h"
#include "windows/secondary_window.h"

namespace quillow {

namespace {

QString text_of(const std::string& utf8)
{
    return QString::fromStdString(utf8);
}

// Builds the one-line summary of a run. Any face other than window or watch reads as "command
// line", and an empty state adds nothing, not even its spacing.
QString run_line(const journal::RunSummary& run)
{
    QString line = text_of(run.started) + QStringLiteral("  ") +
                   (run.face == journal::FACE_WINDOW  ? QStringLiteral("window")
                    : run.face == journal::FACE_WATCH ? QStringLiteral("watch")
                                                      : QStringLiteral("command line")) +
                   QStringLiteral("  ") + text_of(run.operation) + QStringLiteral("  ") +
                   text_of(run.origin) + QStringLiteral(" \u2192 ") + text_of(run.destination) +
                   QStringLiteral("  ") + QString::number(run.placed) + QStringLiteral(" files");
    if (!run.state.empty())
        line += QStringLiteral("  ") + text_of(run.state);
    if (!run.ended)
        line += QStringLiteral("  (cut short)");
    return line;
}

QLabel* heading(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(font_of_size(QFont(), 13, true));
    return label;
}

} // namespace

// The lists and the Undo button must exist before reload(), which fills or switches them. The
// stretch factors 2, 3 and 1 give the files list the largest share of the spare height.
HistoryWindow::HistoryWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
    make_secondary_window(this, QStringLiteral("history_window"), QStringLiteral("History"), {760, 560});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(15, 15, 15, 15);

    layout->addWidget(heading(QStringLiteral("Runs"), this));
    runs_list = new QListWidget(this);
    runs_list->setObjectName(QStringLiteral("runs_list"));
    runs_list->setAccessibleName(QStringLiteral("Runs"));
    layout->addWidget(runs_list, 2);

    layout->addWidget(heading(QStringLiteral("Files of the chosen run"), this));
    placements_list = new QListWidget(this);
    placements_list->setObjectName(QStringLiteral("placements_list"));
    placements_list->setAccessibleName(QStringLiteral("Files of the chosen run"));
    layout->addWidget(placements_list, 3);

    layout->addWidget(heading(QStringLiteral("Not taken back"), this));
    refused_list = new QListWidget(this);
    refused_list->setObjectName(QStringLiteral("refused_list"));
    refused_list->setAccessibleName(QStringLiteral("Not taken back"));
    layout->addWidget(refused_list, 1);

    auto* buttons = new QHBoxLayout;
    undo_button = new QPushButton(QStringLiteral("Undo"), this);
    undo_button->setObjectName(QStringLiteral("undo_button"));
    undo_button->setEnabled(false);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("history_close_button"));
    buttons->addStretch(1);
    buttons->addWidget(undo_button);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    connect(runs_list, &QListWidget::currentRowChanged, this, &HistoryWindow::show_run);
    connect(undo_button, &QPushButton::clicked, this, &HistoryWindow::ask_to_undo);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    reload();
}

// Reads the runs again and keeps the user's selection by id, since row numbers may shift: if the
// run at row 0 gets a newer one listed ahead of it, it is found again at row 1. When its id is
// gone, the first row is chosen, or none if there are no runs.
void HistoryWindow::reload()
{
    const int chosen = runs_list->currentRow();
    const std::string chosen_id = chosen >= 0 && chosen < static_cast<int>(runs.size())
                                      ? runs[static_cast<std::size_t>(chosen)].id
                                      : std::string();
    runs = journal::list_runs();
    // Clearing the list changes the current row; with signals on, show_run() would run with old
    // row numbers against the new runs.
    runs_list->blockSignals(true);
    runs_list->clear();
    int again = -1;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        runs_list->addItem(run_line(runs[i]));
        if (runs[i].id == chosen_id)
            again = static_cast<int>(i);
    }
    runs_list->blockSignals(false);
    runs_list->setCurrentRow(again >= 0 ? again : (runs.empty() ? -1 : 0));
    // Called directly as well, because setCurrentRow() emits nothing when the row stays the same,
    // as with an empty list staying at -1.
    show_run(runs_list->currentRow());
}

// Goes through show_run() so that the button's rule stays in one place; this also reads the
// selected journal again.
void HistoryWindow::set_busy(bool now_busy)
{
    busy = now_busy;
    show_run(runs_list->currentRow());
}

void HistoryWindow::show_run(int row)
{
    placements_list->clear();
    const bool chosen = row >= 0 && row < static_cast<int>(runs.size());
    // `chosen` comes first so that a row of -1, Qt's value for no selection, never indexes runs.
    undo_button->setEnabled(chosen && !busy && runs[static_cast<std::size_t>(row)].placed > 0 &&
                            runs[static_cast<std::size_t>(row)].state != "undone" &&
                            runs[static_cast<std::size_t>(row)].proven);
    if (!chosen)
        return;
    try {
        const journal::JournalContents contents =
            journal::read_journal(runs[static_cast<std::size_t>(row)].path, nullptr);
        // Lines are gathered before any is shown, so a journal that fails halfway leaves just the
        // error text in the list.
        QStringList lines;
        for (const journal::JournalLine& line : contents.records) {
            const std::string event = line.value.value(std::string(journal::key::event), "");
            if (event != journal::event::file)
                continue;
            const auto source = journal::path_field(line.value, journal::key::source);
            const auto target = journal::path_field(line.value, journal::key::target);
            // A record lacking either path still gets its line, with that side empty.
            lines << QString::fromStdString(sorting::to_display(source.value_or(sorting::NativeString()))) +
                         QStringLiteral(" \u2192 ") +
                         QString::fromStdString(
                             sorting::to_display(target.value_or(sorting::NativeString())));
        }
        placements_list->addItems(lines);
    } catch (const std::exception& e) {
        placements_list->addItem(QString::fromStdString(e.what()));
    }
}

void HistoryWindow::ask_to_undo()
{
    const int row = runs_list->currentRow();
    if (row < 0 || row >= static_cast<int>(runs.size()) || busy)
        return;
    const journal::RunSummary& run = runs[static_cast<std::size_t>(row)];
    const QString path = QString::fromStdString(sorting::to_utf8(run.path));
    const QString message =
        run.placed == 1 ? QStringLiteral("1 file will return to where this run found it. Undo the run?")
                        : QStringLiteral("%1 files will return to where this run found them. Undo the run?")
                              .arg(run.placed);
    // The lambda holds its own copy of the path: a reload() while the question is open replaces
    // runs, which would leave the reference `run` dangling.
    new CustomQuestionBox(this, QStringLiteral("Undo"), message, [this, path] { emit undo_requested(path); });
}

void HistoryWindow::show_undo_result(const std::vector<std::pair<QString, QString>>& refused)
{
    refused_list->clear();
    for (const auto& [path, reason] : refused)
        refused_list->addItem(path + QStringLiteral(": ") + reason);
    // Cleared before reload(), whose show_run() would otherwise keep Undo disabled.
    busy = false;
    reload();
}

} // namespace quillow
