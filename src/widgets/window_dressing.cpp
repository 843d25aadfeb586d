#include "widgets/window_dressing.h"

#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>

#include "widgets/appearance.h"
#include "widgets/fonts.h"

#ifdef Q_OS_WIN
#include "platform/dark_title_bar_win.h"
#endif

namespace quillow {

namespace {

constexpr int LOGO_WIDTH = 122;
constexpr int LOGO_HEIGHT = 32;

void print_line(const char* prefix, const char* description)
{
    // Flushed at once: these are the only lines the program prints, and they
    // must not sit in a buffer when the program is killed or crashes later.
    std::cout << prefix << description << std::endl;
}

std::runtime_error unreadable(const QString& path, const QString& reason)
{
    return std::runtime_error(
        QStringLiteral("cannot read %1: %2").arg(QDir::toNativeSeparators(path), reason).toStdString());
}

QImage read_picture(const QString& path)
{
    QImageReader reader(path);
    QImage image = reader.read();
    if (image.isNull())
        throw unreadable(path, reader.errorString());
    return image;
}

// QIcon takes any file without complaint and shows nothing when it cannot
// decode it; reading the entries ourselves tells a refused file apart.
QIcon read_icon(const QString& path)
{
    QImageReader reader(path);
    QIcon icon;
    do {
        const QImage image = reader.read();
        if (image.isNull())
            break;
        icon.addPixmap(QPixmap::fromImage(image));
    } while (reader.jumpToNextImage());
    if (icon.isNull())
        throw unreadable(path, reader.errorString());
    return icon;
}

// Shows the light or the dark picture after the appearance in effect, at
// 122 x 32 logical pixels, rendered for the screen's pixel ratio.
class LogoLabel final : public QLabel {
public:
    LogoLabel(QImage light, QImage dark, QWidget* parent)
        : QLabel(parent), light_(std::move(light)), dark_(std::move(dark))
    {
        setFixedSize(LOGO_WIDTH, LOGO_HEIGHT);
        show_current();
        connect(&Appearance::instance(), &Appearance::appearance_changed, this, &LogoLabel::show_current);
    }

protected:
    bool event(QEvent* event) override
    {
        const bool handled = QLabel::event(event);
        switch (event->type()) {
        case QEvent::ScreenChangeInternal:
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
        case QEvent::DevicePixelRatioChange:
#endif
        case QEvent::Show:
            if (!qFuzzyCompare(shown_ratio_, devicePixelRatioF()))
                show_current();
            break;
        default: break;
        }
        return handled;
    }

private:
    void show_current()
    {
        const bool dark = Appearance::instance().effective_mode() == QLatin1String("Dark");
        shown_ratio_ = devicePixelRatioF();
        const QSize device_size(qRound(LOGO_WIDTH * shown_ratio_), qRound(LOGO_HEIGHT * shown_ratio_));
        QPixmap pixmap = QPixmap::fromImage(
            (dark ? dark_ : light_).scaled(device_size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        pixmap.setDevicePixelRatio(shown_ratio_);
        setPixmap(pixmap);
    }

    QImage light_;
    QImage dark_;
    qreal shown_ratio_ = 0;
};

} // namespace

// Quillow ships three ways, and each keeps its resources (quillow.ico and
// images/) in one folder found from the executable's own folder:
//   - the build tree: the build copies resources/ beside the built
//     executable, so <build>/quillow finds <build>/resources;
//   - a Windows folder: quillow.exe with a resources folder beside it;
//   - an install under a prefix (cmake --install, the .deb): <prefix>/bin/quillow
//     with <prefix>/share/quillow, wherever the prefix is.
// A program run from none of these (no such folder exists) takes its
// resources from the current working directory, as it is at each call.
QString package_resource_dir(const QString& application_dir)
{
    if (application_dir.isEmpty())
        return {};
    const QDir app_dir(application_dir);
    for (const QString& candidate : {QStringLiteral("resources"), QStringLiteral("../share/quillow")}) {
        const QString dir = QDir::cleanPath(app_dir.absoluteFilePath(candidate));
        if (QFileInfo(dir).isDir())
            return dir;
    }
    return {};
}

QString resource_path(const QString& relative_path)
{
    QString base;
    if (QCoreApplication::instance() != nullptr)
        base = package_resource_dir(QCoreApplication::applicationDirPath());
    if (base.isEmpty())
        base = QDir::currentPath();
    return QDir(base).filePath(relative_path);
}

void set_window_icon(QWidget* window)
{
    try {
        const QString icon_path = resource_path(QStringLiteral("quillow.ico"));
        if (!QFileInfo::exists(icon_path))
            return;
        window->setWindowIcon(read_icon(icon_path));
    } catch (const std::exception& e) {
        print_line("Error setting icon: ", e.what());
    }
}

QLabel* make_logo_label(QWidget* parent)
{
    try {
        QImage light = read_picture(resource_path(QStringLiteral("images/quillow_logo_lightmode.png")));
        QImage dark = read_picture(resource_path(QStringLiteral("images/quillow_logo_darkmode.png")));
        auto* label = new LogoLabel(std::move(light), std::move(dark), parent);
        label->setObjectName(QStringLiteral("logo_label"));
        // The picture shows the program's name; screen readers say it.
        label->setAccessibleName(QStringLiteral("Quillow"));
        return label;
    } catch (const std::exception& e) {
        print_line("Error loading logo: ", e.what());
    }
    auto* label = new QLabel(QStringLiteral("Quillow"), parent);
    label->setObjectName(QStringLiteral("logo_label"));
    label->setFont(font_of_size(label->font(), 20, true));
    return label;
}

void apply_dark_title_bar(QWidget* window)
{
#ifdef Q_OS_WIN
    try {
        // winId() makes the native window if it does not exist yet.
        darken_title_bar(reinterpret_cast<void*>(window->winId()));
    } catch (...) {
    }
#else
    Q_UNUSED(window);
#endif
}

} // namespace quillow
