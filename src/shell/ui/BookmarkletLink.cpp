/*
 * Shows the bookmarklet as a link that leaves the window by drag and drop. A left press records
 * where the pointer went down, and a move beyond the platform's drag distance hands the result of
 * dragData() to a QDrag. That payload holds one script in several formats, since each drop target
 * reads the one it knows.
 */
#include "shell/ui/BookmarkletLink.h"

#include "commands/VornLink.h"

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

BookmarkletLink::BookmarkletLink(QWidget *parent)
    : QLabel(parent)
{
    setObjectName(QStringLiteral("bookmarkletLink"));
    setText(QStringLiteral("<a href=\"#\">%1</a>").arg(title()));
    setTextFormat(Qt::RichText);
    setCursor(Qt::OpenHandCursor);
    setAccessibleName(title());
    setAccessibleDescription(QStringLiteral("À faire glisser dans la barre de favoris du navigateur"));
    setToolTip(QStringLiteral("Faites glisser ce lien dans la barre de favoris du navigateur"));
}

QMimeData *BookmarkletLink::dragData()
{
    const QString script = VornLink::bookmarklet();
    auto *data = new QMimeData;
    data->setUrls({ QUrl(script, QUrl::TolerantMode) });
    data->setText(script);
    // Firefox names the bookmark from this form; Chromium from the HTML.
    const QString mozUrl = script + QLatin1Char('\n') + title();
    // The value is raw UTF-16, two bytes per code unit with no terminator: the 14 characters of
    // the title alone take 28 bytes.
    data->setData(QStringLiteral("text/x-moz-url"),
        QByteArray(reinterpret_cast<const char *>(mozUrl.utf16()), mozUrl.size() * 2));
    data->setHtml(QStringLiteral("<a href=\"%1\">%2</a>").arg(script.toHtmlEscaped(), title()));
    return data;
}

void BookmarkletLink::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        m_pressedAt = event->position().toPoint();
    }
    event->accept();
}

void BookmarkletLink::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressed || (event->position().toPoint() - m_pressedAt).manhattanLength() < QApplication::startDragDistance())
        return;
    // Cleared before exec(), which returns only once the drag ends, so another drag needs a new
    // press.
    m_pressed = false;
    auto *drag = new QDrag(this);
    drag->setMimeData(dragData());
    drag->exec(Qt::CopyAction | Qt::LinkAction);
}
