#include "records/NotesConversion.h"

#include <QRegularExpression>
#include <QStringView>

namespace
{

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isAsciiAlphanumeric(QChar c)
{
    return isAsciiLetter(c) || (c >= u'0' && c <= u'9');
}

// HTML5 opens a tag, an end tag, a comment or a declaration only where one of these follows
// the "<"; any other "<" is text.
bool opensMarkup(const QString &html, qsizetype at)
{
    if (at + 1 >= html.size())
        return false;
    const QChar next = html.at(at + 1);
    return isAsciiLetter(next) || next == u'/' || next == u'!' || next == u'?';
}

// No-break spaces are typed on purpose (French puts one before ":" and inside « »): trimming
// keeps them like any other character.
bool isTrimmedSpace(QChar c)
{
    return c.isSpace() && c != QChar::Nbsp && c != QChar(0x2007) && c != QChar(0x202f);
}

QString trimmedKeepingNoBreakSpaces(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmedSpace(text.at(begin)))
        ++begin;
    while (end > begin && isTrimmedSpace(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// The longest named reference HTML5 knows has 31 characters after the "&".
constexpr qsizetype kLongestReference = 32;

} // namespace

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
        const qsizetype end = html.lastIndexOf(close);
        // A "</p>" that starts before the first "<p>" ends leaves no meaningful cut: keep it all.
        if (end >= contentStart)
            text = html.mid(contentStart, end - contentStart);
    }
    text.replace(QLatin1String("<br>"), QLatin1String("\n"));
    if (text.contains(QLatin1Char('&'))) {
        static const QRegularExpression noBreakSpace(QStringLiteral("&(?:nbsp|#0*160|#[xX]0*[aA]0);"));
        text.replace(noBreakSpace, QString(QChar::Nbsp));
    }
    return trimmedKeepingNoBreakSpaces(text);
}

QString escapeStrayLessThan(const QString &html)
{
    QString escaped;
    qsizetype copied = 0;
    for (qsizetype at = html.indexOf(u'<'); at >= 0; at = html.indexOf(u'<', at + 1)) {
        if (opensMarkup(html, at))
            continue;
        if (copied == 0)
            escaped.reserve(html.size() + 64);
        escaped.append(QStringView(html).mid(copied, at - copied));
        escaped.append(QLatin1String("&lt;"));
        copied = at + 1;
    }
    if (copied == 0)
        return html;
    escaped.append(QStringView(html).mid(copied));
    return escaped;
}

qsizetype notesCutPosition(const QString &html, qsizetype limit)
{
    if (html.size() <= limit)
        return html.size();
    limit = qMax<qsizetype>(limit, 0);

    // A forward scan of the part kept, with just enough of HTML's rules to know whether the
    // limit falls inside a tag (quoted values may hold ">"), a comment or a reference.
    enum class State { text, tag, quoted, comment };
    State state = State::text;
    qsizetype markupStart = 0;
    qsizetype referenceStart = -1;
    bool afterEquals = false;
    QChar quote;
    for (qsizetype i = 0; i < limit; ++i) {
        const QChar c = html.at(i);
        switch (state) {
        case State::text:
            if (c == u'<' && opensMarkup(html, i)) {
                markupStart = i;
                referenceStart = -1;
                afterEquals = false;
                state = QStringView(html).mid(i, 4) == QLatin1String("<!--") ? State::comment : State::tag;
            } else if (c == u'&') {
                referenceStart = i;
            } else if (referenceStart >= 0 && !isAsciiAlphanumeric(c) && c != u'#') {
                referenceStart = -1;
            }
            break;
        case State::tag:
            if (c == u'>') {
                state = State::text;
            } else if (c == u'=') {
                afterEquals = true;
            } else if (afterEquals && (c == u'"' || c == u'\'')) {
                quote = c;
                state = State::quoted;
                afterEquals = false;
            } else if (!c.isSpace()) {
                afterEquals = false;
            }
            break;
        case State::quoted:
            if (c == quote)
                state = State::tag;
            break;
        case State::comment:
            // "-->", its dashes after the opening "<!--".
            if (c == u'>' && i - 2 >= markupStart + 4 && html.at(i - 1) == u'-' && html.at(i - 2) == u'-')
                state = State::text;
            break;
        }
    }

    qsizetype cut = limit;
    if (state != State::text)
        cut = markupStart;
    else if (referenceStart >= 0 && limit - referenceStart <= kLongestReference)
        cut = referenceStart;
    if (cut > 0 && html.at(cut - 1).isHighSurrogate())
        --cut;
    return cut;
}
