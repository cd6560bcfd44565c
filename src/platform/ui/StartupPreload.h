#pragma once

#include <QtGlobal>

#include <thread>

// Reads the system's font configuration and loads the image plugins on worker threads while the
// main thread does other start-up work (loading the data file): the first window would
// otherwise wait for both. Construct after the QApplication; the destructor waits for the workers.
class StartupPreload final
{
    Q_DISABLE_COPY_MOVE(StartupPreload)

public:
    StartupPreload();
    ~StartupPreload();

private:
    std::thread m_fonts;
    std::thread m_images;
};
