/*
 * Wraps typed notes in a fixed HTML frame and unwraps them again for editing, so "a\nb" is stored
 * as "a<br>b" between the prefix and the suffix and comes back as "a\nb".
 */
#include "detail/NotesConversion.h"

QString storedNotesPrefix()
{
    return QStringLiteral("<html>\n"
                          "    <head>\n"
                          "        <meta charset=\"UTF-8\">\n"
                          "    </head>\n"
                          "    <body>\n"
                          "        <p>");
}

QString storedNotesSuffix()
{
    return QStringLiteral("</p>\n"
                          "    </body>\n"
                          "</html>");
}

QString notesToHTML(const QString &text)
{
    QString body = text;
    body.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    return storedNotesPrefix() + body + storedNotesSuffix();
}

QString htmlToEditableText(const QString &html)
{
    const QLatin1String open("<p>");
    const QLatin1String close("</p>");
    QString text = html;
    const qsizetype start = html.indexOf(open);
    if (start >= 0) {
        const qsizetype contentStart = start + open.size();
        // Searching from the end keeps a "</p>" typed inside the notes. For "<p>ab</p>",
        // contentStart is 3 and end is 5, which cuts out "ab"; a missing "</p>" gives -1 and fails
        // the test below.
        const qsizetype end = html.lastIndexOf(close);
        // A "</p>" that starts before the first "<p>" ends leaves no meaningful cut: keep it all.
        if (end >= contentStart)
            text = html.mid(contentStart, end - contentStart);
    }
    text.replace(QLatin1String("<br>"), QLatin1String("\n"));
    return text.trimmed();
}
