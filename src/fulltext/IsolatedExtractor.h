#pragma once

#include "fulltext/DocumentText.h"

#include <QString>
#include <QStringList>

#include <atomic>

// Reads a document's text the way the index does: text and HTML files in this process, PDFs
// and office files in a helper process (ExtractionHelper) with limits on its time, memory and
// output. A document that crashes the helper, hangs it or makes it write without end costs only
// its own text: the outcome is `failed`.
class IsolatedExtractor final
{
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
    };

    IsolatedExtractor();
    explicit IsolatedExtractor(Options options);

    // Set from another thread, makes a running extraction stop (as failed) within a moment.
    void setCancelFlag(const std::atomic<bool> *cancel) { m_cancel = cancel; }

    DocumentText::Result extract(const QString &path) const;

private:
    DocumentText::Result extractInHelper(const QString &path) const;

    Options m_options;
    const std::atomic<bool> *m_cancel = nullptr;
};
