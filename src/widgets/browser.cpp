/*
 * Passes web addresses to the opener put in place or, when that is empty, to the desktop.
 */
#include "widgets/browser.h"

#include <utility>

#include <QDesktopServices>
#include <QString>

namespace quillow {

namespace {

// Empty: the desktop's own.
BrowserOpener opener_in_place;

} // namespace

void set_browser_opener(BrowserOpener opener)
{
    opener_in_place = std::move(opener);
}

void open_in_browser(const QUrl& url)
{
    if (opener_in_place)
        opener_in_place(url);
    else
        QDesktopServices::openUrl(url);
}

void open_release_page(const std::optional<std::string>& release_url)
{
    if (!release_url)
        return;
    // Strict parsing makes a malformed address invalid instead of repairing it. QUrl lower-cases
    // the scheme, so the comparisons need no case handling.
    const QUrl url(QString::fromStdString(*release_url), QUrl::StrictMode);
    if (url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")))
        open_in_browser(url);
}

} // namespace quillow
