#pragma once

#include <algorithm>
#include <vector>

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QPoint>
#include <QString>

class QMenu;

namespace quillow {

// The run log: a read-only, append-only text view for very many lines.
// A text document lays out every line it is given, which costs tens of
// microseconds a line; this view keeps the lines and lays out only the ones
// on screen, so appending stays cheap however long the log grows. Lines are
// not wrapped; long ones scroll sideways. Screen readers see its text.
//
// The user selects text as in any read-only text view: drag with the
// mouse, Shift+click to extend, double-click for a word (a run of
// characters between spaces, so a whole path), triple-click for a line,
// Shift with the arrow keys, the platform's Select All; and copies it with
// the platform's Copy key or the context menu.
class LogView : public QAbstractScrollArea {
    Q_OBJECT
public:
    // A place in the text: a line and a character offset in it.
    struct Position {
        int line = 0;
        int column = 0;
        friend bool operator==(const Position&, const Position&) = default;
        friend auto operator<=>(const Position&, const Position&) = default;
    };

    explicit LogView(QWidget* parent = nullptr);

    // Appends `text` as it is: each '\n' ends a line.
    void append_text(const QString& text);
    // Appends each of `lines` followed by a line break, as append_text
    // would, taking the texts over.
    void append_lines(std::vector<QString>& lines);
    void clear();
    void scroll_to_end();

    // The whole text, lines joined by '\n'.
    QString to_plain_text() const;
    qsizetype text_length() const { return length_; }
    qsizetype line_count() const { return static_cast<qsizetype>(lines_.size()); }

    QString selected_text() const;
    bool has_selection() const { return anchor_ != cursor_; }
    void select_all();
    void copy() const;
    // Selects from `from` to `to`, each clamped to the text.
    void select(Position from, Position to);
    Position selection_start() const { return std::min(anchor_, cursor_); }
    Position selection_end() const { return std::max(anchor_, cursor_); }
    // The point in the viewport at the left edge of the character at
    // `position`, halfway down its line.
    QPoint point_of(Position position) const;
    // Character offsets in to_plain_text() and back.
    qsizetype offset_of(Position position) const;
    Position position_of(qsizetype offset) const;

    // The menu the log opens on a right click: "Copy", "Select All" and
    // "Copy Log". The caller owns it.
    QMenu* create_context_menu();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void add_text(const QString& text);
    void text_added(const QString& text, qsizetype position);
    void update_scroll_bars();
    int line_height() const;
    int visible_lines() const;
    Position position_at(const QPoint& point) const;
    Position clamped(Position position) const;
    int x_of(int line, int column) const;
    void set_selection(Position anchor, Position cursor);
    void ensure_visible(Position position);

    enum class Unit { character, word, line };
    Position unit_start(Position position, Unit unit) const;
    Position unit_end(Position position, Unit unit) const;

    std::vector<QString> lines_{QString()};
    qsizetype length_ = 0; // characters, line breaks included
    qsizetype widest_ = 0; // characters of the longest line

    Position anchor_;
    Position cursor_;
    // What a drag selects by: characters, or words or lines after a double
    // or triple click; the drag's first unit stays selected.
    Unit drag_unit_ = Unit::character;
    Position drag_start_;
    Position drag_end_;
    bool dragging_ = false;
    // A press soon after a double click, near it, is a triple click.
    QElapsedTimer double_click_time_;
    QPoint double_click_at_;
};

} // namespace quillow
