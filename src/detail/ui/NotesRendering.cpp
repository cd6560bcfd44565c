#include "detail/ui/NotesRendering.h"

#include "records/NotesConversion.h"

#include <QFontDatabase>
#include <QTextBlock>
#include <QTextCursor>

#include <vector>

NotesDocument::NotesDocument(QObject *parent)
    : QTextDocument(parent)
{
    // Without a provider of its own, a document falls back on the application-wide one.
    setResourceProvider([](const QUrl &) { return QVariant(); });
}

QVariant NotesDocument::loadResource(int type, const QUrl &name)
{
    Q_UNUSED(type);
    Q_UNUSED(name);
    return {};
}

QVariant NotesBrowser::loadResource(int type, const QUrl &name)
{
    Q_UNUSED(type);
    Q_UNUSED(name);
    return {};
}

QFont noteRunFont(const NoteFont &font, bool bold, bool italic)
{
    QFont run = !font.family.isEmpty() && QFontDatabase::hasFamily(font.family)
        ? QFont(font.family)
        : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    run.setPointSizeF(font.pointSize);
    run.setBold(bold);
    run.setItalic(italic);
    return run;
}

namespace
{

struct Run {
    int position;
    int length;
    QTextCharFormat format;
};

// Only the font's family, size, weight and slant change; underline, colours, anchors and the
// like stay as the importer made them.
void setRunFont(QTextCharFormat &format, const QFont &font)
{
    format.clearProperty(QTextFormat::FontPixelSize);
    format.clearProperty(QTextFormat::FontSizeAdjustment);
    format.clearProperty(QTextFormat::FontStyleName);
    format.setFontFamilies(QStringList { font.family() });
    format.setFontPointSize(font.pointSizeF());
    format.setFontWeight(font.weight());
    format.setFontItalic(font.italic());
}

} // namespace

std::unique_ptr<QTextDocument> renderNotes(const std::optional<QString> &notes, const NoteFont &font)
{
    if (!notes || notes->isEmpty())
        return nullptr;

    auto document = std::make_unique<NotesDocument>();
    document->setUndoRedoEnabled(false);
    document->setDefaultFont(noteRunFont(font, false, false));
    document->setHtml(escapeStrayLessThan(*notes));

    // Collected first: changing formats may merge fragments under a live iterator.
    std::vector<Run> runs;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.isValid())
                runs.push_back({ fragment.position(), fragment.length(), fragment.charFormat() });
        }
    }

    // Four fonts at most; asking the font database once per run is far too slow for long notes.
    const QFont fonts[2][2] = { { noteRunFont(font, false, false), noteRunFont(font, false, true) },
        { noteRunFont(font, true, false), noteRunFont(font, true, true) } };
    QTextCursor cursor(document.get());
    cursor.beginEditBlock();
    for (Run &run : runs) {
        const QFont imported = run.format.font();
        setRunFont(run.format, fonts[imported.bold() ? 1 : 0][imported.italic() ? 1 : 0]);
        // Qt's image handler reads an image named by a path itself when loadResource gives
        // nothing (a FIFO blocks it for good); nameless, it shows Qt's placeholder icon.
        if (run.format.isImageFormat())
            run.format.clearProperty(QTextFormat::ImageName);
        cursor.setPosition(run.position);
        cursor.setPosition(run.position + run.length, QTextCursor::KeepAnchor);
        cursor.setCharFormat(run.format);
    }
    cursor.endEditBlock();
    return document;
}
