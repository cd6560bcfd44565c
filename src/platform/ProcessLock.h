#pragma once

#include <QString>

#include <memory>

class QLockFile;

// A lock file that this process holds for as long as the object lives. Where the system has
// advisory locks, it releases them when the process ends, however it ends, so a kill can never
// leave a lock that looks held; elsewhere the lock names the process, which Qt checks.
class ProcessLock final
{
    Q_DISABLE_COPY_MOVE(ProcessLock)

public:
    explicit ProcessLock(QString path);
    // Releases the lock and removes its file.
    ~ProcessLock();

    // Takes the lock, making its file when needed; false while another live process holds it.
    bool tryLock();

private:
    QString m_path;
    int m_fd = -1;
    std::unique_ptr<QLockFile> m_fallback;
};
