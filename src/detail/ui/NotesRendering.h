#pragma once

#include "detail/NoteFont.h"

#include <QString>
#include <QTextBrowser>
#include <QTextDocument>

#include <memory>
#include <optional>

// A document for notes that never loads anything: images, style sheets and other resources
// named in the notes are neither fetched from the network nor read from disk.
class NotesDocument final : public QTextDocument
{
    Q_OBJECT
public:
    explicit NotesDocument(QObject *parent = nullptr);

protected:
    QVariant loadResource(int type, const QUrl &name) override;
};

// The browser that shows notes loads nothing either: QTextBrowser's own loader reads any local
// file it is asked for.
class NotesBrowser final : public QTextBrowser
{
    Q_OBJECT
public:
    using QTextBrowser::QTextBrowser;

    QVariant loadResource(int type, const QUrl &name) override;
};

// The stored notes as rich text: the HTML imported (every "<" that cannot open a tag escaped
// first), then every run set in the chosen family and size, keeping its bold and italic, all
// other attributes untouched. Images keep their place but name nothing, so none is ever read.
// Null when there is nothing to render (no notes, or an empty text).
std::unique_ptr<QTextDocument> renderNotes(const std::optional<QString> &notes, const NoteFont &font);

// The font for one run: the chosen family when the machine has it, else the system font, at
// the chosen size.
QFont noteRunFont(const NoteFont &font, bool bold, bool italic);
