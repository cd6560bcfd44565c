#pragma once

#include "platform/RegularFile.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>

struct zip;

// One ZIP archive on disk, written or read through libzip.
// Writing adds stored entries only (ZIP64 where sizes or offsets need it) and streams file
// contents from disk. Reading opens with strict consistency checks, reads every entry to its
// end so that CRC-32 mismatches and lying sizes are caught, and extracts without ever
// leaving the target folder, following a link or overwriting a file.
class ZipArchive final
{
    Q_DISABLE_COPY_MOVE(ZipArchive)

public:
    struct Entry {
        QString name;
        quint16 method = 0;
        quint64 size = 0;
        quint64 compressedSize = 0;
        quint32 crc = 0;
    };

    // Learns the bytes done and the total after each block, with the entry or file at hand;
    // returning false cancels the work. Runs on the thread doing it.
    using Progress = std::function<bool(qint64 done, qint64 total, const QString &name)>;

    // A received archive may hold a compression bomb; Vorn's own archives are stored.
    static constexpr quint64 kMaxCompressionRatio = 1000;

    ZipArchive() = default;
    // Discards an archive that was neither committed nor fully read; nothing half-written stays.
    ~ZipArchive();

    // Writing. `create` refuses a path where something already exists.
    bool create(const QString &path, QString *error);
    bool addDirectory(const QString &entryName, QString *error);
    // The file is read when the archive is committed, in small blocks.
    bool addFile(const QString &entryName, const QString &sourcePath, QString *error);
    // A file that Folder::look saw in `folder`, which must outlive the commit: the commit opens
    // it again by its name there and stores it only if it is still that file, unchanged since
    // (otherwise the commit fails, saying which file changed). The entry takes the file's time.
    bool addLooked(const QString &entryName, const RegularFile::Folder &folder, const QString &name,
        const RegularFile::Identity &identity, QString *error);
    // Bytes held in memory until the commit; the entry takes the time of this call.
    bool addBytes(const QString &entryName, const QByteArray &bytes, QString *error);
    // Writes the archive out, then flushes it to disk. A cancelled commit leaves nothing and
    // sets *cancelled.
    bool commit(QString *error, const Progress &progress = {}, bool *cancelled = nullptr);

    // Reading.
    bool open(const QString &path, QString *error);
    QList<Entry> entries() const;
    // Extracts every entry into an existing folder; stops at the first refused or damaged entry.
    bool extractAll(const QString &folder, QString *error);
    // Checks every entry's name, type and headers as an extraction would, writing nothing.
    bool checkEntries(QString *error) const;
    // Extracts only the named entries, under their names, into an existing folder. An entry
    // larger than the free space there, or compressed more than kMaxCompressionRatio to one,
    // is refused before a byte of it is written. A cancel sets *cancelled.
    bool extractEntries(const QStringList &names, const QString &folder, QString *error, const Progress &progress = {},
        bool *cancelled = nullptr);

    // The folder becomes the archive's single top folder: each sub-path P of it is stored as
    // "<folder name>/P", folders as entries ending in "/". Fails if something exists at the archive path.
    static bool compressFolder(const QString &folder, const QString &archivePath, QString *error,
        const Progress &progress = {}, bool *cancelled = nullptr);
    static bool extract(const QString &archivePath, const QString &folder, QString *error);

    // Whether an entry name stays below the extraction folder on every system: relative, no
    // "." or ".." component, no empty component, no backslash, no drive letter.
    static bool isSafeEntryName(const QString &name, QString *reason);

private:
    zip *m_zip = nullptr;
    QString m_path;
    qint64 m_totalBytes = 0; // of the files added, for the commit's progress
    QList<QByteArray> m_held; // what addBytes gave, until the commit
    QString m_sourceError; // why a file added with addLooked could not be stored
    bool storeEntry(const QString &entryName, struct zip_source *source, QString *error);
};
