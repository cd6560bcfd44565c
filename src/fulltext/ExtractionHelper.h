#pragma once

#include <QStringList>

// The helper side of IsolatedExtractor: the vorn program started with the hidden option
// `--extract-document-text -` reads one document's path (UTF-8, one line) on its standard
// input, writes the document's text as UTF-8 on its standard output and exits. Its exit status
// tells the outcome (see the constants). Before it reads the document it limits its own
// address space, so that a document that makes a parser allocate without end ends the helper,
// not Vorn.
namespace ExtractionHelper
{

inline constexpr char kOption[] = "--extract-document-text";

inline constexpr int kExitText = 0;
inline constexpr int kExitSkipped = 3;
inline constexpr int kExitFailed = 4;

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

// Runs the helper; returns its exit status.
int run();

} // namespace ExtractionHelper
