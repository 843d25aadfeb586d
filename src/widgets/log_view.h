#pragma once

#include <vector>

#include <QAbstractScrollArea>
#include <QString>

namespace quillow {

// The run log: a read-only, append-only text view for very many lines.
// A text document lays out every line it is given, which costs tens of
// microseconds a line; this view keeps the lines and lays out only the ones
// on screen, so appending stays cheap however long the log grows. Lines are
// not wrapped; long ones scroll sideways. Screen readers see its text.
class LogView : public QAbstractScrollArea {
    Q_OBJECT
public:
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

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void add_text(const QString& text);
    void text_added(const QString& text, qsizetype position);
    void update_scroll_bars();
    int line_height() const;
    int visible_lines() const;

    std::vector<QString> lines_{QString()};
    qsizetype length_ = 0; // characters, line breaks included
    qsizetype widest_ = 0; // characters of the longest line
};

} // namespace quillow
