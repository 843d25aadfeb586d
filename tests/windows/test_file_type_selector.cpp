/*
 * Checks the file type picker from the list it is given to the list it reports, together with the
 * catalogue behind its boxes and the function that splits a typed list. Most tests call
 * open_with(), which opens a picker over the parent made by init() and gathers each applied text
 * in `reported_`; they then press boxes and buttons and compare that list. A picker deletes itself
 * some time after it closes, so tests that close one wait for a guarded pointer to turn null. The
 * order of the result is the catalogue's throughout, whatever the order of typing or clicking.
 */
#include <memory>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QtTest>

#include "support/contrast.h"
#include "support/picker_driver.h"
#include "widgets/appearance.h"
#include "widgets/input_grab.h"
#include "windows/file_type_selector.h"

using quillow::FileTypeSelector;
using quillow::test::picker::checked_types;
using quillow::test::picker::type_boxes;

namespace {

// Not in catalogue order on purpose of the checks below: txt stands last here, but the catalogue
// has it before jpg and png, so the picker reports "pdf, docx, xlsx, txt, jpg, png".
const QString STARTUP_TYPES = QStringLiteral("pdf, docx, xlsx, jpg, png, txt");

// Joins the types of all categories into one list, category by category. That is the order in
// which the picker reports ticked types, so the joined list is also what "Select All" must give.
QStringList catalogue_types()
{
    QStringList types;
    for (const auto& category : quillow::all_file_types())
        types << category.types;
    return types;
}

} // namespace

class TestFileTypeSelector : public QObject {
    Q_OBJECT
    // The window the picker opens over, and the lists its "Apply" reported.
    std::unique_ptr<QWidget> parent_;
    // Applying with no box ticked adds one empty text. An empty list therefore means that nothing
    // was reported, and a list with one empty entry means that an empty choice was.
    QStringList reported_;
    // Turns null when the picker is deleted, whether by itself after closing or together with its
    // parent.
    QPointer<FileTypeSelector> picker_;

    // Connects before the picker is shown, so no report can be missed. The parent owns the picker;
    // a test that leaves it open has it removed by cleanup().
    void open_with(const QString& current_types)
    {
        picker_ = new FileTypeSelector(parent_.get(), current_types);
        connect(picker_, &FileTypeSelector::applied, this,
                [this](const QString& types) { reported_ << types; });
        picker_->show();
    }
    QPushButton* button(const char* name) const
    {
        return picker_->findChild<QPushButton*>(QString::fromLatin1(name));
    }

private slots:
    // The picker on its own: no main window, only the list it starts from.
    void works_alone_from_the_list_it_is_given()
    {
        // On the heap, because the picker deletes itself after closing. Of the four pieces in the
        // list, " PDF" and "mp3 " match once trimmed and lowered, psd has no box and the empty
        // piece is skipped.
        auto* window = new quillow::FileTypeSelector(nullptr, QStringLiteral(" PDF, psd,,mp3 "));
        QPointer<QWidget> guard = window;
        QStringList reported;
        connect(window, &quillow::FileTypeSelector::applied,
                [&](const QString& types) { reported << types; });
        window->show();

        QStringList on;
        // findChildren() returns the boxes in the order of the object tree, so the comparison
        // below also needs them to have been created in catalogue order.
        for (const QCheckBox* box : window->findChildren<QCheckBox*>()) {
            if (box->isChecked())
                on << box->text();
        }
        QCOMPARE(on, (QStringList{QStringLiteral("pdf"), QStringLiteral("mp3")}));
        window->findChild<QCheckBox*>(QStringLiteral("file_type_zip"))->click();
        QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("apply_button")), Qt::LeftButton);
        QCOMPARE(reported, QStringList{QStringLiteral("pdf, mp3, zip")});
        // The deletion may come after the click has returned. This repeats the check while events
        // are being handled, up to a time limit.
        QTRY_VERIFY(!guard);
    }

    // Opened with the focus on itself: a key pressed by chance ticks no box
    // and presses no button.
    void opens_with_the_focus_on_itself()
    {
        quillow::FileTypeSelector window(nullptr, QStringLiteral("pdf"));
        // A window on the stack must not be deleted by closing.
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        int applied = 0;
        connect(&window, &quillow::FileTypeSelector::applied, [&] { ++applied; });
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QCOMPARE(QApplication::focusWidget(), &window);

        // Space would press a focused box or button, and Return might trigger a default button;
        // with the focus on the window neither may have an effect.
        QTest::keyClick(&window, Qt::Key_Space);
        QTest::keyClick(&window, Qt::Key_Return);
        QCOMPARE(applied, 0);
        QVERIFY(window.isVisible());

        // Tab reaches the list (its arrow keys scroll it), then its first box.
        QTest::keyClick(&window, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), window.findChild<QScrollArea*>());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), window.findChild<QCheckBox*>(QStringLiteral("file_type_pdf")));
    }

    // An unticked box has an edge that stands out from the list by at least
    // 3:1 in both appearances.
    void check_box_edge_data()
    {
        QTest::addColumn<QString>("appearance");
        QTest::newRow("Light") << "Light";
        QTest::newRow("Dark") << "Dark";
    }
    void check_box_edge()
    {
        QFETCH(QString, appearance);
        auto& appearance_layer = quillow::Appearance::instance();
        // The appearance layer is one object shared by all tests, so the mode found here is kept
        // and set again at the end.
        const QString previous = appearance_layer.appearance_mode();
        appearance_layer.set_appearance_mode(appearance);
        QCOMPARE(appearance_layer.effective_mode(), appearance);
        {
            // The inner block ends the window's life before the earlier mode is set again.
            quillow::FileTypeSelector window(nullptr, QString());
            window.setAttribute(Qt::WA_DeleteOnClose, false);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            auto* box = window.findChild<QCheckBox*>(QStringLiteral("file_type_pdf"));
            // The edge matters on an unticked box, where nothing else marks it; the empty list
            // given above leaves this one unticked.
            QVERIFY(box && !box->isChecked());
            const auto colours = quillow::test::check_box_edge(box);
            // 3:1 is the least contrast that WCAG asks of the parts of a control. On failure the
            // message names both colours and the ratio found.
            QVERIFY2(colours.ratio() >= 3.0,
                     qPrintable(colours.edge.name() + QStringLiteral(" on ") + colours.behind.name() +
                                QStringLiteral(": ") + QString::number(colours.ratio())));
        }
        appearance_layer.set_appearance_mode(previous);
    }

    void init()
    {
        parent_ = std::make_unique<QWidget>();
        parent_->show();
        reported_.clear();
    }
    // Deletes a picker still open as well, as its child, which also ends its hold on input before
    // the next test.
    void cleanup() { parent_.reset(); }

    void catalogue()
    {
        const auto catalogue = quillow::all_file_types();
        QStringList names;
        for (const auto& category : catalogue)
            names << category.name;
        QCOMPARE(names,
                 (QStringList{QStringLiteral("Documents"), QStringLiteral("Images"), QStringLiteral("Audio"),
                              QStringLiteral("Video"), QStringLiteral("Archives")}));
        const auto types = catalogue_types();
        QCOMPARE(types.size(), 30);
        // A set drops duplicates, so 30 here as well as above proves that no type stands in two
        // categories. The boxes are looked up by names made from the type, which two equal types
        // would make ambiguous.
        QCOMPARE(QSet<QString>(types.begin(), types.end()).size(), 30);
        QCOMPARE(types.first(), QStringLiteral("pdf"));
        QCOMPARE(types.last(), QStringLiteral("gz"));
        // The list reader lowers each piece, so a type with a capital letter here could not equal
        // any piece it returns.
        for (const auto& type : types)
            QCOMPARE(type, type.toLower());
    }

    void states_from_the_entry_and_apply_data()
    {
        // `entry` is the text the picker starts from, `on` the boxes then ticked, and `applied`
        // the text reported when Apply is pressed without further changes.
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QStringList>("on");
        QTest::addColumn<QString>("applied");

        QTest::newRow("start-up text")
            << STARTUP_TYPES
            << QStringList{QStringLiteral("pdf"), QStringLiteral("docx"), QStringLiteral("xlsx"),
                           QStringLiteral("txt"), QStringLiteral("jpg"),  QStringLiteral("png")}
            << QStringLiteral("pdf, docx, xlsx, txt, jpg, png");
        // Splits at the commas into four pieces. Two of them, the empty one and the one with only
        // a blank and a tab, vanish after trimming, which leaves pdf and jpg.
        QTest::newRow("blanks, capitals, empty piece")
            << QStringLiteral("  PDF ,, \t, Jpg  ")
            << QStringList{QStringLiteral("pdf"), QStringLiteral("jpg")} << QStringLiteral("pdf, jpg");
        QTest::newRow("type outside the catalogue dropped")
            << QStringLiteral("pdf, psd") << QStringList{QStringLiteral("pdf")} << QStringLiteral("pdf");
        // A piece must equal a type as a whole; neither the leading dot nor the "*." is taken off
        // first.
        QTest::newRow("dot and wildcard match nothing")
            << QStringLiteral(".pdf, *.pdf") << QStringList{} << QString();
        QTest::newRow("duplicates once, catalogue order")
            << QStringLiteral("txt, pdf, pdf") << QStringList{QStringLiteral("pdf"), QStringLiteral("txt")}
            << QStringLiteral("pdf, txt");
        // Only commas separate, so this is the single piece "pdf docx", which equals no type.
        QTest::newRow("no comma, no match") << QStringLiteral("pdf docx") << QStringList{} << QString();
        QTest::newRow("empty entry") << QString() << QStringList{} << QString();
        // The entry names an archive type first, yet the result runs through Images, Audio and
        // Archives as the catalogue does; within Archives 7z comes before gz.
        QTest::newRow("across categories") << QStringLiteral("GZ,7z,heic,mp3")
                                           << QStringList{QStringLiteral("heic"), QStringLiteral("mp3"),
                                                          QStringLiteral("7z"), QStringLiteral("gz")}
                                           << QStringLiteral("heic, mp3, 7z, gz");
    }

    void states_from_the_entry_and_apply()
    {
        QFETCH(QString, entry);
        QFETCH(QStringList, on);
        QFETCH(QString, applied);

        open_with(entry);
        QCOMPARE(checked_types(picker_), on);
        QTest::mouseClick(button("apply_button"), Qt::LeftButton);
        // One entry is expected even where `applied` is empty: an empty choice is still reported,
        // and exactly once.
        QCOMPARE(reported_, QStringList{applied});
        // The picker is hidden by the time the click returns, while its deletion may follow later.
        QVERIFY(!picker_->isVisible());
        QTRY_VERIFY(!picker_);
    }

    void select_all_and_clear_all_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("applied");
        // The action is the object name of the button to press, and the whole catalogue is what
        // one press on "Select All" must report.
        QTest::newRow("select all") << QStringLiteral("select_all_button")
                                    << catalogue_types().join(QStringLiteral(", "));
        QTest::newRow("clear all") << QStringLiteral("clear_all_button") << QString();
    }

    void select_all_and_clear_all()
    {
        QFETCH(QString, action);
        QFETCH(QString, applied);
        open_with(STARTUP_TYPES);
        // Toggled out of catalogue order first: the order written stays the catalogue's.
        picker_->findChild<QCheckBox*>(QStringLiteral("file_type_gz"))->click();
        picker_->findChild<QCheckBox*>(QStringLiteral("file_type_aac"))->click();
        // Neither gz nor aac is in the start-up list, so both clicks above ticked a box, and in
        // reverse order of the catalogue. "Clear All" must take these off too, not just the boxes
        // ticked on opening.
        QTest::mouseClick(picker_->findChild<QPushButton*>(action), Qt::LeftButton);
        QTest::mouseClick(button("apply_button"), Qt::LeftButton);
        QCOMPARE(reported_, QStringList{applied});
    }

    void toggled_boxes_keep_catalogue_order()
    {
        // Starts with gz alone; the clicks tick mp4, tick csv and untick gz. What is left comes
        // out as "csv, mp4", since Documents stand before Video although mp4 was clicked first.
        open_with(QStringLiteral("gz"));
        picker_->findChild<QCheckBox*>(QStringLiteral("file_type_mp4"))->click();
        picker_->findChild<QCheckBox*>(QStringLiteral("file_type_csv"))->click();
        picker_->findChild<QCheckBox*>(QStringLiteral("file_type_gz"))->click();
        QTest::mouseClick(button("apply_button"), Qt::LeftButton);
        QCOMPARE(reported_, QStringList{QStringLiteral("csv, mp4")});
    }

    void closing_by_the_frame_applies_nothing()
    {
        open_with(QStringLiteral("pdf, PSD"));
        // The unknown PSD adds no box of its own: the picker has the catalogue's 30 whatever it is
        // given.
        QCOMPARE(type_boxes(picker_).size(), 30);
        // Changes the ticks first, so that closing has an unapplied choice to drop.
        QTest::mouseClick(button("select_all_button"), Qt::LeftButton);
        picker_->close();
        QTRY_VERIFY(!picker_);
        // Read after the picker is gone, so a report sent while it closed or was deleted would be
        // caught too.
        QVERIFY(reported_.isEmpty());
    }

    void window_layout()
    {
        open_with(STARTUP_TYPES);
        QWidget* window = picker_;
        QCOMPARE(window->windowTitle(), QStringLiteral("Select File Types"));
        QCOMPARE(window->size(), QSize(500, 450));
        QVERIFY(window->isWindow());
        QCOMPARE(window->parentWidget(), parent_.get());
        QCOMPARE(quillow::InputGrab::holder(), window);

        auto* caption = window->findChild<QGroupBox*>(QStringLiteral("available_file_types"));
        QVERIFY(caption);
        QCOMPARE(caption->title(), QStringLiteral("Available File Types"));
        auto* scroll = caption->findChild<QScrollArea*>();
        QVERIFY(scroll);

        // Each category's bold name followed by its boxes, top to bottom.
        QStringList expected;
        // The "#" marks a category name, so that a heading cannot pass for a type. The expected
        // list runs "#Documents", "pdf" and so on, down to "gz".
        for (const auto& category : quillow::all_file_types())
            expected << QLatin1Char('#') + category.name << category.types;
        QList<QWidget*> items;
        for (auto* label : scroll->widget()->findChildren<QLabel*>())
            items << label;
        for (auto* box : scroll->widget()->findChildren<QCheckBox*>())
            items << box;
        // Sorting by height turns the two separate finds into one reading order. The sort gives no
        // fixed order to items of equal height, so the comparison relies on each standing on a
        // line of its own.
        std::sort(items.begin(), items.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
        QStringList shown;
        for (auto* item : items) {
            if (auto* label = qobject_cast<QLabel*>(item)) {
                QVERIFY(label->font().bold());
                shown << QLatin1Char('#') + label->text();
            } else {
                // Only labels and check boxes were gathered, so what is not a label is a box and
                // the cast cannot give null.
                shown << qobject_cast<QCheckBox*>(item)->text();
            }
        }
        QCOMPARE(shown, expected);

        QCOMPARE(button("select_all_button")->text(), QStringLiteral("Select All"));
        QCOMPARE(button("clear_all_button")->text(), QStringLiteral("Clear All"));
        QCOMPARE(button("apply_button")->text(), QStringLiteral("Apply"));
        QVERIFY(button("apply_button")->font().bold());
        QVERIFY(button("select_all_button")->x() < button("clear_all_button")->x());
        QVERIFY(button("clear_all_button")->x() < button("apply_button")->x());
        // Mapped to window coordinates, because the button's own y() counts from its parent, which
        // need not be the caption's.
        QVERIFY(button("apply_button")->mapTo(window, QPoint()).y() > caption->geometry().bottom());
    }

    void file_type_list_rule()
    {
        // Six pieces, of which the empty one and the lone tab are dropped. The others are trimmed
        // and lowered, while dots stay where they are, inside a piece as in "c.d" or in front as
        // in ".e".
        QCOMPARE(quillow::read_file_type_list(QStringLiteral(" A ,b,, C.D ,.e,\t")),
                 (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c.d"),
                              QStringLiteral(".e")}));
        // The reader itself keeps duplicates. The picker reports a repeated type once because a
        // type has one box, which is either ticked or not.
        QCOMPARE(quillow::read_file_type_list(QStringLiteral("pdf,pdf")),
                 (QStringList{QStringLiteral("pdf"), QStringLiteral("pdf")}));
        // A list of blanks and commas gives no pieces at all, rather than empty ones.
        QVERIFY(quillow::read_file_type_list(QStringLiteral(" , ,")).isEmpty());
    }
};

QTEST_MAIN(TestFileTypeSelector)
#include "test_file_type_selector.moc"
