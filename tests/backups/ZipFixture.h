#pragma once

// Hand-made ZIP archives for the backup tests: every field can be set, so the tests can build
// the damaged and hostile archives that no well-behaved writer produces. Also runs the
// Info-ZIP tools, the reference peers of the archive format.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QTest>
#include <QtEndian>

#include <array>
#include <optional>

namespace ZipFixture
{

inline quint32 crc32(const QByteArray &data)
{
    static const auto table = [] {
        std::array<quint32, 256> t {};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data)
        crc = table[(crc ^ static_cast<quint8>(byte)) & 0xFFu] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Raw deflate data (ZIP method 8): qCompress gives a 4-byte length, a zlib header of 2 bytes,
// the deflate stream and a 4-byte Adler-32.
inline QByteArray rawDeflate(const QByteArray &data)
{
    const QByteArray z = qCompress(data, 9);
    return z.mid(6, z.size() - 10);
}

struct Entry {
    QByteArray name;
    QByteArray data;
    quint16 method = 0; // 0 stored, 8 deflated
    std::optional<quint32> unixMode; // with a mode the entry is marked as made on Unix
    std::optional<quint32> crc; // a lying CRC-32
    std::optional<quint32> size; // a lying uncompressed size (both headers agree on it)
};

inline Entry file(const QByteArray &name, const QByteArray &data, quint16 method = 0)
{
    return { name, data, method, 0100644u, std::nullopt, std::nullopt };
}
inline Entry folder(const QByteArray &name)
{
    return { name, {}, 0, 040755u, std::nullopt, std::nullopt };
}

inline QByteArray build(const QList<Entry> &entries)
{
    QByteArray out;
    QByteArray central;
    auto put16 = [](QByteArray &b, quint32 v) {
        char c[2];
        qToLittleEndian(static_cast<quint16>(v), c);
        b.append(c, 2);
    };
    auto put32 = [](QByteArray &b, quint32 v) {
        char c[4];
        qToLittleEndian(v, c);
        b.append(c, 4);
    };
    for (const Entry &e : entries) {
        const QByteArray stored = e.method == 8 ? rawDeflate(e.data) : e.data;
        const quint32 crc = e.crc.value_or(crc32(e.data));
        const quint32 size = e.size.value_or(static_cast<quint32>(e.data.size()));
        const quint32 offset = static_cast<quint32>(out.size());
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, 0);
        put16(out, e.method);
        put16(out, 0);
        put16(out, 0x21);
        put32(out, crc);
        put32(out, static_cast<quint32>(stored.size()));
        put32(out, size);
        put16(out, static_cast<quint32>(e.name.size()));
        put16(out, 0);
        out.append(e.name);
        out.append(stored);

        put32(central, 0x02014b50);
        put16(central, (e.unixMode ? 3u << 8 : 0u) | 20u);
        put16(central, 20);
        put16(central, 0);
        put16(central, e.method);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, crc);
        put32(central, static_cast<quint32>(stored.size()));
        put32(central, size);
        put16(central, static_cast<quint32>(e.name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, e.unixMode.value_or(0) << 16 | (e.name.endsWith('/') ? 0x10u : 0u));
        put32(central, offset);
        central.append(e.name);
    }
    const quint32 centralOffset = static_cast<quint32>(out.size());
    out.append(central);
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<quint32>(entries.size()));
    put16(out, static_cast<quint32>(entries.size()));
    put32(out, static_cast<quint32>(central.size()));
    put32(out, centralOffset);
    put16(out, 0);
    return out;
}

inline void write(const QString &path, const QList<Entry> &entries)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(build(entries)), build(entries).size());
}

struct Run {
    int exitCode = -1;
    QString output;
};

// Runs one of the Info-ZIP tools; the test is skipped when they are not installed.
inline Run run(const QString &program, const QStringList &arguments, const QString &workingDirectory = {})
{
    QProcess process;
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(600000))
        return {};
    return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        QString::fromUtf8(process.readAll()) };
}

inline bool haveInfoZip()
{
    return !QStandardPaths::findExecutable(QStringLiteral("zip")).isEmpty()
        && !QStandardPaths::findExecutable(QStringLiteral("unzip")).isEmpty()
        && !QStandardPaths::findExecutable(QStringLiteral("zipinfo")).isEmpty();
}

// The entry names and methods as zipinfo lists them: "name" -> "stor", "defN", ...
inline QMap<QString, QString> zipinfoMethods(const QString &archive)
{
    // -rw-r--r--  3.0 unx        6 bx stor 26-Dec-18 10:11 F/a.txt
    static const QRegularExpression row(
        QStringLiteral("^\\S{10}\\s+\\d+\\.\\d+\\s+\\S+\\s+\\d+\\s+\\S+\\s+(\\S+)\\s+\\S+\\s+\\S+\\s(.+)$"));
    QMap<QString, QString> methods;
    const Run listing = run(QStringLiteral("zipinfo"), { archive });
    for (const QString &line : listing.output.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = row.match(line);
        if (m.hasMatch())
            methods.insert(m.captured(2), m.captured(1));
    }
    return methods;
}

} // namespace ZipFixture
