#pragma once

#include <QObject>
#include <QPixmap>
#include <QUrl>

#include <memory>

class QLabel;
class QPushButton;
class QWidget;
class Workspace;

// The product website's address, fixed when Vorn is built (CMake's VORN_WEBSITE_URL).
QUrl productWebsite();

// The application icon at `side` × `side` device-independent pixels with rounded corners.
QPixmap roundedAppIcon(int side, int radius, qreal devicePixelRatio);

// Owns the About window. The application keeps one controller for the whole run: closing the window only hides
// it, and the next request shows the same window where it was.
class AboutWindowController final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AboutWindowController)

public:
    // `workspace` opens the website.
    explicit AboutWindowController(Workspace &workspace);
    ~AboutWindowController() override;

    // Brings the window to the front as the active window.
    void showWindow();

    QWidget *window() const { return m_window.get(); }
    QLabel *websiteLink() const { return m_website; }
    QPushButton *licenceButton() const { return m_licence; }

private:
    void openLicence();

    Workspace &m_workspace;
    std::unique_ptr<QWidget> m_window;
    QLabel *m_website = nullptr;
    QPushButton *m_licence = nullptr;
};
