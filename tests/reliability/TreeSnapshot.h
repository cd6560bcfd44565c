/*
 * Reduces a folder to a sorted map from relative path to a short text: a link's target, a folder
 * marker or a content hash. Two such maps, taken before and after an operation, are then compared
 * key by key; permissions and times play no part.
 */
#pragma once

// Every file, folder and link below a folder with its bytes, to prove that a refused or
// failed operation changed nothing.

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QStringList>

namespace TreeSnapshot
{

using Tree = QMap<QString, QByteArray>;

inline Tree take(const QString &root)
{
    Tree tree;
    QDirIterator it(
        root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString key = QDir(root).relativeFilePath(path);
        // Links are tested first because isDir() follows them: a link to a folder would otherwise
        // be recorded as a plain folder and its target lost.
        if (info.isSymLink()) {
            tree.insert(key, "link:" + QFile::encodeName(info.symLinkTarget()));
        } else if (info.isDir()) {
            tree.insert(key, "folder");
        } else {
            QFile file(path);
            // A file that can't be opened still gets a key, so its later removal shows.
            tree.insert(key,
                file.open(QIODevice::ReadOnly)
                    ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()
                    : QByteArray("unreadable"));
        }
    }
    return tree;
}

// A readable account of what differs, for failure messages.
inline QString difference(const Tree &before, const Tree &after)
{
    QStringList lines;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!after.contains(it.key()))
            lines.append(QStringLiteral("gone: ") + it.key());
        else if (after.value(it.key()) != it.value())
            lines.append(QStringLiteral("changed: ") + it.key());
    }
    // Shared keys were compared above, so only additions remain: {a:1, b:2} against {b:3, c:4}
    // gives "gone: a; changed: b; new: c", and equal trees give an empty string.
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!before.contains(it.key()))
            lines.append(QStringLiteral("new: ") + it.key());
    }
    return lines.join(QStringLiteral("; "));
}

} // namespace TreeSnapshot
