#include "platform/ui/StartupPreload.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QImageReader>
#include <QStringList>

#include <system_error>

StartupPreload::StartupPreload()
{
    try {
        // The font database is thread-safe; filling it is the costly part of the first text.
        m_fonts = std::thread([] { QFontDatabase::families(); });
        // The style's own icons (the toolbar's extension arrow, the clear button) are read
        // without a format, which loads every image plugin to ask it: load them here.
        m_images = std::thread([] {
            QBuffer empty;
            empty.open(QIODevice::ReadOnly);
            QImageReader::imageFormat(&empty);
        });
    } catch (const std::system_error &) {
        // No thread to be had: the first window does the work itself.
    }
}

StartupPreload::~StartupPreload()
{
    for (std::thread *worker : { &m_fonts, &m_images }) {
        if (worker->joinable())
            worker->join();
    }
}
