#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>

// The first place of `needle` in [haystack, haystack + length), or nullptr. memmem where the C
// library has one (glibc, macOS, the BSDs), a standard searcher elsewhere.
inline const char *findBytes(const char *haystack, size_t length, const char *needle, size_t needleLength)
{
#if (defined(__GLIBC__) || defined(__APPLE__) || defined(__FreeBSD__)) && !defined(VORN_FORCE_PORTABLE_FALLBACK)
    return static_cast<const char *>(memmem(haystack, length, needle, needleLength));
#else
    if (needleLength == 0)
        return haystack;
    const char *const end = haystack + length;
    const char *const found
        = std::search(haystack, end, std::boyer_moore_horspool_searcher(needle, needle + needleLength));
    return found == end ? nullptr : found;
#endif
}
