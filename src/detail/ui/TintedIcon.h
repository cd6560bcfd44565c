#pragma once

#include <QColor>
#include <QIcon>
#include <QPainter>
#include <QPixmap>

// A symbol drawn in one flat colour, as the design's tinted symbols show (the favourite star,
// destructive buttons).
inline QPixmap tintedPixmap(const QIcon &icon, const QColor &colour, int size, qreal ratio)
{
    QPixmap pixmap = icon.pixmap(QSize(size, size), ratio);
    if (pixmap.isNull())
        return pixmap;
    QPainter painter(&pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), colour);
    return pixmap;
}

inline QIcon tintedIcon(const QIcon &icon, const QColor &colour, int size, qreal ratio)
{
    const QPixmap pixmap = tintedPixmap(icon, colour, size, ratio);
    return pixmap.isNull() ? QIcon() : QIcon(pixmap);
}
