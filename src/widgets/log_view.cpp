/*
 * Stores the log as a vector of lines and paints only those in view. Both append methods extend
 * the vector and the running totals length_ and widest_, then call text_added(), which updates the
 * scroll ranges, asks for a repaint and informs screen readers. The last element is the line still
 * being written, so lines_ must hold at least one string, if only an empty one. Appending does not
 * scroll; that is left to scroll_to_end().
 */
#include "widgets/log_view.h"

#include <algorithm>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>

#include "widgets/accessibility.h"

namespace quillow {

namespace {

constexpr int MARGIN = 6;

// What assistive technology reads: the log's whole text, read-only.
class LogViewAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit LogViewAccessible(LogView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The caller gets a bare void*, so it must point at the text interface's own part of this
        // object; a plain `this` would be the wrong address.
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        // The role is EditableText, so this state is what tells a reader that the text cannot be
        // changed.
        s.readOnly = true;
        s.multiLine = true;
        return s;
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return view()->to_plain_text();
        return QAccessibleWidget::text(t);
    }

    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override
    {
        // A negative length would make mid() return all the rest, so an end before the start
        // counts as length 0: 5 to 3 gives an empty string.
        return view()->to_plain_text().mid(start, std::max(0, end - start));
    }
    int characterCount() const override { return static_cast<int>(view()->text_length()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* start, int* end) const override
    {
        *start = *end = 0;
        return {};
    }

private:
    LogView* view() const { return static_cast<LogView*>(widget()); }
};

QAccessibleInterface* make_accessible(const QString& class_name, QObject* object)
{
    if (class_name == QLatin1String("quillow::LogView") && object && object->isWidgetType())
        return new LogViewAccessible(static_cast<LogView*>(object));
    return nullptr;
}

} // namespace

LogView::LogView(QWidget* parent) : QAbstractScrollArea(parent)
{
    install_accessible_factory(&make_accessible);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setCursor(Qt::ArrowCursor);
    update_scroll_bars();
}

// The first piece continues the open line and each '\n' opens a new one: with "x" open, "ab\ncd"
// leaves "xab" and an open "cd", and adds 5 to length_. Empty text changes nothing.
void LogView::add_text(const QString& text)
{
    qsizetype start = 0;
    while (true) {
        const qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        QString& line = lines_.back();
        line += QStringView(text).mid(start, end < 0 ? -1 : end - start);
        widest_ = std::max(widest_, line.size());
        if (end < 0)
            break;
        lines_.emplace_back();
        start = end + 1;
    }
    length_ += text.size();
}

// Call this once the text is stored: the scroll ranges come from lines_ and widest_. `position` is
// the length of the log before the insertion.
void LogView::text_added(const QString& text, qsizetype position)
{
    update_scroll_bars();
    viewport()->update();
    if (QAccessible::isActive()) {
        QAccessibleTextInsertEvent event(this, static_cast<int>(position), text);
        QAccessible::updateAccessibility(&event);
    }
}

void LogView::append_text(const QString& text)
{
    const qsizetype position = length_;
    add_text(text);
    text_added(text, position);
}

void LogView::append_lines(std::vector<QString>& lines)
{
    const qsizetype position = length_;
    // text_added() reads the text only while accessibility is active, so the joined copy of all
    // the lines is made only then.
    const bool tell_readers = QAccessible::isActive();
    QString inserted;
    for (QString& line : lines) {
        if (tell_readers)
            inserted += line + QLatin1Char('\n');
        // A line with breaks inside must be split, and an open line with text must be continued:
        // "ab" open and "c" appended give "abc". add_text() does both.
        if (line.contains(QLatin1Char('\n')) || !lines_.back().isEmpty()) {
            add_text(line + QLatin1Char('\n'));
            continue;
        }
        // The common case: a whole line of its own, kept as it came.
        widest_ = std::max(widest_, line.size());
        // The size is read before the move below empties the string; the 1 counts the line break.
        length_ += line.size() + 1;
        lines_.back() = std::move(line);
        lines_.emplace_back();
    }
    text_added(inserted, position);
}

void LogView::clear()
{
    // One empty line stays, because add_text() and update_scroll_bars() use lines_.back()
    // unchecked.
    lines_.assign(1, QString());
    length_ = 0;
    widest_ = 0;
    update_scroll_bars();
    viewport()->update();
}

void LogView::scroll_to_end()
{
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

QString LogView::to_plain_text() const
{
    QString text;
    text.reserve(length_);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (i > 0)
            text += QLatin1Char('\n');
        text += lines_[i];
    }
    return text;
}

int LogView::line_height() const
{
    // At least 1, since visible_lines() divides by it.
    return std::max(1, fontMetrics().lineSpacing());
}

int LogView::visible_lines() const
{
    // Only whole lines count: a viewport 112 high with lines of 15 gives (112 - 12) / 15 = 6.
    return std::max(1, (viewport()->height() - 2 * MARGIN) / line_height());
}

void LogView::update_scroll_bars()
{
    // The last line is the one being written; while empty it takes no room.
    const auto shown = static_cast<int>(lines_.size()) - (lines_.back().isEmpty() ? 1 : 0);
    const int page = visible_lines();
    verticalScrollBar()->setPageStep(page);
    // With 30 finished lines, an empty open one and a page of 10, the range ends at 20, which puts
    // the last finished line at the bottom.
    verticalScrollBar()->setRange(0, std::max(0, shown - page));
    // No line is measured: the longest one's character count times the width of an 'M' stands for
    // its width, so the cost does not grow with the log.
    const int width =
        static_cast<int>(widest_) * fontMetrics().horizontalAdvance(QLatin1Char('M')) + 2 * MARGIN;
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setRange(0, std::max(0, width - viewport()->width()));
}

void LogView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::Text));
    const int height = line_height();
    const int ascent = fontMetrics().ascent();
    const int first = verticalScrollBar()->value();
    const int last = std::min(static_cast<int>(lines_.size()), first + visible_lines() + 1);
    const int x = MARGIN - horizontalScrollBar()->value();
    for (int i = first; i < last; ++i) {
        // drawText() takes the baseline, hence the ascent: with a height of 15 and an ascent of
        // 12, the third line is drawn at 6 + 30 + 12 = 48.
        const int y = MARGIN + (i - first) * height + ascent;
        painter.drawText(x, y, lines_[static_cast<std::size_t>(i)]);
    }
}

void LogView::resizeEvent(QResizeEvent* event)
{
    // Read before the ranges change: a smaller viewport raises the maximum, and a view that was at
    // the end would no longer look so. A log that fits entirely counts as being at the end.
    const bool at_end = verticalScrollBar()->value() == verticalScrollBar()->maximum();
    QAbstractScrollArea::resizeEvent(event);
    update_scroll_bars();
    if (at_end)
        scroll_to_end();
}

void LogView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    // The line height and the width of an 'M' both come from the font, so both ranges depend on
    // it.
    if (event->type() == QEvent::FontChange)
        update_scroll_bars();
}

void LogView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* copy = menu.addAction(tr("Copy Log"));
    copy->setEnabled(length_ > 0);
    // exec() returns null when the menu is dismissed, which matches no action. The text is
    // gathered after the menu closes, so lines appended while it was open are copied too.
    if (menu.exec(event->globalPos()) == copy)
        QGuiApplication::clipboard()->setText(to_plain_text());
}

} // namespace quillow
