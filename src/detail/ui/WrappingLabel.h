#pragma once

#include <QLabel>

class QTextLayout;

// A plain-text label that wraps at word boundaries and, where one word is longer than the line,
// anywhere inside it (QLabel's own word wrap cannot break a word): a title or a path of any
// length fits its column and never widens the window. Past the maximum number of lines, the
// last one ends in "…". text() is the text as given; mouse selection, when enabled, selects and
// copies that text, the part cut off included.
class WrappingLabel final : public QLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WrappingLabel)

public:
    explicit WrappingLabel(QWidget *parent = nullptr);

    // Zero: as many lines as the text takes.
    void setMaximumLines(int lines);
    int maximumLines() const { return m_maximumLines; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    // Lays the text out in lines of `width` pixels; returns the height it takes. `ellipsis` is
    // where the shown text has its "…" when it is cut (the shown text is the text up to there),
    // else -1.
    int layOut(QTextLayout &layout, int width, qsizetype *ellipsis = nullptr) const;
    QRect textRect() const;
    // The margins around the text: frame, contents margins and margin().
    QSize chrome() const;
    int positionAt(const QPoint &point) const;
    bool selectable() const;

    int m_maximumLines = 0;
    int m_anchor = -1;
};
