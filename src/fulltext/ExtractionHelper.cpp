/*
 * Turns lines of standard input into framed answers on standard output. run() caps the process's
 * memory, then loops: readPath() takes a line, DocumentText::extract() reads that document in this
 * very process, and answer() writes the outcome with its bytes. Nothing is carried from one
 * document to the next except the process itself. The loop ends at the end of the input or at the
 * first answer that cannot be written.
 */
#include "fulltext/ExtractionHelper.h"

#include "fulltext/DocumentText.h"

#include <QFile>

#include <cstdio>
#include <cstring>

#if defined(Q_OS_UNIX)
#include <sys/resource.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
// The two spellings are tested apart: a compiler without __has_feature could not parse the call in
// the same condition.
#define VORN_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORN_ADDRESS_SANITIZER 1
#endif
#endif

namespace ExtractionHelper
{

// The count is tested first, so that argv[1] and argv[2] are read only when they exist.
bool isHelperCommandLine(int argc, char *argv[])
{
    return argc == 3 && std::strcmp(argv[1], kOption) == 0 && std::strcmp(argv[2], "-") == 0;
}

// Keep this condition the same as the one in limitAddressSpace().
bool canLimitAddressSpace()
{
#if defined(Q_OS_UNIX) && !defined(VORN_ADDRESS_SANITIZER)
    return true;
#else
    return false;
#endif
}

namespace
{

void limitAddressSpace()
{
#if defined(Q_OS_UNIX) && !defined(VORN_ADDRESS_SANITIZER)
    struct rlimit limit {
    };
    if (getrlimit(RLIMIT_AS, &limit) != 0)
        return;
    const rlim_t wanted = rlim_t(kAddressSpaceLimit);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted)
        return; // already tighter
    // The soft limit alone is changed; the hard one is passed back as it was read.
    limit.rlim_cur = wanted;
    setrlimit(RLIMIT_AS, &limit);
#endif
}

} // namespace

namespace
{

// The next path on standard input, without its line end; false at the end of the input.
bool readPath(QByteArray &line)
{
    line.clear();
    char buffer[4096];
    // Tells an empty line, which returns true, from the end of the input.
    bool any = false;
    // A piece holds at most 4095 bytes: a path of 5000 bytes and its line end arrive as 4095, then
    // 906.
    while (std::fgets(buffer, sizeof buffer, stdin)) {
        any = true;
        line += buffer;
        if (line.endsWith('\n'))
            break;
    }
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return any;
}

// The length counts UTF-8 bytes, not characters: the text "é" goes out as "0 2\n" and two bytes.
bool answer(int outcome, const QByteArray &bytes)
{
    const QByteArray header = QByteArray::number(outcome) + ' ' + QByteArray::number(bytes.size()) + '\n';
    if (std::fwrite(header.constData(), 1, size_t(header.size()), stdout) != size_t(header.size()))
        return false;
    if (!bytes.isEmpty() && std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) != size_t(bytes.size()))
        return false;
    // Output to a pipe is buffered: without the flush the caller could wait for an answer still
    // held here.
    return std::fflush(stdout) == 0;
}

} // namespace

int run()
{
    limitAddressSpace();
    QByteArray line;
    while (readPath(line)) {
        const QString path = QString::fromUtf8(line);
        if (path.isEmpty()) {
            // An empty line gets its answer too ("4 0\n"), so that answers stay in step with
            // lines.
            if (!answer(kFailed, {}))
                return kFailed;
            continue;
        }
        const DocumentText::Result result = DocumentText::extract(path);
        bool written = false;
        switch (result.outcome) {
        case DocumentText::Result::Outcome::text:
            written = answer(kText, result.text.toUtf8());
            break;
        case DocumentText::Result::Outcome::skipped:
            written = answer(kSkipped, {});
            break;
        case DocumentText::Result::Outcome::failed:
            // The reason in result.error is not sent, just the outcome.
            written = answer(kFailed, {});
            break;
        }
        if (!written)
            return kFailed;
    }
    return 0;
}

} // namespace ExtractionHelper
