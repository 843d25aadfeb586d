/*
 * Checks how the program finds its resource files and dresses a window with an icon and a logo, or
 * prints one line on standard output when a file cannot be used. With no package beside the test
 * program, resources are looked up in the current directory. The tests of those files therefore
 * make a ScratchFolder the working folder and fill it, start a StdoutCapture, make the call, and
 * read the output before they check it. Both helpers undo their change to the process when they go
 * out of scope, even if a failed check returns early.
 */
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

#include <QAccessible>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include "app/main_window.h"
#include "support/find_widget.h"
#include "widgets/appearance.h"
#include "widgets/log_view.h"
#include "widgets/window_dressing.h"

namespace {

// Collects what the process writes to its standard output (file descriptor
// 1, so printf, std::cout and anything else alike) while it lives.
class StdoutCapture {
public:
    StdoutCapture()
    {
        // Both buffers are emptied first so that text printed earlier goes to the real output and
        // not into the file.
        std::cout.flush();
        std::fflush(stdout);
        saved_ = ::dup(1);
        file_ = std::tmpfile();
        ::dup2(::fileno(file_), 1);
    }
    ~StdoutCapture() { restore(); }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Ends the capture and gives all that was collected. Later output goes to the real standard
    // output again, so a failure message that follows is not swallowed; a second call gives the
    // same text.
    QString text()
    {
        restore();
        // Descriptor 1 shares its file position with file_, which therefore stands at the end of
        // what was written.
        std::rewind(file_);
        QByteArray bytes;
        char buffer[4096];
        std::size_t n = 0;
        // Reads up to 4096 bytes a pass, so 5000 bytes take two. Decoding waits until all are
        // joined, since a UTF-8 character may be split between two passes.
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0)
            bytes.append(buffer, static_cast<qsizetype>(n));
        return QString::fromUtf8(bytes);
    }

private:
    void restore()
    {
        // Already put back: the destructor comes here again after text has been called.
        if (saved_ < 0)
            return;
        // Text still buffered belongs to the capture and has to be flushed while descriptor 1 is
        // the file; after the switch it would go to the real output and be missing from the
        // result.
        std::cout.flush();
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
        saved_ = -1;
    }

    // Duplicate of the real standard output while capturing, -1 once it has been put back.
    int saved_ = -1;
    std::FILE* file_ = nullptr;
};

// Works in a fresh folder as the current directory, and goes back after.
class ScratchFolder {
public:
    ScratchFolder() : previous_(QDir::currentPath()) { QDir::setCurrent(dir_.path()); }
    // Leaves the folder before dir_ is destroyed and removes it, because some systems refuse to
    // delete a current directory.
    ~ScratchFolder() { QDir::setCurrent(previous_); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    QString path(const QString& relative) const { return dir_.filePath(relative); }

    void write(const QString& relative, const QByteArray& bytes) const
    {
        // Makes the parent folders too, such as images for the logos. For a file straight in the
        // scratch folder they exist already, and mkpath then just succeeds.
        QDir(dir_.path()).mkpath(QFileInfo(path(relative)).path());
        QFile file(path(relative));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Fills the picture with one colour, so any pixel of a logo drawn from it tells which file was
    // used.
    void write_picture(const QString& relative, QColor colour, QSize size = QSize(300, 100)) const
    {
        QDir(dir_.path()).mkpath(QFileInfo(path(relative)).path());
        QImage image(size, QImage::Format_ARGB32);
        image.fill(colour);
        QVERIFY(image.save(path(relative), "PNG"));
    }

private:
    QTemporaryDir dir_;
    QString previous_;
};

const QString LIGHT = QStringLiteral("images/quillow_logo_lightmode.png");
const QString DARK = QStringLiteral("images/quillow_logo_darkmode.png");
const QString RESOURCES = QStringLiteral(QUILLOW_SOURCE_DIR "/resources");

// Takes the middle of the pixmap in device pixels: a logo of 122 x 32 at ratio 1 is read at (61,
// 16).
QColor centre_colour(const QLabel* label)
{
    const QImage image = label->pixmap().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

} // namespace

class TestWindowDressing : public QObject {
    Q_OBJECT
private slots:
    // Runs after each test and each data row, failed ones too, so that no mode leaks into the next
    // through the shared Appearance.
    void cleanup() { quillow::Appearance::instance().set_appearance_mode(QStringLiteral("System")); }

    void resource_path_outside_a_package_follows_the_working_directory()
    {
        // The test runs from the build tree's tests folder: no package there.
        QVERIFY(quillow::package_resource_dir(QCoreApplication::applicationDirPath()).isEmpty());
        // Two folders show that the path is worked out anew on every call and not kept from the
        // first. Neither holds the file asked for, so a path is given even for one that does not
        // exist.
        QTemporaryDir first;
        QTemporaryDir second;
        const QString previous = QDir::currentPath();
        QDir::setCurrent(first.path());
        // The expected path is built from currentPath and not from first.path(), as the system may
        // report the same folder under another name when links are involved.
        QCOMPARE(quillow::resource_path(LIGHT), QDir::currentPath() + QStringLiteral("/") + LIGHT);
        QDir::setCurrent(second.path());
        QCOMPARE(quillow::resource_path(QStringLiteral("quillow.ico")),
                 QDir::currentPath() + QStringLiteral("/quillow.ico"));
        QDir::setCurrent(previous);
        QVERIFY(QDir::isAbsolutePath(quillow::resource_path(QStringLiteral("x"))));
    }

    // Each row lists the folders to create below a temporary root, the folder the program is said
    // to run from, and the resource folder to be found; an empty one means no package.
    void package_resource_dir_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QString>("application_dir");
        QTest::addColumn<QString>("expected");
        QTest::newRow("build tree or Windows folder") << QStringList{QStringLiteral("app/resources")} << "app"
                                                      << "app/resources";
        QTest::newRow("installed under a prefix")
            << QStringList{QStringLiteral("prefix/bin"), QStringLiteral("prefix/share/quillow/images")}
            << "prefix/bin"
            << "prefix/share/quillow";
        QTest::newRow("folder beside the executable comes first")
            << QStringList{QStringLiteral("prefix/bin/resources"), QStringLiteral("prefix/share/quillow")}
            << "prefix/bin"
            << "prefix/bin/resources";
        QTest::newRow("another program's share folder")
            << QStringList{QStringLiteral("prefix/bin"), QStringLiteral("prefix/share/other")} << "prefix/bin"
            << "";
        QTest::newRow("no package") << QStringList{QStringLiteral("plain")} << "plain"
                                    << "";
    }

    void package_resource_dir()
    {
        QFETCH(QStringList, folders);
        QFETCH(QString, application_dir);
        QFETCH(QString, expected);
        QTemporaryDir root;
        for (const QString& folder : folders)
            QVERIFY(QDir(root.path()).mkpath(folder));
        const QString found = quillow::package_resource_dir(root.filePath(application_dir));
        // No package is compared as an empty string; joined to the root it would become a real
        // path.
        QCOMPARE(found, expected.isEmpty() ? QString() : root.filePath(expected));
    }

    // The entry exists but is a file, so a check for existence alone would wrongly take it for a
    // package.
    void package_resource_dir_ignores_a_file_named_like_the_folder()
    {
        ScratchFolder folder;
        folder.write(QStringLiteral("app/resources"), "not a folder");
        QVERIFY(quillow::package_resource_dir(folder.path(QStringLiteral("app"))).isEmpty());
    }

    void window_icon_data()
    {
        QTest::addColumn<QString>("icon_file"); // "" none, "ours", "garbage", "folder"
        // A missing file is no error: no icon and no line. A file or folder that cannot be read as
        // an icon leaves the icon unset and prints a line, so the two columns are never both true.
        QTest::addColumn<bool>("icon_set");
        QTest::addColumn<bool>("line_printed");
        QTest::newRow("no icon file") << "" << false << false;
        QTest::newRow("the program's icon") << "ours" << true << false;
        QTest::newRow("a file the toolkit refuses") << "garbage" << false << true;
        QTest::newRow("an empty file") << "empty" << false << true;
        QTest::newRow("a folder in its place") << "folder" << false << true;
    }

    void window_icon()
    {
        QFETCH(QString, icon_file);
        QFETCH(bool, icon_set);
        QFETCH(bool, line_printed);
        ScratchFolder folder;
        if (icon_file == QLatin1String("ours"))
            QVERIFY(QFile::copy(RESOURCES + QStringLiteral("/quillow.ico"),
                                folder.path(QStringLiteral("quillow.ico"))));
        else if (icon_file == QLatin1String("garbage"))
            folder.write(QStringLiteral("quillow.ico"),
                         QByteArray("this is no icon, only text\n").repeated(40));
        else if (icon_file == QLatin1String("empty"))
            folder.write(QStringLiteral("quillow.ico"), QByteArray());
        else if (icon_file == QLatin1String("folder"))
            QVERIFY(QDir(folder.path(QString())).mkdir(QStringLiteral("quillow.ico")));

        QWidget window;
        StdoutCapture capture;
        quillow::set_window_icon(&window);
        const QString out = capture.text();

        QCOMPARE(!window.windowIcon().isNull(), icon_set);
        if (line_printed) {
            const QString prefix =
                QStringLiteral("Error setting icon: cannot read ") +
                QDir::toNativeSeparators(quillow::resource_path(QStringLiteral("quillow.ico"))) +
                QStringLiteral(": ");
            QVERIFY2(out.startsWith(prefix), qPrintable(out));
            QVERIFY2(out.endsWith(QLatin1Char('\n')) && out.count(QLatin1Char('\n')) == 1, qPrintable(out));
            // A bare prefix with its newline is prefix.size() + 1 long, so anything longer has a
            // reason in between.
            QVERIFY(out.size() > prefix.size() + 1); // the toolkit's reason follows
        } else {
            QCOMPARE(out, QString());
        }
    }

    void program_icon_holds_every_size()
    {
        ScratchFolder folder;
        QVERIFY(QFile::copy(RESOURCES + QStringLiteral("/quillow.ico"),
                            folder.path(QStringLiteral("quillow.ico"))));
        QWidget window;
        quillow::set_window_icon(&window);
        const QList<QSize> sizes = window.windowIcon().availableSizes();
        for (int side : {16, 24, 32, 48, 64, 128, 256})
            QVERIFY2(sizes.contains(QSize(side, side)), qPrintable(QString::number(side)));
    }

    void logo_or_fallback_data()
    {
        QTest::addColumn<QString>("light"); // "picture", "missing" or "garbage"
        QTest::addColumn<QString>("dark");
        QTest::addColumn<QString>("named_in_line"); // empty: the logo shows
        QTest::newRow("both pictures") << "picture"
                                       << "picture"
                                       << "";
        // With both missing only the light picture is named, since the check allows a single line
        // for each label.
        QTest::newRow("neither picture") << "missing"
                                         << "missing" << LIGHT;
        QTest::newRow("only the dark one missing") << "picture"
                                                   << "missing" << DARK;
        QTest::newRow("only the light one missing") << "missing"
                                                    << "picture" << LIGHT;
        QTest::newRow("dark one unreadable") << "picture"
                                             << "garbage" << DARK;
        QTest::newRow("light one unreadable") << "garbage"
                                              << "picture" << LIGHT;
    }

    void logo_or_fallback()
    {
        QFETCH(QString, light);
        QFETCH(QString, dark);
        QFETCH(QString, named_in_line);
        ScratchFolder folder;
        for (const auto& [relative, kind] : {std::pair{LIGHT, light}, std::pair{DARK, dark}}) {
            if (kind == QLatin1String("picture"))
                folder.write_picture(relative, Qt::red);
            else if (kind == QLatin1String("garbage"))
                folder.write(relative, "\x89PNG\r\n\x1a\n but the rest is not");
        }

        // One missing picture gives the text under either appearance.
        for (const QString& mode : {QStringLiteral("Light"), QStringLiteral("Dark")}) {
            // The mode is set before the label is made. Each pass has its own frame and capture,
            // so the error line is expected again under the second mode.
            quillow::Appearance::instance().set_appearance_mode(mode);
            QWidget title_frame;
            StdoutCapture capture;
            QLabel* label = quillow::make_logo_label(&title_frame);
            const QString out = capture.text();

            QVERIFY(label != nullptr);
            QCOMPARE(label->parentWidget(), &title_frame);
            QCOMPARE(label->objectName(), QStringLiteral("logo_label"));
            if (named_in_line.isEmpty()) {
                QCOMPARE(out, QString());
                QVERIFY(!label->pixmap().isNull());
                QCOMPARE(label->text(), QString());
                // The picture has a name for screen readers.
                QAccessibleInterface* logo = QAccessible::queryAccessibleInterface(label);
                QVERIFY(logo != nullptr);
                QCOMPARE(logo->text(QAccessible::Name), QStringLiteral("Quillow"));
                continue;
            }
            const QString prefix = QStringLiteral("Error loading logo: cannot read ") +
                                   QDir::toNativeSeparators(quillow::resource_path(named_in_line)) +
                                   QStringLiteral(": ");
            QVERIFY2(out.startsWith(prefix), qPrintable(out));
            QVERIFY2(out.endsWith(QLatin1Char('\n')) && out.count(QLatin1Char('\n')) == 1, qPrintable(out));
            QCOMPARE(label->text(), QStringLiteral("Quillow"));
            QVERIFY(label->pixmap().isNull());
            QVERIFY(label->font().bold());
            QCOMPARE(label->font().pixelSize(), 20);
        }
    }

    // One label is kept throughout, so it has to change its own picture. Red stands for light and
    // blue for dark; each mode comes round twice to show that the label keeps following after the
    // first switch.
    void logo_follows_every_appearance_change()
    {
        ScratchFolder folder;
        folder.write_picture(LIGHT, Qt::red);
        folder.write_picture(DARK, Qt::blue);
        auto& appearance = quillow::Appearance::instance();
        appearance.set_appearance_mode(QStringLiteral("Dark"));
        QWidget title_frame;
        QLabel* label = quillow::make_logo_label(&title_frame);
        QCOMPARE(centre_colour(label), QColor(Qt::blue));
        appearance.set_appearance_mode(QStringLiteral("Light"));
        QCOMPARE(centre_colour(label), QColor(Qt::red));
        appearance.set_appearance_mode(QStringLiteral("Dark"));
        QCOMPARE(centre_colour(label), QColor(Qt::blue));
        appearance.set_appearance_mode(QStringLiteral("Light"));
        QCOMPARE(centre_colour(label), QColor(Qt::red));
    }

    void logo_is_drawn_for_the_screen_data()
    {
        QTest::addColumn<QSize>("picture_size");
        // 244 x 64 is twice the shown size and 61 x 16 half of it; the square has other
        // proportions and must still come out as 122 x 32.
        QTest::newRow("the program's own size") << QSize(244, 64);
        QTest::newRow("a smaller picture") << QSize(61, 16);
        QTest::newRow("another shape") << QSize(500, 500);
    }

    // Shown at 122 x 32 whatever the picture's size, with as many device
    // pixels as the screen has (run at a scale factor of 2 as well).
    void logo_is_drawn_for_the_screen()
    {
        QFETCH(QSize, picture_size);
        ScratchFolder folder;
        folder.write_picture(LIGHT, Qt::red, picture_size);
        folder.write_picture(DARK, Qt::blue, picture_size);
        QWidget title_frame;
        QLabel* label = quillow::make_logo_label(&title_frame);
        title_frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&title_frame));
        QCOMPARE(label->size(), QSize(122, 32));
        const qreal ratio = label->devicePixelRatioF();
        // When the run asks for a scale factor, makes sure the label got it, or the checks below
        // would pass at ratio 1 and prove nothing for 2.
        if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))
            QCOMPARE(ratio, qEnvironmentVariable("QT_SCALE_FACTOR").toDouble());
        QCOMPARE(label->pixmap().deviceIndependentSize(), QSizeF(122, 32));
        // The pixmap holds whole device pixels: at ratio 2 it is 244 x 64, and at 1.25 the width
        // of 152.5 rounds to 153 and the height is 40.
        QCOMPARE(label->pixmap().size(), QSize(qRound(122 * ratio), qRound(32 * ratio)));
    }

    void the_programs_logos_load()
    {
        ScratchFolder folder;
        // QFile::copy does not create folders, so images has to exist first.
        QVERIFY(QDir(folder.path(QString())).mkdir(QStringLiteral("images")));
        for (const QString& picture : {LIGHT, DARK}) {
            QVERIFY(QFile::copy(RESOURCES + QStringLiteral("/") + picture, folder.path(picture)));
            QCOMPARE(QImage(folder.path(picture)).size(), QSize(244, 64));
        }
        QWidget title_frame;
        StdoutCapture capture;
        QLabel* label = quillow::make_logo_label(&title_frame);
        QCOMPARE(capture.text(), QString());
        QVERIFY(!label->pixmap().isNull());
    }

    void main_window_start_up_data()
    {
        QTest::addColumn<QString>("folder"); // what the working folder holds
        // The starts of the expected lines in the order they are printed, the icon's before the
        // logo's. A missing icon is silent, so the empty folder gives only the logo line.
        QTest::addColumn<QStringList>("line_starts");
        QTest::newRow("no resources")
            << "empty" << QStringList{QStringLiteral("Error loading logo: cannot read ")};
        QTest::newRow("an icon the toolkit refuses, no logo")
            << "bad icon"
            << QStringList{QStringLiteral("Error setting icon: cannot read "),
                           QStringLiteral("Error loading logo: cannot read ")};
        QTest::newRow("every resource") << "all" << QStringList{};
    }

    // Run from a plain folder (no package), the window opens complete
    // whatever its icon and logo files hold, and says only what failed.
    void main_window_start_up()
    {
        QFETCH(QString, folder);
        QFETCH(QStringList, line_starts);
        ScratchFolder work;
        if (folder == QLatin1String("bad icon"))
            work.write(QStringLiteral("quillow.ico"), QByteArray("no icon here\n").repeated(20));
        if (folder == QLatin1String("all")) {
            QVERIFY(QDir(work.path(QString())).mkdir(QStringLiteral("images")));
            for (const QString& file : {QStringLiteral("quillow.ico"), LIGHT, DARK})
                QVERIFY(QFile::copy(RESOURCES + QStringLiteral("/") + file, work.path(file)));
        }

        // Spans just the construction of the main window, which is when icon and logo are loaded.
        StdoutCapture capture;
        quillow::FileSorterApp app;
        // The piece after the last newline is empty and is dropped, so no output gives an empty
        // list.
        const QStringList lines = capture.text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);

        QCOMPARE(lines.size(), line_starts.size());
        for (qsizetype i = 0; i < lines.size(); ++i)
            QVERIFY2(lines[i].startsWith(line_starts[i]), qPrintable(lines[i]));
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        QVERIFY(quillow::test::widget<QPushButton>(&app, "sort_button") != nullptr &&
                quillow::test::widget<QPushButton>(&app, "dry_run_button") != nullptr &&
                quillow::test::widget<quillow::LogView>(&app, "log_area") != nullptr);
        QVERIFY(quillow::test::widget<QPushButton>(&app, "sort_button")->isVisible());
        // The icon is set only when the folder holds the real file; an absent and a refused one
        // both leave it null.
        QCOMPARE(!app.windowIcon().isNull(), folder == QLatin1String("all"));

        auto* logo = app.findChild<QLabel*>(QStringLiteral("logo_label"));
        QVERIFY(logo != nullptr);
        QVERIFY(logo->isVisible());
        QVERIFY(logo->x() < logo->parentWidget()->width() / 4); // the left end of the title row
        if (folder == QLatin1String("all")) {
            QVERIFY(!logo->pixmap().isNull());
        } else {
            QCOMPARE(logo->text(), QStringLiteral("Quillow"));
            QVERIFY(logo->font().bold());
            QCOMPARE(logo->font().pixelSize(), 20);
        }
    }

    void dark_title_bar_does_nothing_here()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows has the dark title bar: tests/platform/test_dark_title_bar_win checks it");
#endif
        QWidget window;
        StdoutCapture capture;
        quillow::apply_dark_title_bar(&window);
        QCOMPARE(capture.text(), QString());
        // Qt sets this attribute when the widget's native window is created, which asking for
        // winId would bring about. The call must leave an unshown window without one.
        QVERIFY(!window.testAttribute(Qt::WA_WState_Created));
    }
};

QTEST_MAIN(TestWindowDressing)
#include "test_window_dressing.moc"
