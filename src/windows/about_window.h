#pragma once

#include <functional>

#include <QUrl>

#include "update/update_check.h"

namespace quillow {

// Build-time settings (CMake QUILLOW_GITHUB_VERSION_URL and QUILLOW_REPO_LINK).
extern const char* const GITHUB_VERSION_URL;
extern const char* const repo_link;

// Where check_for_updates asks and whom it trusts: GITHUB_VERSION_URL and
// the system's certificate authorities, unless a test points it elsewhere.
update::Endpoint& update_endpoint();

// Opens a web address in the default browser; the result is ignored.
// Tests catch the address by setting their own opener (empty: the desktop's).
using BrowserOpener = std::function<void(const QUrl&)>;
void set_browser_opener(BrowserOpener opener);
void open_in_browser(const QUrl& url);

} // namespace quillow
