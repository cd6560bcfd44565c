#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

class RegularFile;

// The text of a document, for the full-text index. Which files have one is decided by their
// name's suffix: PDF, plain text (.txt, .md, .markdown, .csv), HTML (.html, .htm),
// OpenDocument text (.odt) and Office Open XML documents (.docx). Everything else is skipped.
namespace DocumentText
{

enum class Format { none, pdf, plainText, html, openDocument, officeOpenXml };

Format formatOf(const QString &path);

// PDFs and office files are outside input read by large parsers: their text is read in a
// helper process (see IsolatedExtractor). Text and HTML files are read in place.
inline bool needsIsolation(Format format)
{
    return format == Format::pdf || format == Format::openDocument || format == Format::officeOpenXml;
}

// Larger files are not read at all.
inline constexpr qint64 kMaxFileSize = 200LL * 1024 * 1024;
// Text beyond this many characters is dropped.
inline constexpr qsizetype kMaxTextLength = 10 * 1024 * 1024;
// The most XML an office file may expand to; a document that holds more is refused as a bomb.
inline constexpr qint64 kMaxXmlSize = 256LL * 1024 * 1024;

struct Result {
    enum class Outcome {
        text, // `text` holds the document's text (possibly empty)
        skipped, // not a format with text, or too large: nothing to retry
        failed, // damaged, encrypted or hostile: `error` says why
    };
    Outcome outcome = Outcome::skipped;
    QString text;
    QString error;

    static Result ofText(QString text) { return { Outcome::text, std::move(text), {} }; }
    static Result skip(QString why) { return { Outcome::skipped, {}, std::move(why) }; }
    static Result failure(QString why) { return { Outcome::failed, {}, std::move(why) }; }
};

// Reads the document's text in this process, whatever its format. Only a regular file is read,
// opened without following a link.
Result extract(const QString &path);

// Opens the file as extract() reads it: on failure the file stays closed and the result says
// why (skipped when missing or too large, failed when not a regular file).
Result open(RegularFile &file, const QString &path);

// Bytes of a text file as text: UTF-8 when they are valid UTF-8 (a byte-order mark is
// dropped), else Latin-1.
QString decodeText(const QByteArray &bytes);

// The text of an office document's XML part (content.xml, or word/document.xml and the notes and
// comments beside it): its characters, with paragraphs, line breaks and tabs kept as such.
// Notes, note marks, comments, frames, table cells and fields are words of their own: they never
// run into the word before or after them. Deleted text of tracked changes, field codes and a
// comment's author and date are left out. `feed` returns the next piece of XML, empty at the end.
Result officeXmlText(Format format, const std::function<QByteArray()> &feed);

} // namespace DocumentText
