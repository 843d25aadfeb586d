#include "widgets/log_view.h"

#include <algorithm>
#include <optional>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>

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
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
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

    void selection(int index, int* start, int* end) const override
    {
        *start = *end = 0;
        if (index != 0 || !view()->has_selection())
            return;
        *start = static_cast<int>(view()->offset_of(view()->selection_start()));
        *end = static_cast<int>(view()->offset_of(view()->selection_end()));
    }
    int selectionCount() const override { return view()->has_selection() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override { view()->select({}, {}); }
    void setSelection(int, int start, int end) override
    {
        view()->select(view()->position_of(start), view()->position_of(end));
    }
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override
    {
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
    viewport()->setCursor(Qt::IBeamCursor);
    update_scroll_bars();
}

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
    const bool tell_readers = QAccessible::isActive();
    QString inserted;
    for (QString& line : lines) {
        if (tell_readers)
            inserted += line + QLatin1Char('\n');
        if (line.contains(QLatin1Char('\n')) || !lines_.back().isEmpty()) {
            add_text(line + QLatin1Char('\n'));
            continue;
        }
        // The common case: a whole line of its own, kept as it came.
        widest_ = std::max(widest_, line.size());
        length_ += line.size() + 1;
        lines_.back() = std::move(line);
        lines_.emplace_back();
    }
    text_added(inserted, position);
}

void LogView::clear()
{
    lines_.assign(1, QString());
    length_ = 0;
    widest_ = 0;
    anchor_ = cursor_ = drag_start_ = drag_end_ = Position{};
    dragging_ = false;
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
    return std::max(1, fontMetrics().lineSpacing());
}

int LogView::visible_lines() const
{
    return std::max(1, (viewport()->height() - 2 * MARGIN) / line_height());
}

void LogView::update_scroll_bars()
{
    // The last line is the one being written; while empty it takes no room.
    const auto shown = static_cast<int>(lines_.size()) - (lines_.back().isEmpty() ? 1 : 0);
    const int page = visible_lines();
    verticalScrollBar()->setPageStep(page);
    verticalScrollBar()->setRange(0, std::max(0, shown - page));
    const int width =
        static_cast<int>(widest_) * fontMetrics().horizontalAdvance(QLatin1Char('M')) + 2 * MARGIN;
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setRange(0, std::max(0, width - viewport()->width()));
}

void LogView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    painter.setFont(font());
    const QColor text = palette().color(QPalette::Text);
    const QColor highlight = palette().color(QPalette::Highlight);
    const QColor highlighted_text = palette().color(QPalette::HighlightedText);
    const int height = line_height();
    const int ascent = fontMetrics().ascent();
    const int first = verticalScrollBar()->value();
    const int last = std::min(static_cast<int>(lines_.size()), first + visible_lines() + 1);
    const int x = MARGIN - horizontalScrollBar()->value();
    const Position from = selection_start();
    const Position to = selection_end();
    // A selected line break shows as a space's width after its line.
    const int break_width = fontMetrics().horizontalAdvance(QLatin1Char(' '));
    for (int i = first; i < last; ++i) {
        const QString& line = lines_[static_cast<std::size_t>(i)];
        const int top = MARGIN + (i - first) * height;
        painter.setPen(text);
        painter.drawText(x, top + ascent, line);
        if (from == to || i < from.line || i > to.line)
            continue;
        const int left = x_of(i, i == from.line ? from.column : 0);
        const int right =
            i == to.line ? x_of(i, to.column) : x_of(i, static_cast<int>(line.size())) + break_width;
        if (right <= left)
            continue;
        const QRect band(left, top, right - left, height);
        painter.fillRect(band, highlight);
        painter.save();
        painter.setClipRect(band);
        painter.setPen(highlighted_text);
        painter.drawText(x, top + ascent, line);
        painter.restore();
    }
}

void LogView::resizeEvent(QResizeEvent* event)
{
    const bool at_end = verticalScrollBar()->value() == verticalScrollBar()->maximum();
    QAbstractScrollArea::resizeEvent(event);
    update_scroll_bars();
    if (at_end)
        scroll_to_end();
}

void LogView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        update_scroll_bars();
}

QMenu* LogView::create_context_menu()
{
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("log_menu"));
    QAction* copy_selection = menu->addAction(tr("Copy"), this, &LogView::copy);
    copy_selection->setShortcut(QKeySequence::Copy);
    copy_selection->setEnabled(has_selection());
    QAction* all = menu->addAction(tr("Select All"), this, &LogView::select_all);
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(length_ > 0);
    menu->addSeparator();
    QAction* copy_log = menu->addAction(tr("Copy Log"), this,
                                        [this] { QGuiApplication::clipboard()->setText(to_plain_text()); });
    copy_log->setEnabled(length_ > 0);
    return menu;
}

void LogView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = create_context_menu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// Selection.

qsizetype LogView::offset_of(Position position) const
{
    position = clamped(position);
    qsizetype offset = 0;
    for (int i = 0; i < position.line; ++i)
        offset += lines_[static_cast<std::size_t>(i)].size() + 1;
    return offset + position.column;
}

LogView::Position LogView::position_of(qsizetype offset) const
{
    offset = std::clamp<qsizetype>(offset, 0, length_);
    int line = 0;
    while (line + 1 < static_cast<int>(lines_.size()) &&
           offset > lines_[static_cast<std::size_t>(line)].size()) {
        offset -= lines_[static_cast<std::size_t>(line)].size() + 1;
        ++line;
    }
    return {line, static_cast<int>(offset)};
}

LogView::Position LogView::clamped(Position position) const
{
    const int last = static_cast<int>(lines_.size()) - 1;
    position.line = std::clamp(position.line, 0, last);
    const auto length = static_cast<int>(lines_[static_cast<std::size_t>(position.line)].size());
    position.column = std::clamp(position.column, 0, length);
    return position;
}

int LogView::x_of(int line, int column) const
{
    const QString& text = lines_[static_cast<std::size_t>(line)];
    return MARGIN - horizontalScrollBar()->value() + fontMetrics().horizontalAdvance(text, column);
}

QPoint LogView::point_of(Position position) const
{
    position = clamped(position);
    const int row = position.line - verticalScrollBar()->value();
    return {x_of(position.line, position.column), MARGIN + row * line_height() + line_height() / 2};
}

LogView::Position LogView::position_at(const QPoint& point) const
{
    const int first = verticalScrollBar()->value();
    const int row = point.y() < MARGIN ? -1 : (point.y() - MARGIN) / line_height();
    const int line = first + row;
    if (line < 0)
        return {0, 0};
    if (line >= static_cast<int>(lines_.size()))
        return clamped({line, static_cast<int>(lines_.back().size())});
    // The column whose left half or the one before whose right half holds
    // the point: the nearest gap between two characters.
    const QString& text = lines_[static_cast<std::size_t>(line)];
    const QFontMetrics metrics = fontMetrics();
    const int x = point.x() - MARGIN + horizontalScrollBar()->value();
    int low = 0;
    auto high = static_cast<int>(text.size());
    while (low < high) {
        const int middle = (low + high + 1) / 2;
        if (metrics.horizontalAdvance(text, middle) <= x)
            low = middle;
        else
            high = middle - 1;
    }
    int column = low;
    if (column < text.size()) {
        const int left = metrics.horizontalAdvance(text, column);
        const int right = metrics.horizontalAdvance(text, column + 1);
        if (x - left > (right - left) / 2)
            ++column;
    }
    if (column > 0 && column < text.size() && text.at(column).isLowSurrogate())
        ++column;
    return {line, column};
}

LogView::Position LogView::unit_start(Position position, Unit unit) const
{
    const QString& text = lines_[static_cast<std::size_t>(position.line)];
    switch (unit) {
    case Unit::character: return position;
    case Unit::line: return {position.line, 0};
    case Unit::word: break;
    }
    int column = position.column;
    while (column > 0 && !text.at(column - 1).isSpace())
        --column;
    return {position.line, column};
}

LogView::Position LogView::unit_end(Position position, Unit unit) const
{
    const QString& text = lines_[static_cast<std::size_t>(position.line)];
    switch (unit) {
    case Unit::character: return position;
    case Unit::line: return {position.line, static_cast<int>(text.size())};
    case Unit::word: break;
    }
    int column = position.column;
    while (column < text.size() && !text.at(column).isSpace())
        ++column;
    return {position.line, column};
}

void LogView::set_selection(Position anchor, Position cursor)
{
    anchor = clamped(anchor);
    cursor = clamped(cursor);
    if (anchor == anchor_ && cursor == cursor_)
        return;
    anchor_ = anchor;
    cursor_ = cursor;
    viewport()->update();
    if (QAccessible::isActive()) {
        QAccessibleTextSelectionEvent event(this, static_cast<int>(offset_of(selection_start())),
                                            static_cast<int>(offset_of(selection_end())));
        QAccessible::updateAccessibility(&event);
    }
}

void LogView::select(Position from, Position to)
{
    set_selection(from, to);
}

void LogView::select_all()
{
    set_selection({0, 0}, {static_cast<int>(lines_.size()) - 1, static_cast<int>(lines_.back().size())});
}

QString LogView::selected_text() const
{
    const Position from = selection_start();
    const Position to = selection_end();
    if (from == to)
        return {};
    if (from.line == to.line)
        return lines_[static_cast<std::size_t>(from.line)].mid(from.column, to.column - from.column);
    QString text = lines_[static_cast<std::size_t>(from.line)].mid(from.column);
    for (int i = from.line + 1; i < to.line; ++i)
        text += QLatin1Char('\n') + lines_[static_cast<std::size_t>(i)];
    text += QLatin1Char('\n') + lines_[static_cast<std::size_t>(to.line)].left(to.column);
    return text;
}

void LogView::copy() const
{
    if (has_selection())
        QGuiApplication::clipboard()->setText(selected_text());
}

void LogView::ensure_visible(Position position)
{
    QScrollBar* bar = verticalScrollBar();
    if (position.line < bar->value())
        bar->setValue(position.line);
    else if (position.line >= bar->value() + visible_lines())
        bar->setValue(position.line - visible_lines() + 1);
}

void LogView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const QPoint point = event->position().toPoint();
    const bool triple =
        double_click_time_.isValid() &&
        double_click_time_.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval() &&
        (point - double_click_at_).manhattanLength() <= QApplication::startDragDistance();
    double_click_time_.invalidate();
    const Position at = position_at(point);
    drag_unit_ = triple ? Unit::line : Unit::character;
    if (!triple && (event->modifiers() & Qt::ShiftModifier)) {
        drag_start_ = drag_end_ = anchor_;
        set_selection(anchor_, at);
    } else {
        drag_start_ = unit_start(at, drag_unit_);
        drag_end_ = unit_end(at, drag_unit_);
        set_selection(drag_start_, drag_end_);
    }
    dragging_ = true;
    event->accept();
}

void LogView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseDoubleClickEvent(event);
        return;
    }
    const QPoint point = event->position().toPoint();
    const Position at = position_at(point);
    drag_unit_ = Unit::word;
    drag_start_ = unit_start(at, drag_unit_);
    drag_end_ = unit_end(at, drag_unit_);
    set_selection(drag_start_, drag_end_);
    dragging_ = true;
    double_click_time_.start();
    double_click_at_ = point;
    event->accept();
}

void LogView::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_ || !(event->buttons() & Qt::LeftButton)) {
        QAbstractScrollArea::mouseMoveEvent(event);
        return;
    }
    const QPoint point = event->position().toPoint();
    // Dragging past the top or bottom edge scrolls a line a step.
    if (point.y() < 0)
        verticalScrollBar()->setValue(verticalScrollBar()->value() - 1);
    else if (point.y() >= viewport()->height())
        verticalScrollBar()->setValue(verticalScrollBar()->value() + 1);
    const Position at = position_at(point);
    if (at < drag_start_)
        set_selection(drag_end_, unit_start(at, drag_unit_));
    else
        set_selection(drag_start_, unit_end(at, drag_unit_));
    event->accept();
}

void LogView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !dragging_) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    dragging_ = false;
    // Where the system has a selection clipboard (X11), a selection goes
    // there as in every other program.
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (has_selection() && clipboard->supportsSelection())
        clipboard->setText(selected_text(), QClipboard::Selection);
    event->accept();
}

void LogView::keyPressEvent(QKeyEvent* event)
{
    if (event == QKeySequence::Copy) {
        copy();
        event->accept();
        return;
    }
    if (event == QKeySequence::SelectAll) {
        select_all();
        event->accept();
        return;
    }
    // Shift with the movement keys extends the selection from its anchor.
    const Position at = cursor_;
    const int last_line = static_cast<int>(lines_.size()) - 1;
    const auto line_length = [this](int line) {
        return static_cast<int>(lines_[static_cast<std::size_t>(line)].size());
    };
    std::optional<Position> to;
    if (event == QKeySequence::SelectNextChar) {
        if (at.column < line_length(at.line))
            to = Position{at.line, at.column + 1};
        else
            to = at.line < last_line ? Position{at.line + 1, 0} : at;
    } else if (event == QKeySequence::SelectPreviousChar)
        to = at.column > 0 ? Position{at.line, at.column - 1}
                           : (at.line > 0 ? Position{at.line - 1, line_length(at.line - 1)} : at);
    else if (event == QKeySequence::SelectNextLine)
        to = Position{std::min(at.line + 1, last_line), at.column};
    else if (event == QKeySequence::SelectPreviousLine)
        to = Position{std::max(at.line - 1, 0), at.column};
    else if (event == QKeySequence::SelectStartOfLine)
        to = Position{at.line, 0};
    else if (event == QKeySequence::SelectEndOfLine)
        to = Position{at.line, line_length(at.line)};
    else if (event == QKeySequence::SelectStartOfDocument)
        to = Position{0, 0};
    else if (event == QKeySequence::SelectEndOfDocument)
        to = Position{last_line, line_length(last_line)};
    if (to) {
        set_selection(anchor_, *to);
        ensure_visible(cursor_);
        event->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

} // namespace quillow
