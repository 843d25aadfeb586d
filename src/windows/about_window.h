#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QUrl>
#include <QWidget>

namespace quillow {

namespace update {
struct Endpoint;
} // namespace update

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

// Where an update check asks and whom it trusts: GITHUB_VERSION_URL and
// the system's certificate authorities, unless a test points it elsewhere.
update::Endpoint& update_endpoint();

// Whether an update check was given up (abandoned with its main window, or
// failed) while its host name lookup may still be running. The process
// should then end without Qt's teardown, which would wait for that lookup.
bool update_check_left_running();

// Opens a web address in the default browser; the result is ignored.
// Tests catch the address by setting their own opener (empty: the desktop's).
using BrowserOpener = std::function<void(const QUrl&)>;
void set_browser_opener(BrowserOpener opener);
void open_in_browser(const QUrl& url);

// Opens the release page named by the version document, when it is a web
// address.
void open_release_page(const std::optional<std::string>& release_url);

} // namespace quillow
