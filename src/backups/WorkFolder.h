#pragma once

#include <QString>

#include <memory>

class ProcessLock;

// A staging folder "<prefix><UUID>" in the per-user temporary directory, for as long as the
// object lives. It holds a lock file naming this process, so that a later start can tell the
// folders that a killed Vorn left behind from those a running one still works in.
class WorkFolder final
{
    Q_DISABLE_COPY_MOVE(WorkFolder)

public:
    // Creates the folder; on failure path() is empty and error() says why. An unusable
    // TMPDIR is an error here, never a silent fall-back to the current directory.
    explicit WorkFolder(const QString &prefix);
    // Removes the folder and everything in it.
    ~WorkFolder();

    const QString &path() const { return m_path; }
    const QString &error() const { return m_error; }

    static inline const QLatin1String exportPrefix { "VornExport-" };
    static inline const QLatin1String importPrefix { "VornImport-" };

    // Removes the staging folders of the temporary directory that a Vorn made and that no
    // running Vorn holds; returns how many went.
    static int removeAbandoned();

private:
    QString m_path;
    QString m_error;
    std::unique_ptr<ProcessLock> m_lock;
};
