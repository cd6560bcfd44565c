#include "platform/ProcessMemory.h"

#include "TestSupport.h"

#include <QTest>

#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

class TestProcessMemory : public QObject
{
    Q_OBJECT

private slots:
    void largeBlocks_goBackToTheSystemOnFree();
};

void TestProcessMemory::largeBlocks_goBackToTheSystemOnFree()
{
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__)
    QSKIP("glibc's allocator only (the address sanitizer brings its own)");
#else
    ProcessMemory::returnLargeBlocksOnFree();
    // A save's buffers, freed, then asked for again: each time mapped on its own and unmapped
    // when freed, never left as free room in the heap.
    constexpr size_t kBlock = 24 * 1024 * 1024;
    const size_t heapFreeBefore = mallinfo2().fordblks;
    for (int round = 0; round < 3; ++round) {
        const size_t mappedBefore = mallinfo2().hblkhd;
        void *block = std::malloc(kBlock);
        QVERIFY(block);
        std::memset(block, round, kBlock);
        QVERIFY2(mallinfo2().hblkhd >= mappedBefore + kBlock, qPrintable(QString::number(round)));
        std::free(block);
        QVERIFY(mallinfo2().hblkhd < mappedBefore + kBlock);
    }
    QVERIFY(mallinfo2().fordblks < heapFreeBefore + kBlock);
#endif
}

VORN_GUILESS_TEST_MAIN(TestProcessMemory)
#include "tst_ProcessMemory.moc"
