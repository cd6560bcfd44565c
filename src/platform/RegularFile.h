#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <limits>

// Reading a file that Vorn did not choose itself: anything a sync engine, another machine or
// another program may have put in a synced folder. Such a name can hold a symbolic link to a
// private file of this machine, a FIFO that never answers or a device that never ends; only a
// regular file is read, and never more than the caller's limit, even if it grows meanwhile.
//
// On POSIX systems the file is opened without following a link and without blocking, then told
// a regular file by the descriptor itself, so nothing can be swapped in between. Elsewhere the
// same is checked on the name after opening.
class RegularFile final : public QFile
{
public:
    // Whether a symbolic link at the name's end is followed. Only a file Vorn names itself and
    // that the user may have linked on purpose (the data file) is followed, and then only to a
    // regular file.
    enum class Links { refuse, follow };

    // For a file whose size only the disk bounds (an attachment copied or archived as it is).
    static constexpr qint64 kNoLimit = std::numeric_limits<qint64>::max() - 1;

    RegularFile() = default;

    // Which file a name held when it was looked at: the same file opened later has the same
    // identity, and a copy put in its place another one.
    struct Identity {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modified = 0; // seconds since 1970
        // When the file's inode last changed, in nanoseconds where the system tells them: a
        // file made in place of another may take its inode number, never this time.
        qint64 inodeChanged = 0;
    };

    // A folder opened once, whose files are then looked at and opened by their name directly
    // inside it, never through a link, whatever its path names meanwhile. Holds one descriptor
    // on POSIX systems; elsewhere it names the folder and the checks run on the names.
    class Folder final
    {
        Q_DISABLE_COPY_MOVE(Folder)

    public:
        explicit Folder(const QString &path);
        ~Folder();
        const QString &path() const { return m_path; }
        bool isOpen() const;

        enum class Look { regular, notRegular, missing, failed };
        // What `name` is, without following a link; a regular file's identity fills `identity`.
        Look look(const QString &name, Identity *identity, QString *error) const;

    private:
        friend class RegularFile;
        QString m_path;
        int m_fd = -1;
    };

    // Opens `name` inside the folder for reading only when it is still the regular file that
    // Folder::look saw, unchanged since; anything else (another file, a link, a file written
    // since) is refused with "« name » a changé pendant la sauvegarde.".
    bool openLooked(const Folder &folder, const QString &name, const Identity &identity, QString *error);
    static QString changedText(const QString &path);

    // Opens `path` for reading when it is a regular file of at most `limit` bytes; when `folder`
    // is given, the file must also lie directly inside it. On failure the text says why:
    // "« name » n’est pas un fichier ordinaire." for anything but a regular file.
    bool openRegular(
        const QString &path, qint64 limit, QString *error, Links links = Links::refuse, const QString &folder = {});

    // Why the last openRegular failed.
    enum class Refusal { none, notRegular, tooLarge, failed };
    Refusal refusal() const { return m_refusal; }

    // Reading stopped because the file grew past its limit.
    bool tooLarge() const { return m_tooLarge; }

    bool seek(qint64 position) override;

    // The refusal of anything but a regular file.
    static QString notRegularText(const QString &path);
    static QString tooLargeText(const QString &path);

    // Reads the whole file under the same rules.
    static bool readWhole(const QString &path, qint64 limit, QByteArray *bytes, QString *error,
        Links links = Links::refuse, const QString &folder = {});

protected:
    qint64 readData(char *data, qint64 maxSize) override;

private:
    qint64 m_limit = 0;
    qint64 m_offset = 0;
    bool m_tooLarge = false;
    Refusal m_refusal = Refusal::none;
};
