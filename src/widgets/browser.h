#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QUrl>

namespace quillow {

// Opens a web address in the default browser; the result is ignored.
// Tests catch the address by putting their own opener in place; an empty
// function restores the desktop's.
using BrowserOpener = std::function<void(const QUrl&)>;
void set_browser_opener(BrowserOpener opener);
void open_in_browser(const QUrl& url);

// Opens the release page named by the version document, when it is a web
// address (http or https); anything else is left alone.
void open_release_page(const std::optional<std::string>& release_url);

} // namespace quillow
