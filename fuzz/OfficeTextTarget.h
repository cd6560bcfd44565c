#pragma once

// The body of the office-text harness (.odt and .docx), shared with the test that replays its
// corpus and every input that once made it fail. It returns normally for any input the reader
// handles safely and aborts where the reader is wrong.
//
// The first byte of an input chooses what the rest is: 0 and 1 the XML text part of an .odt or a
// .docx, given to the reader in pieces; 2 and 3 a whole .odt or .docx file (a ZIP archive).

#include "fulltext/DocumentText.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace OfficeTextTarget
{

[[noreturn]] inline void fault(const char *what)
{
    std::fprintf(stderr, "fuzz fault: %s\n", what);
    std::abort();
}

inline void checkResult(const DocumentText::Result &result)
{
    using Outcome = DocumentText::Result::Outcome;
    if (result.outcome == Outcome::failed && result.error.isEmpty())
        fault("a refused document gives no reason");
    if (result.outcome == Outcome::skipped)
        fault("an office document is skipped");
    if (result.text.size() > DocumentText::kMaxTextLength)
        fault("the text is longer than the limit");
    if (!QStringView(result.text).isValidUtf16())
        fault("the text is not valid UTF-16");
}

// The XML reader, fed `xml` in pieces of `piece` bytes.
inline DocumentText::Result readXml(DocumentText::Format format, const QByteArray &xml, qsizetype piece)
{
    qsizetype at = 0;
    return DocumentText::officeXmlText(format, [&]() -> QByteArray {
        const QByteArray chunk = xml.mid(at, piece);
        at += chunk.size();
        return chunk;
    });
}

inline void officeText(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    const int mode = quint8(bytes.at(0)) % 4;
    const QByteArray payload = bytes.mid(1);
    const DocumentText::Format format
        = mode % 2 == 0 ? DocumentText::Format::openDocument : DocumentText::Format::officeOpenXml;
    if (mode < 2) {
        const DocumentText::Result whole = readXml(format, payload, std::max<qsizetype>(payload.size(), 1));
        checkResult(whole);
        // How the XML arrives must not change what is read.
        const qsizetype piece = 1 + qsizetype(quint8(payload.isEmpty() ? 0 : payload.back())) % 61;
        const DocumentText::Result pieces = readXml(format, payload, piece);
        if (pieces.outcome != whole.outcome || pieces.text != whole.text)
            fault("the text depends on how the XML arrives");
        return;
    }
    static QTemporaryDir work;
    if (!work.isValid())
        fault("no temporary folder");
    QDir().mkpath(work.path());
    const QString path = work.filePath(mode == 2 ? QStringLiteral("input.odt") : QStringLiteral("input.docx"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(payload) != payload.size())
            fault("cannot write the input");
    }
    checkResult(DocumentText::extract(path));
}

} // namespace OfficeTextTarget
