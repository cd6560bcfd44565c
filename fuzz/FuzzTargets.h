#pragma once

// The bodies of the fuzz harnesses, shared with the regression test that replays the corpus
// and every input that once made a harness fail. A harness returns normally for any input
// the program handles safely and aborts where the program is wrong.

#include "backups/BackupLog.h"
#include "backups/ZipArchive.h"
#include "records/DataFileCodec.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace FuzzTargets
{

[[noreturn]] inline void fault(const char *what)
{
    std::fprintf(stderr, "fuzz fault: %s\n", what);
    std::abort();
}

// The data file decoder: whatever it accepts writes back to text that decodes to the same value.
inline void dataFile(const QByteArray &bytes)
{
    QString error;
    if (const std::optional<SavedData> data = DataFileCodec::decode(bytes, &error)) {
        const QByteArray encoded = DataFileCodec::encode(*data);
        QString again;
        const std::optional<SavedData> back = DataFileCodec::decode(encoded, &again);
        if (!back)
            fault("an accepted data file does not decode after writing it back");
        if (!(*back == *data))
            fault("a data file changes when written back");
    } else if (error.isEmpty()) {
        fault("a refused data file gives no reason");
    }
    if (const auto items = DataFileCodec::decodeItemArray(bytes, &error)) {
        const SavedData wrapped { *items, { fallbackCategory() }, std::nullopt };
        const auto back = DataFileCodec::decode(DataFileCodec::encode(wrapped), &error);
        if (!back || !(back->items == *items))
            fault("a fiche array changes when written back");
    }
}

// The backup history decoder, with the same round trip.
inline void history(const QByteArray &bytes)
{
    QString error;
    if (const auto logs = BackupHistoryCodec::decode(bytes, &error)) {
        const auto back = BackupHistoryCodec::decode(BackupHistoryCodec::encode(*logs), &error);
        if (!back || !(*back == *logs))
            fault("a history changes when written back");
    } else if (error.isEmpty()) {
        fault("a refused history gives no reason");
    }
}

// The archive reader: opening, listing and extracting must never write outside the
// extraction folder, whatever the entries claim.
inline void archive(const QByteArray &bytes)
{
    static QTemporaryDir work;
    if (!work.isValid())
        fault("no temporary folder");
    QDir().mkpath(work.path()); // a test may have removed the temporary folder meanwhile
    const QString path = work.filePath(QStringLiteral("input.zip"));
    const QString target = work.filePath(QStringLiteral("out"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            fault("cannot write the input");
    }
    QDir(target).removeRecursively();
    QDir().mkpath(target);

    ZipArchive zip;
    QString error;
    if (zip.open(path, &error)) {
        for (const ZipArchive::Entry &entry : zip.entries()) {
            QString reason;
            ZipArchive::isSafeEntryName(entry.name, &reason);
        }
        if (!zip.extractAll(target, &error) && error.isEmpty())
            fault("a refused archive gives no reason");
    } else if (error.isEmpty()) {
        fault("an archive that does not open gives no reason");
    }
    // Only the input and the extraction folder may exist beside each other.
    const QStringList beside
        = QDir(work.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : beside) {
        if (name != QLatin1String("input.zip") && name != QLatin1String("out"))
            fault("extraction wrote outside its folder");
    }
    const QString root = QFileInfo(target).canonicalFilePath();
    QDirIterator it(
        target, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (info.isSymLink())
            fault("extraction made a symbolic link");
        if (!info.canonicalFilePath().startsWith(root + QLatin1Char('/')))
            fault("an extracted path leads outside the folder");
    }
    QDir(target).removeRecursively();
}

} // namespace FuzzTargets
