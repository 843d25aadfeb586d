/*
 * Turns a colour theme name and a light or dark mode into the application's palette and style
 * sheet. The Appearance singleton keeps the requested mode and theme; both setters store their
 * value and run apply(), which settles on light or dark, picks surfaces and accent, installs
 * palette and sheet, and signals the change. Where Qt reports a desktop colour scheme change, that
 * leads back into apply() too. apply_toggle_style() reads the same state for a pair of buttons,
 * but writes finished colours into their own sheets, so it has to run again after a change.
 */
#include "widgets/appearance.h"

#include <QApplication>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleHints>
#include <QtGlobal>

#include "widgets/control_style.h"

#ifdef Q_OS_WIN
#include <QSettings>
#endif

namespace quillow {

namespace {

// One accent per theme and mode. The light variant is a little brighter so
// white button text keeps its contrast on both backgrounds.
struct Accent {
    // Matched exactly and with case by find_accent(): "blue" is found, "Blue" is not.
    const char* name;
    const char* light;
    const char* dark;
};

constexpr Accent ACCENTS[] = {
    {"blue", "#2f74c0", "#2a64a6"},
    {"green", "#2c8a5a", "#23744b"},
    {"dark-blue", "#2c4f8c", "#2b4a80"},
};

// Stands in for both the light and the dark variant when the theme name is not in ACCENTS.
constexpr const char* FALLBACK_BUTTON_COLOR = "#3a7ebf";

// Neutral surfaces shared by all themes.
struct Surfaces {
    const char* window; // window background
    const char* panel;  // framed panels of the form
    const char* base;   // entries and the log
    const char* text;
    const char* muted; // placeholders, hints, disabled text
    const char* border;
    const char* control;  // menus and other neutral controls
    const char* disabled; // fill of disabled buttons
    const char* track;    // empty part of the progress bar
};

// Filled by position, so the values must keep the field order of Surfaces. All fields have the
// same type, and two swapped colours would still compile.
constexpr Surfaces LIGHT = {"#eef1f5", "#f9fafc", "#ffffff", "#1d2330", "#6b7280",
                            "#cfd6df", "#e6eaf0", "#c3cad4", "#dde2e9"};
constexpr Surfaces DARK = {"#1c1f25", "#252931", "#16181d", "#e6e8ec", "#9aa1ad",
                           "#383e49", "#2e333c", "#3a404b", "#323843"};

// The result points into the constant table, so it stays valid for the whole run; null means the
// name is unknown.
const Accent* find_accent(const QString& theme)
{
    for (const Accent& accent : ACCENTS) {
        if (theme == QLatin1String(accent.name))
            return &accent;
    }
    return nullptr;
}

QString accent_for(const QString& theme, bool dark)
{
    const Accent* accent = find_accent(theme);
    if (!accent)
        return QString::fromLatin1(FALLBACK_BUTTON_COLOR);
    return QString::fromLatin1(dark ? accent->dark : accent->light);
}

// setColor() without a group writes the active, inactive and disabled groups alike, so one call
// per role is enough until the disabled text colours at the end.
QPalette make_palette(const Surfaces& s, const QColor& accent, bool dark)
{
    QPalette p;
    const QColor text(QString::fromLatin1(s.text));
    const QColor muted(QString::fromLatin1(s.muted));
    p.setColor(QPalette::Window, QColor(QString::fromLatin1(s.window)));
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, QColor(QString::fromLatin1(s.base)));
    p.setColor(QPalette::AlternateBase, QColor(QString::fromLatin1(s.panel)));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(QString::fromLatin1(s.control)));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(QString::fromLatin1(s.panel)));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, muted);
    // The dark accents are too dim for text on a dark base. lighter(150) multiplies the brightness
    // by 1.5: for blue, #2a64a6, the strongest channel goes from 166 to about 249.
    p.setColor(QPalette::Link, dark ? accent.lighter(150) : accent);
    p.setColor(QPalette::Light, QColor(QString::fromLatin1(s.panel)));
    p.setColor(QPalette::Midlight, QColor(QString::fromLatin1(s.control)));
    p.setColor(QPalette::Mid, QColor(QString::fromLatin1(s.border)));
    p.setColor(QPalette::Dark, QColor(QString::fromLatin1(s.border)));
    p.setColor(QPalette::Shadow, dark ? QColor(0, 0, 0) : QColor(0x9a, 0xa3, 0xae));
    // Has to come after the group-wide calls above, which would otherwise overwrite the muted
    // colour in the disabled group.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, muted);
    return p;
}

// The first arg() call fills the nine lowest markers, %1 to %9, and leaves %10 and %11 for the
// second. A new colour therefore needs the next free number and a place at the matching position
// in these calls. The focus ring rules take 2px off each padding to make room for the 2px border
// (5px 12px becomes 3px 10px), so a button keeps its size when it gains focus.
QString make_style_sheet(const Surfaces& s, const QColor& accent, bool dark)
{
    // Feedback moves away from the background: lighter in dark mode, darker in light mode, with
    // larger steps from hover to pressed to focus. In light mode the blue accent's strongest
    // channel, 192, drops to about 171 on hover and 128 for focus.
    const QString hover = (dark ? accent.lighter(118) : accent.darker(112)).name();
    const QString pressed = (dark ? accent.lighter(135) : accent.darker(125)).name();
    const QString focus = (dark ? accent.lighter(160) : accent.darker(150)).name();
    // Rounded, flat controls; frames marked as panels get a card look and
    // transparent frames show what lies behind them.
    return QStringLiteral(R"(
QFrame[quillow_panel="true"] {
    background-color: %1; border: 1px solid %2; border-radius: 10px;
}
QFrame[quillow_transparent="true"] { background: transparent; border: none; }
QPushButton {
    background-color: %3; color: #ffffff; border: none; border-radius: 6px;
    padding: 5px 12px; min-height: 20px;
}
QPushButton:hover { background-color: %4; }
QPushButton:pressed { background-color: %5; }
QPushButton:focus { outline: none; }
QPushButton[quillow_focus_ring="true"]:focus { border: 2px solid #ffffff; padding: 3px 10px; }
QPushButton#settings_button[quillow_focus_ring="true"]:focus,
QPushButton#about_button[quillow_focus_ring="true"]:focus { padding: 2px 0px; }
QPushButton:disabled { background-color: %6; color: %7; }
QPushButton#settings_button, QPushButton#about_button { padding: 4px 0px; font-size: 16px; }
QLineEdit {
    background-color: %8; color: %9; border: 1px solid %2; border-radius: 6px;
    padding: 4px 8px; selection-background-color: %3; selection-color: #ffffff;
}
QLineEdit:focus { border: 1px solid %3; }
QComboBox QAbstractItemView {
    background-color: %8; color: %9; border: 1px solid %2;
    selection-background-color: %3; selection-color: #ffffff; outline: none;
}
QAbstractScrollArea#log_area {
    background-color: %8; color: %9; border: 1px solid %2; border-radius: 10px; padding: 2px;
}
QScrollBar:vertical { background: transparent; width: 12px; margin: 3px; }
QScrollBar:horizontal { background: transparent; height: 12px; margin: 3px; }
QScrollBar::handle { background-color: %2; border-radius: 3px; }
QScrollBar::handle:hover { background-color: %7; }
QScrollBar::handle:vertical { min-height: 24px; }
QScrollBar::handle:horizontal { min-width: 24px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
QAbstractScrollArea#log_area > QWidget#qt_scrollarea_viewport,
QAbstractScrollArea#log_area > QWidget#qt_scrollarea_hcontainer,
QAbstractScrollArea#log_area > QWidget#qt_scrollarea_vcontainer { background: transparent; }
QProgressBar {
    background-color: %10; border: none; border-radius: 4px;
    min-height: 8px; max-height: 8px;
}
QProgressBar[quillow_counting="true"] {
    min-height: 18px; max-height: 18px; text-align: center; color: %9; font-size: 11px;
}
QProgressBar::chunk { background-color: %3; border-radius: 4px; }
QCheckBox { spacing: 8px; }
QCheckBox:focus { color: %11; }
)")
        .arg(QString::fromLatin1(s.panel), QString::fromLatin1(s.border), accent.name(), hover, pressed,
             QString::fromLatin1(s.disabled), QString::fromLatin1(s.muted), QString::fromLatin1(s.base),
             QString::fromLatin1(s.text))
        .arg(QString::fromLatin1(s.track), focus);
}

} // namespace

// Runs once, inside the first call to instance(), so the application object must exist by then.
// Nothing called from here may itself call instance(), because the static object is still being
// built.
Appearance::Appearance()
{
    // The desktop's own palette, taken before ours replaces it: it tells
    // whether the desktop is dark where Qt cannot say.
    desktop_palette_ = QGuiApplication::palette();
    // Style and focus ring need a widget application; with a plain QGuiApplication the cast gives
    // null and both are skipped. QApplication takes ownership of the style.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QApplication::setStyle(new ControlStyle);
        FocusRing::install();
    }
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, this, [this] {
        // With a fixed mode the desktop's change makes no difference: "Dark" still equals what was
        // applied, and nothing is restyled. When following the desktop, a switch from light to
        // dark gives "Dark" against an applied "Light" and goes on to apply().
        if (effective_mode() == QLatin1String(applied_dark_ ? "Dark" : "Light"))
            return;
        apply();
    });
#endif
    apply();
}

Appearance& Appearance::instance()
{
    static Appearance appearance;
    return appearance;
}

// The text is stored unchecked; whatever is neither "Dark" nor "Light" makes effective_mode()
// follow the desktop.
void Appearance::set_appearance_mode(const QString& mode)
{
    mode_ = mode;
    apply();
}

// Asks the sources in turn and takes the first that has an answer: Qt's colour scheme, the Windows
// setting, then the brightness of the desktop's palette.
bool Appearance::system_is_dark() const
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    const Qt::ColorScheme scheme = QGuiApplication::styleHints()->colorScheme();
    if (scheme != Qt::ColorScheme::Unknown)
        return scheme == Qt::ColorScheme::Dark;
#endif
#ifdef Q_OS_WIN
    const QSettings personalize(
        QStringLiteral(
            "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
        QSettings::NativeFormat);
    // The value says whether applications use the light theme, so 0 means dark. If it is absent,
    // the palette decides.
    const QVariant light = personalize.value(QStringLiteral("AppsUseLightTheme"));
    if (light.isValid())
        return light.toInt() == 0;
#endif
    // Lightness runs from 0 to 255, and 128 splits it in half. The saved palette is needed because
    // the current one may be ours: after a dark apply() its window colour, #1c1f25, has a
    // lightness of about 32 and would keep confirming dark.
    return desktop_palette_.color(QPalette::Window).lightness() < 128;
}

QString Appearance::effective_mode() const
{
    if (mode_ == QLatin1String("Dark"))
        return QStringLiteral("Dark");
    if (mode_ == QLatin1String("Light"))
        return QStringLiteral("Light");
    return system_is_dark() ? QStringLiteral("Dark") : QStringLiteral("Light");
}

bool Appearance::is_dark() const
{
    return effective_mode() == QLatin1String("Dark");
}

// An unknown name is accepted too; the buttons then get the fallback colour.
void Appearance::set_default_color_theme(const QString& name)
{
    theme_ = name;
    apply();
}

// Worked out anew on each call, so it follows the current mode and theme without a cached colour
// to keep in step.
QString Appearance::button_color() const
{
    return accent_for(theme_, is_dark());
}

QPalette Appearance::palette() const
{
    return QGuiApplication::palette();
}

void Appearance::apply()
{
    const bool dark = is_dark();
    // Recorded before the widgets are restyled, so that the scheme handler set up in the
    // constructor compares against the mode now being applied.
    applied_dark_ = dark;
    const Surfaces& surfaces = dark ? DARK : LIGHT;
    const QColor accent(button_color());
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QApplication::setPalette(make_palette(surfaces, accent, dark));
        app->setStyleSheet(make_style_sheet(surfaces, accent, dark));
    }
    // Sent last, so that listeners find the new palette already in place. It is sent on every
    // call, even if no colour changed or there is no widget application to style.
    emit appearance_changed();
}

// Exactly one button is drawn as active: move for Operation::move, copy for any other value.
// Either pointer may be null, and that button is then left out.
void apply_toggle_style(QPushButton* move_button, QPushButton* copy_button, sorting::Operation mode)
{
    const Appearance& appearance = Appearance::instance();
    const QString color = appearance.button_color();
    const QString inactive_fill =
        appearance.is_dark() ? QStringLiteral("transparent") : QStringLiteral("#C9C9C9");
    // Text colour follows the fill: white on the accent, the normal text
    // colour on the outline or grey.
    const QString inactive_text =
        appearance.is_dark() ? QStringLiteral("#e6e8ec") : QStringLiteral("#1d2330");
    const QString inactive_hover =
        appearance.is_dark() ? QStringLiteral("rgba(255, 255, 255, 24)") : QStringLiteral("#bdbdbd");
    // The keyboard focus ring: white on the accent fill, as on every
    // button, and the text colour on the inactive fill.
    const auto ring = [](const QString& ring_color) {
        return QStringLiteral("QPushButton[quillow_focus_ring=\"true\"]:focus { border: 2px solid %1; }")
            .arg(ring_color);
    };
    const QString active = QStringLiteral("QPushButton { background-color: %1; border: 0px solid %1; "
                                          "border-radius: 5px; color: #ffffff; }")
                               .arg(color) +
                           ring(QStringLiteral("#ffffff"));
    const QString inactive = QStringLiteral("QPushButton { background-color: %1; border: 1px solid %2; "
                                            "border-radius: 5px; color: %3; }"
                                            "QPushButton:hover { background-color: %4; }")
                                 .arg(inactive_fill, color, inactive_text, inactive_hover) +
                             ring(inactive_text);
    const bool move_active = mode == sorting::Operation::move;
    // The rule's outcome as properties too, for tests and automation that
    // cannot read colours off the screen.
    const auto style = [&](QPushButton* button, bool is_active) {
        if (!button)
            return;
        button->setStyleSheet(is_active ? active : inactive);
        // A checkable pair also tells screen readers which one is active.
        if (button->isCheckable())
            button->setChecked(is_active);
        // For blue in light mode with move active, the move button reports fill #2f74c0 and border
        // width 0, the copy button #C9C9C9 and 1. These must change together with the sheets
        // above, since nothing derives one from the other.
        button->setProperty("quillow_fill", is_active ? color : inactive_fill);
        button->setProperty("quillow_border_width", is_active ? 0 : 1);
        button->setProperty("quillow_border_color", color);
    };
    style(move_button, move_active);
    style(copy_button, !move_active);
}

} // namespace quillow
