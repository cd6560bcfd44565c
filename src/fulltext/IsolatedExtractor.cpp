/*
 * Gets a document's text, in this process for some formats and through a helper process for the
 * others. The helper takes a path as one line on its input and answers with a header of outcome
 * and length, then that many bytes of UTF-8. It serves one document after another while its
 * answers stay in step; otherwise dropHelper() kills it, and the next document that needs a helper
 * starts another. The waits on QProcess block, so the calling thread needs no event loop.
 */
#include "fulltext/IsolatedExtractor.h"

#include "fulltext/ExtractionHelper.h"
#include "platform/RegularFile.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>

namespace
{

// The longest answer header the helper writes: "<outcome> <length>\n".
constexpr qsizetype kMaxHeader = 32;

} // namespace

IsolatedExtractor::IsolatedExtractor()
    : IsolatedExtractor(Options {})
{
}

IsolatedExtractor::IsolatedExtractor(Options options)
    : m_options(std::move(options))
{
    // Arguments given without a program are replaced too.
    if (m_options.program.isEmpty()) {
        m_options.program = QCoreApplication::applicationFilePath();
        m_options.arguments = ExtractionHelper::arguments();
    }
}

IsolatedExtractor::~IsolatedExtractor()
{
    if (m_helper) {
        // The process must have ended before its QProcess is destroyed.
        m_helper->kill();
        m_helper->waitForFinished(-1);
    }
}

// The refusals come first, so a format without text or a file that cannot be opened starts no
// helper.
DocumentText::Result IsolatedExtractor::extract(const QString &path)
{
    const DocumentText::Format format = DocumentText::formatOf(path);
    if (format == DocumentText::Format::none)
        return DocumentText::Result::skip(QStringLiteral("Ce format n’a pas de texte à indexer."));
    {
        RegularFile file;
        const DocumentText::Result refused = DocumentText::open(file, path);
        if (!file.isOpen())
            return refused;
    }
    if (!DocumentText::needsIsolation(format))
        return DocumentText::extract(path);
    return extractInHelper(path);
}

// Can be called with no helper. It destroys the QProcess, so a caller must not use an earlier
// reference to it afterwards; the failure it returns mostly serves as the caller's own result.
DocumentText::Result IsolatedExtractor::dropHelper(const QString &why)
{
    if (m_helper) {
        m_helper->kill();
        m_helper->waitForFinished(-1);
        m_helper.reset();
    }
    return DocumentText::Result::failure(why);
}

DocumentText::Result IsolatedExtractor::extractInHelper(const QString &path)
{
    using DocumentText::Result;
    // The path is one line of the helper's input.
    if (path.contains(QLatin1Char('\n')) || path.contains(QLatin1Char('\r')))
        return Result::failure(QStringLiteral("Le chemin du document ne peut pas être transmis au lecteur."));

    // A helper that wrote since its last answer is out of step with its documents.
    if (m_helper
        && (m_helper->state() != QProcess::Running || m_answered >= m_options.documentsPerHelper
            || m_helper->bytesAvailable() > 0 || m_helper->waitForReadyRead(0))) {
        // Replacing a helper is no failure of the document at hand, so the result is ignored. With
        // the default of 200 documents, the 201st gets a new helper.
        m_helper->closeWriteChannel();
        dropHelper({});
    }
    if (!m_helper) {
        m_helper = std::make_unique<QProcess>();
        m_helper->setProcessChannelMode(QProcess::SeparateChannels);
        m_helper->setStandardErrorFile(QProcess::nullDevice());
        m_helper->start(m_options.program, m_options.arguments, QIODevice::ReadWrite);
        ++m_started;
        m_answered = 0;
        // Starting has its own allowance: the deadline below begins once the helper runs, so a
        // first document can take up to about twice timeoutMs.
        if (!m_helper->waitForStarted(m_options.timeoutMs))
            return dropHelper(QStringLiteral("Le lecteur de documents n’a pas pu démarrer."));
    }
    QProcess &helper = *m_helper;
    // QProcess buffers the line and sends it during waitForReadyRead() below.
    helper.write(path.toUtf8() + '\n');

    const QDeadlineTimer deadline(m_options.timeoutMs);
    QByteArray output;
    qsizetype headerLength = -1; // with its line end
    int outcome = -1;
    qint64 length = -1;
    // In short slices, so that a cancel is seen soon; the deadline alone decides a hang.
    constexpr int kSliceMs = 100;
    for (;;) {
        output += helper.readAllStandardOutput();
        if (headerLength < 0) {
            const qsizetype end = output.indexOf('\n');
            if (end < 0 && output.size() > kMaxHeader)
                return dropHelper(QStringLiteral("Le lecteur de documents a répondu de façon illisible."));
            if (end >= 0) {
                // For the answer "1 5\nhello", end is 3 and headerLength becomes 4; the 9 bytes
                // less 4 make the 5 announced, and the loop ends.
                const QList<QByteArray> fields = output.left(end).split(' ');
                bool outcomeOk = false;
                bool lengthOk = false;
                if (fields.size() == 2) {
                    outcome = fields.at(0).toInt(&outcomeOk);
                    length = fields.at(1).toLongLong(&lengthOk);
                }
                if (!outcomeOk || !lengthOk || length < 0 || end > kMaxHeader)
                    return dropHelper(QStringLiteral("Le lecteur de documents a répondu de façon illisible."));
                // Refused on the announced length alone, before the rest is collected.
                if (length > m_options.outputLimit)
                    return dropHelper(QStringLiteral("Le document produit un texte démesuré."));
                headerLength = end + 1;
            }
        }
        if (headerLength >= 0 && output.size() - headerLength >= length)
            break;
        if (output.size() > m_options.outputLimit + kMaxHeader)
            return dropHelper(QStringLiteral("Le document produit un texte démesuré."));
        // The last bytes can still be unread when the process ends, so they are drained before an
        // answer is called incomplete.
        if (helper.state() != QProcess::Running) {
            helper.waitForFinished(-1);
            output += helper.readAllStandardOutput();
            if (headerLength < 0 || output.size() - headerLength < length)
                return dropHelper(QStringLiteral("La lecture du document a échoué (arrêt du lecteur)."));
            continue; // the whole answer came before the end
        }
        // The helper goes too, or the rest of its answer would be left in the way of the next
        // document's.
        if (m_cancel && m_cancel->load())
            return dropHelper(QStringLiteral("La lecture a été interrompue."));
        if (deadline.hasExpired())
            return dropHelper(QStringLiteral("La lecture du document a dépassé 10 secondes."));
        // With 5000 ms left the slice is 100, with 40 it is 40, and with 0 it is 1.
        const int slice = int(std::min<qint64>(kSliceMs, std::max<qint64>(deadline.remainingTime(), 1)));
        helper.waitForReadyRead(slice);
    }
    // More than the answer: the helper wrote out of turn, and is not trusted with the next one.
    if (output.size() - headerLength > length || helper.bytesAvailable() > 0)
        return dropHelper(QStringLiteral("Le lecteur de documents a répondu de façon illisible."));
    // Skipped and failed documents count too: a helper that reports them has answered in step and
    // stays alive.
    ++m_answered;
    switch (outcome) {
    case ExtractionHelper::kText: {
        QString text = QString::fromUtf8(output.constData() + headerLength, qsizetype(length));
        // outputLimit counts bytes and leaves room for three per character, so plain ASCII within
        // it can still exceed kMaxTextLength.
        if (text.size() > DocumentText::kMaxTextLength)
            text.truncate(DocumentText::kMaxTextLength);
        return Result::ofText(std::move(text));
    }
    case ExtractionHelper::kSkipped:
        return Result::skip(QStringLiteral("Le document n’a pas de texte à indexer."));
    case ExtractionHelper::kFailed:
        return Result::failure(QStringLiteral("Le document est endommagé, chiffré ou illisible."));
    default:
        return dropHelper(QStringLiteral("Le lecteur de documents a répondu de façon illisible."));
    }
}
