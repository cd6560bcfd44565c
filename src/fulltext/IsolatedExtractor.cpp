#include "fulltext/IsolatedExtractor.h"

#include "fulltext/ExtractionHelper.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>

IsolatedExtractor::IsolatedExtractor()
    : IsolatedExtractor(Options {})
{
}

IsolatedExtractor::IsolatedExtractor(Options options)
    : m_options(std::move(options))
{
    if (m_options.program.isEmpty()) {
        m_options.program = QCoreApplication::applicationFilePath();
        m_options.arguments = ExtractionHelper::arguments();
    }
}

DocumentText::Result IsolatedExtractor::extract(const QString &path) const
{
    const DocumentText::Format format = DocumentText::formatOf(path);
    if (format == DocumentText::Format::none)
        return DocumentText::Result::skip(QStringLiteral("Ce format n’a pas de texte à indexer."));
    const QFileInfo info(path);
    if (!info.isFile())
        return DocumentText::Result::skip(QStringLiteral("Le fichier est introuvable."));
    if (info.size() > DocumentText::kMaxFileSize)
        return DocumentText::Result::skip(QStringLiteral("Le fichier dépasse 200 Mo."));
    if (!DocumentText::needsIsolation(format))
        return DocumentText::extract(path);
    return extractInHelper(path);
}

DocumentText::Result IsolatedExtractor::extractInHelper(const QString &path) const
{
    using DocumentText::Result;
    QProcess helper;
    helper.setProcessChannelMode(QProcess::SeparateChannels);
    helper.setStandardErrorFile(QProcess::nullDevice());
    helper.start(m_options.program, m_options.arguments, QIODevice::ReadWrite);
    if (!helper.waitForStarted(m_options.timeoutMs))
        return Result::failure(QStringLiteral("Le lecteur de documents n’a pas pu démarrer."));
    helper.write(path.toUtf8() + '\n');
    helper.closeWriteChannel();

    const QDeadlineTimer deadline(m_options.timeoutMs);
    QByteArray output;
    const auto stop = [&helper](const QString &why) {
        helper.kill();
        helper.waitForFinished(-1);
        return Result::failure(why);
    };
    // In short slices, so that a cancel is seen soon; the deadline alone decides a hang.
    constexpr int kSliceMs = 100;
    while (helper.state() != QProcess::NotRunning) {
        if (m_cancel && m_cancel->load())
            return stop(QStringLiteral("La lecture a été interrompue."));
        if (deadline.hasExpired())
            return stop(QStringLiteral("La lecture du document a dépassé 10 secondes."));
        const int slice = int(std::min<qint64>(kSliceMs, std::max<qint64>(deadline.remainingTime(), 1)));
        if (helper.waitForReadyRead(slice))
            output += helper.readAll();
        else if (helper.state() != QProcess::NotRunning)
            helper.waitForFinished(slice); // its output ended: wait for the exit, not for data
        output += helper.readAll();
        if (output.size() > m_options.outputLimit)
            return stop(QStringLiteral("Le document produit un texte démesuré."));
    }
    output += helper.readAll();
    if (output.size() > m_options.outputLimit)
        return Result::failure(QStringLiteral("Le document produit un texte démesuré."));
    if (helper.exitStatus() != QProcess::NormalExit)
        return Result::failure(QStringLiteral("La lecture du document a échoué (arrêt du lecteur)."));
    switch (helper.exitCode()) {
    case ExtractionHelper::kExitText: {
        QString text = QString::fromUtf8(output);
        if (text.size() > DocumentText::kMaxTextLength)
            text.truncate(DocumentText::kMaxTextLength);
        return Result::ofText(std::move(text));
    }
    case ExtractionHelper::kExitSkipped:
        return Result::skip(QStringLiteral("Le document n’a pas de texte à indexer."));
    default:
        return Result::failure(QStringLiteral("Le document est endommagé, chiffré ou illisible."));
    }
}
