#include "platform/ui/StartupPreload.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QImageReader>
#include <QStringList>

StartupPreload::StartupPreload()
    // The font database is thread-safe; filling it is the costly part of the first text.
    : m_fonts(WorkerPool::start([] { QFontDatabase::families(); }))
    // The style's own icons (the toolbar's extension arrow, the clear button) are read without
    // a format, which loads every image plugin to ask it: load them here.
    , m_images(WorkerPool::start([] {
        QBuffer empty;
        empty.open(QIODevice::ReadOnly);
        QImageReader::imageFormat(&empty);
    }))
{
}

StartupPreload::~StartupPreload() = default;
