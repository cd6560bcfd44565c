#pragma once

#include <QObject>
#include <QPdfView>
#include <QPointer>
#include <QString>

class QPdfDocument;
class QPlainTextEdit;
class QWidget;

// The licence window: the licence PDF from the application's resources, scaled to the window.
// Each controller has a window of its own; the window deletes itself, and the controller with
// it, when closed. Construction does not show the window.
class PDFWindowController final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PDFWindowController)

public:
    // `resourceFolder` is where "licence.pdf" and then "license.pdf" are looked for.
    explicit PDFWindowController(const QString &resourceFolder = QStringLiteral(":/"));
    ~PDFWindowController() override;

    QWidget *window() const { return m_window; }
    QPdfView *view() const { return m_view; }
    // The licence's text, for screen readers and the keyboard.
    QPlainTextEdit *textView() const { return m_text; }
    QPdfDocument *document() const { return m_document; }
    // The path of the document shown, empty when none was found.
    QString documentPath() const { return m_path; }

    // Brings the window to the front as the active window.
    void showWindow();

    // "licence.pdf", else "license.pdf", inside the folder; empty when neither exists.
    static QString findLicence(const QString &resourceFolder);

private:
    QWidget *m_window = nullptr;
    QPointer<QPdfView> m_view;
    QPlainTextEdit *m_text = nullptr;
    QPdfDocument *m_document = nullptr;
    QString m_path;
};
