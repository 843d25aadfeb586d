#pragma once

#include <QWidget>

namespace quillow {

// The About window: the version, a line about the program, the link to the
// source page, "Check for Updates" and "Close". The check itself belongs to
// whoever opened the window, which hears of the press by the signal.
class AboutWindow final : public QWidget {
    Q_OBJECT
public:
    explicit AboutWindow(QWidget* parent);

signals:
    void check_for_updates_requested();
};

} // namespace quillow
