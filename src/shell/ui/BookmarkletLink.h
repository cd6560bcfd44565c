#pragma once

#include <QLabel>
#include <QPoint>

class QMimeData;

// "Ajouter à Vorn", the bookmarklet as a link to drag onto the browser's bookmarks bar: the drag
// carries it as a link with that title, in the forms browsers take.
class BookmarkletLink final : public QLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BookmarkletLink)

public:
    explicit BookmarkletLink(QWidget *parent = nullptr);

    // What a drag of it carries.
    static QMimeData *dragData();
    static QString title() { return QStringLiteral("Ajouter à Vorn"); }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    QPoint m_pressedAt;
    bool m_pressed = false;
};
