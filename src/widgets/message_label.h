#pragma once

#include <QLabel>
#include <QString>

class QTextLayout;

namespace quillow {

// A label for a dialog's message: plain text, each line centred, wrapped at
// word boundaries to at most `wrap_length` pixels, and inside a word where
// one word alone is wider (a long path, say), so that no part of the text
// is ever cut off at the sides. Its height follows its width.
class MessageLabel final : public QLabel {
    Q_OBJECT
public:
    MessageLabel(const QString& text, int wrap_length, QWidget* parent = nullptr);

    int wrap_length() const { return wrap_length_; }
    // The width the text is laid out in for a label `width` pixels wide.
    int text_width_for(int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Lays the text out in `text_width`; returns the text's height.
    int lay_out(QTextLayout& layout, int text_width) const;
    int horizontal_margins() const;
    int vertical_margins() const;

    int wrap_length_;
};

} // namespace quillow
