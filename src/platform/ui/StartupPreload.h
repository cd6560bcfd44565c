#pragma once

#include "platform/WorkerPool.h"

#include <QtGlobal>

// Reads the system's font configuration and loads the image plugins on the worker pool while
// the main thread does other start-up work (building the window): the first window would
// otherwise wait for both. Construct after the QApplication; the destructor waits for what
// has begun, and drops what no thread has begun (the windows have done it themselves by then).
class StartupPreload final
{
    Q_DISABLE_COPY_MOVE(StartupPreload)

public:
    StartupPreload();
    ~StartupPreload();

private:
    WorkerPool::Job<void> m_fonts;
    WorkerPool::Job<void> m_images;
};
