#pragma once

#include <functional>

#include <QUrl>

namespace quillow {

namespace update {
struct Endpoint;
} // namespace update

// Build-time settings (CMake QUILLOW_GITHUB_VERSION_URL and QUILLOW_REPO_LINK).
extern const char* const GITHUB_VERSION_URL;
extern const char* const repo_link;

// Where check_for_updates asks and whom it trusts: GITHUB_VERSION_URL and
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

} // namespace quillow
