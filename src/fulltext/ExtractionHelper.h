#pragma once

#include <QStringList>

// The helper side of IsolatedExtractor: the vorn program started with the hidden option
// `--extract-document-text -` reads documents' paths on its standard input, one a line (UTF-8),
// and answers each on its standard output, in order, before it reads the next path:
//   "<outcome> <length>\n" then <length> bytes (the text in UTF-8 for kText, else nothing),
// where <outcome> is one of the constants below in decimal. It ends at the end of its input.
// Before it reads anything it limits its own address space, so that a document that makes a
// parser allocate without end ends the helper, not Vorn; the caller then starts a fresh helper
// for the next document.
namespace ExtractionHelper
{

inline constexpr char kOption[] = "--extract-document-text";

inline constexpr int kText = 0;
inline constexpr int kSkipped = 3;
inline constexpr int kFailed = 4;

// The helper's arguments, after the program.
inline QStringList arguments()
{
    return { QString::fromLatin1(kOption), QStringLiteral("-") };
}

// Whether this command line starts the helper.
bool isHelperCommandLine(int argc, char *argv[]);

// The address space the helper allows itself.
inline constexpr quint64 kAddressSpaceLimit = 1024ULL * 1024 * 1024;

// Whether the limit can be set on this system and build (not on Windows, and not under
// AddressSanitizer, which reserves terabytes of address space for itself). Without it the
// time limit and the output cap of IsolatedExtractor still hold.
bool canLimitAddressSpace();

// Runs the helper until the end of its input; returns its exit status (0, or kFailed when its
// output could not be written).
int run();

} // namespace ExtractionHelper
