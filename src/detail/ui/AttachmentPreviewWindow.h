#pragma once

#include <QMainWindow>
#include <QUrl>

// A window of its own showing one file: images, PDF documents and plain text in a viewer,
// anything else (or a file that cannot be read as its type claims) as its icon, name, type
// and size. One window per request; it deletes itself when closed, also on Escape and Ctrl+W.
// A main window, so that screen readers find a window named after the file, not a bare panel.
class AttachmentPreviewWindow final : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AttachmentPreviewWindow)

public:
    enum class Viewer { image, pdf, text, generic };

    explicit AttachmentPreviewWindow(const QUrl &url, QWidget *parent = nullptr);

    QUrl url() const { return m_url; }
    Viewer viewer() const { return m_viewer; }

    // Centres the window on its screen, shows it and brings it to the front.
    void present();

    // Text files are shown up to this many bytes.
    static constexpr qint64 kTextLimit = 8 * 1024 * 1024;

private:
    QWidget *makeImageViewer(const QString &path);
    QWidget *makePdfViewer(const QString &path);
    QWidget *makeTextViewer(const QString &path);
    QWidget *makeGenericView(const QString &path);

    QUrl m_url;
    Viewer m_viewer = Viewer::generic;
};
