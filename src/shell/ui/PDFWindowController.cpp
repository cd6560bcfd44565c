#include "shell/ui/PDFWindowController.h"

#include "platform/Console.h"
#include "platform/ui/Resources.h"

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QPdfView>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>

PDFWindowController::PDFWindowController(const QString &resourceFolder)
{
    // A dialog, so that screen readers see a window rather than a bare panel, and Escape closes it.
    m_window = new QDialog(nullptr,
        Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
            | Qt::WindowMaximizeButtonHint);
    m_window->setAttribute(Qt::WA_DeleteOnClose);
    m_window->setWindowTitle(QStringLiteral("Licence"));
    // The controller lives as long as its window.
    setParent(m_window);

    m_view = new QPdfView(m_window);
    m_view->setPageMode(QPdfView::PageMode::MultiPage);
    m_view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    // The PDF view draws the pages and gives a screen reader nothing: the same text beside it,
    // read-only, in a tab of its own.
    m_text = new QPlainTextEdit(m_window);
    m_text->setObjectName(QStringLiteral("licenceText"));
    m_text->setAccessibleName(QStringLiteral("Texte de la licence"));
    m_text->setReadOnly(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    m_view->setAccessibleName(QStringLiteral("Licence"));
    auto *tabs = new QTabWidget(m_window);
    tabs->setObjectName(QStringLiteral("licenceTabs"));
    tabs->setDocumentMode(true);
    tabs->addTab(m_view, QStringLiteral("Document"));
    tabs->addTab(m_text, QStringLiteral("Texte"));
    auto *layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tabs);
    m_window->resize(600, 800);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame = m_window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        m_window->move(frame.topLeft());
    }

    m_path = findLicence(resourceFolder);
    if (m_path.isEmpty()) {
        Console::log(QStringLiteral("⚠️ Aucun PDF licence/license trouvé."));
        return;
    }
    m_document = new QPdfDocument(this);
    // A file that is not a readable PDF leaves the view empty, without a message.
    if (m_document->load(m_path) != QPdfDocument::Error::None)
        return;
    m_view->setDocument(m_document);
    QStringList pages;
    for (int page = 0; page < m_document->pageCount(); ++page)
        pages.append(m_document->getAllText(page).text());
    m_text->setPlainText(pages.join(QStringLiteral("\n\n")));
}

PDFWindowController::~PDFWindowController()
{
    // The document closes (and tells its view) when deleted, so the view lets go of it first.
    if (m_view)
        m_view->setDocument(nullptr);
}

void PDFWindowController::showWindow()
{
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

QString PDFWindowController::findLicence(const QString &resourceFolder)
{
    Resources::ensureLoaded();
    const QDir folder(resourceFolder);
    for (const QString &name : { QStringLiteral("licence.pdf"), QStringLiteral("license.pdf") }) {
        const QString path = folder.filePath(name);
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}
