#pragma once

// Documents for the full-text tests, written by hand so that every byte is known: small PDFs
// (plain, damaged, encrypted), .odt and .docx files (through libzip), and a .docx whose text
// part inflates to more than the reader accepts.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QTest>

#include "TestSupport.h"

#include <zip.h>

namespace DocumentFixtures
{

using TestSupport::writeFile;

// A one-page PDF showing `lines` (Latin-1 text, WinAnsi encoding) in Helvetica. `extraTrailer`
// goes into the trailer dictionary (for an /Encrypt entry).
inline QByteArray pdf(
    const QList<QByteArray> &lines, const QByteArray &extraObject = {}, const QByteArray &extraTrailer = {})
{
    QByteArray content = "BT /F1 12 Tf 72 720 Td 14 TL\n";
    for (QByteArray line : lines) {
        line.replace('\\', "\\\\").replace('(', "\\(").replace(')', "\\)");
        content += "(" + line + ") Tj T*\n";
    }
    content += "ET\n";
    QList<QByteArray> objects {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
        "/Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream",
    };
    if (!extraObject.isEmpty())
        objects.append(extraObject);
    QByteArray out = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        offsets.append(out.size());
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects.at(i) + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R " + extraTrailer
        + " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

// A PDF with the standard security handler and a user password that is not empty: it cannot be
// read without the password.
inline QByteArray encryptedPdf()
{
    const QByteArray o(32, '\x41');
    const QByteArray u(32, '\x7e');
    const QByteArray encrypt = "<< /Filter /Standard /V 1 /R 2 /O <" + o.toHex() + "> /U <" + u.toHex() + "> /P -4 >>";
    return pdf({ "secret chaudiere" }, encrypt,
        "/Encrypt 6 0 R /ID [<0123456789abcdef0123456789abcdef> <0123456789abcdef0123456789abcdef>]");
}

// A ZIP file of these entries, each deflated.
inline void writeZip(const QString &path, const QList<std::pair<QByteArray, QByteArray>> &entries)
{
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    QVERIFY(archive);
    for (const auto &[name, data] : entries) {
        // libzip reads the buffer when the archive closes: keep a copy it frees itself.
        void *copy = malloc(size_t(std::max<qsizetype>(data.size(), 1)));
        memcpy(copy, data.constData(), size_t(data.size()));
        zip_source_t *source = zip_source_buffer(archive, copy, zip_uint64_t(data.size()), 1);
        QVERIFY(source);
        QVERIFY(zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8) >= 0);
    }
    QCOMPARE(zip_close(archive), 0);
}

inline QByteArray odtContent(const QList<QByteArray> &paragraphs)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content "
                     "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                     "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:text>";
    for (const QByteArray &p : paragraphs)
        xml += "<text:p>" + p + "</text:p>";
    return xml + "</office:text></office:body></office:document-content>";
}

inline void writeOdt(const QString &path, const QList<QByteArray> &paragraphs)
{
    writeZip(
        path, { { "mimetype", "application/vnd.oasis.opendocument.text" }, { "content.xml", odtContent(paragraphs) } });
}

inline QByteArray docxDocument(const QList<QByteArray> &paragraphs)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<w:document "
                     "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
    for (const QByteArray &p : paragraphs)
        xml += "<w:p><w:r><w:t>" + p + "</w:t></w:r></w:p>";
    return xml + "</w:body></w:document>";
}

inline void writeDocx(const QString &path, const QList<QByteArray> &paragraphs)
{
    writeZip(path, { { "[Content_Types].xml", "<Types/>" }, { "word/document.xml", docxDocument(paragraphs) } });
}

// A .docx of a few hundred kilobytes whose word/document.xml inflates to more than the reader
// takes in (blank space inside the body: well-formed, and no text to stop at).
inline void writeDocxBomb(const QString &path, qint64 inflatedSize)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<w:document "
                     "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
    xml += QByteArray(inflatedSize, ' ');
    xml += "</w:body></w:document>";
    writeZip(path, { { "word/document.xml", xml } });
}

} // namespace DocumentFixtures
