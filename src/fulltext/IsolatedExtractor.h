#pragma once

#include "fulltext/DocumentText.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

class QProcess;

// Reads a document's text the way the index does: text and HTML files in this process, PDFs
// and office files in a helper process (ExtractionHelper) with limits on its time, memory and
// output. The helper stays alive from one document to the next; a document that crashes it,
// hangs it, makes it write without end or answer out of turn costs only its own text (the
// outcome is `failed`): that helper is killed and the next document gets a fresh one.
// One extractor serves one thread at a time; each reading thread makes its own.
class IsolatedExtractor final
{
    Q_DISABLE_COPY_MOVE(IsolatedExtractor)

public:
    struct Options {
        // The helper program and its arguments; empty: this very program with
        // ExtractionHelper::arguments().
        QString program;
        QStringList arguments;
        // Time allowed per document.
        int timeoutMs = 10000;
        // The most output accepted: the longest text, at three bytes per character, and spare.
        qint64 outputLimit = qint64(DocumentText::kMaxTextLength) * 3 + 64 * 1024;
        // Documents one helper reads before it is replaced, so that what a parser leaks or
        // fragments does not pile up against the helper's memory limit.
        int documentsPerHelper = 200;
    };

    IsolatedExtractor();
    explicit IsolatedExtractor(Options options);
    ~IsolatedExtractor();

    // Set from another thread, makes a running extraction stop (as failed) within a moment.
    void setCancelFlag(const std::atomic<bool> *cancel) { m_cancel = cancel; }

    DocumentText::Result extract(const QString &path);

    // The helper processes started so far (a fresh one after each failure).
    int helpersStarted() const { return m_started; }

private:
    DocumentText::Result extractInHelper(const QString &path);
    DocumentText::Result dropHelper(const QString &why);

    Options m_options;
    const std::atomic<bool> *m_cancel = nullptr;
    std::unique_ptr<QProcess> m_helper;
    int m_answered = 0;
    int m_started = 0;
};
