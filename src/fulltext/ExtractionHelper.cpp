#include "fulltext/ExtractionHelper.h"

#include "fulltext/DocumentText.h"

#include <QFile>

#include <cstdio>
#include <cstring>

#if defined(Q_OS_UNIX)
#include <sys/resource.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define VORN_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORN_ADDRESS_SANITIZER 1
#endif
#endif

namespace ExtractionHelper
{

bool isHelperCommandLine(int argc, char *argv[])
{
    return argc == 3 && std::strcmp(argv[1], kOption) == 0 && std::strcmp(argv[2], "-") == 0;
}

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
    limit.rlim_cur = wanted;
    setrlimit(RLIMIT_AS, &limit);
#endif
}

} // namespace

int run()
{
    limitAddressSpace();
    QByteArray line;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, stdin)) {
        line += buffer;
        if (line.endsWith('\n'))
            break;
    }
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    const QString path = QString::fromUtf8(line);
    if (path.isEmpty())
        return kExitFailed;

    const DocumentText::Result result = DocumentText::extract(path);
    switch (result.outcome) {
    case DocumentText::Result::Outcome::text: {
        const QByteArray utf8 = result.text.toUtf8();
        if (std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stdout) != size_t(utf8.size()))
            return kExitFailed;
        return std::fflush(stdout) == 0 ? kExitText : kExitFailed;
    }
    case DocumentText::Result::Outcome::skipped:
        std::fputs(result.error.toUtf8().constData(), stderr);
        return kExitSkipped;
    case DocumentText::Result::Outcome::failed:
        break;
    }
    std::fputs(result.error.toUtf8().constData(), stderr);
    return kExitFailed;
}

} // namespace ExtractionHelper
