/*
 * Builds the About window once, in the controller's constructor, and shows that same window at
 * each request. The website link is a rich-text label whose linkActivated signal leads to the
 * workspace, which opens the address. The accessible wrapper emits the same signal, so mouse,
 * keyboard and screen reader share one path. Its factory is installed once for the process and
 * answers only for WebsiteLink. The licence button makes a new PDF window controller at each
 * click.
 */
#include "shell/ui/AboutWindow.h"

#include "platform/Workspace.h"
#include "platform/ui/PlatformWords.h"
#include "platform/ui/Resources.h"
#include "platform/ui/TextStyle.h"
#include "shell/ui/PDFWindowController.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDialog>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#ifndef VORN_WEBSITE_URL
// Used when the build defines no address of its own.
#define VORN_WEBSITE_URL "https://vorn.example/"
#endif

QUrl productWebsite()
{
    return QUrl(QStringLiteral(VORN_WEBSITE_URL));
}

namespace
{

// A class of its own, which Qt's own accessible widgets do not know, so that the one below is
// asked for it.
class WebsiteLink final : public QLabel
{
    Q_OBJECT

public:
    using QLabel::QLabel;
};

// The label holding "Visiter le site web" is read as what it is: a link, which a screen
// reader's user follows with its press action.
class WebsiteLinkAccessible final : public QAccessibleWidget
{
public:
    explicit WebsiteLinkAccessible(QLabel *label)
        : QAccessibleWidget(label, QAccessible::Link)
    {
    }

    // QAccessibleWidget does not look at a label's text, so the name and the address are given
    // here; other requests go to the base class.
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return QStringLiteral("Visiter le site web");
        if (t == QAccessible::Value)
            return productWebsite().toString();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override { return { pressAction() }; }
    void doAction(const QString &action) override
    {
        // Emitting the label's signal, rather than opening the address here, keeps the
        // controller's connection as the one place that opens it.
        if (action == pressAction())
            emit static_cast<QLabel *>(widget())->linkActivated(productWebsite().toString());
    }
};

QAccessibleInterface *websiteLinkAccessible(const QString &, QObject *object)
{
    // A factory may be asked about objects of other classes; null tells Qt to look elsewhere. The
    // cast can tell a WebsiteLink from a plain QLabel because the class has its own Q_OBJECT.
    auto *label = qobject_cast<WebsiteLink *>(object);
    return label ? new WebsiteLinkAccessible(label) : nullptr;
}

} // namespace

QPixmap roundedAppIcon(int side, int radius, qreal devicePixelRatio)
{
    Resources::ensureLoaded();
    // The drawing is done in real pixels: side 110 and radius 22 at a ratio of 1.5 give 165 and
    // 33. Setting the ratio at the end makes the pixmap measure 110 units again.
    const int pixels = qRound(side * devicePixelRatio);
    QPixmap pixmap(pixels, pixels);
    // A new pixmap's content is undefined, and the corners outside the clip are not painted, so
    // they must be cleared first.
    pixmap.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is changed and returned.
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(0, 0, pixels, pixels), radius * devicePixelRatio, radius * devicePixelRatio);
        painter.setClipPath(clip);
        const QIcon icon(QStringLiteral(":/icons/AppIcon.svg"));
        painter.drawPixmap(0, 0, icon.pixmap(QSize(pixels, pixels)));
    }
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

AboutWindowController::AboutWindowController(Workspace &workspace)
    : m_workspace(workspace)
{
    // A dialog, so that screen readers see a window rather than a bare panel, and Escape closes it.
    m_window = std::make_unique<QDialog>(
        nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    QWidget *window = m_window.get();
    window->setWindowTitle(QStringLiteral("À propos de Vorn"));
    window->setFixedSize(420, 500);

    auto *stack = new QVBoxLayout(window);
    stack->setSpacing(18);
    // This stretch and the one at the end share the spare height, which keeps the content
    // vertically centred.
    stack->addStretch(1);

    auto *icon = new QLabel;
    icon->setPixmap(roundedAppIcon(110, 22, window->devicePixelRatioF()));
    icon->setFixedSize(110, 110);
    icon->setAccessibleName(QStringLiteral("Icône de Vorn"));
    auto *shadow = new QGraphicsDropShadowEffect(icon);
    // An alpha of 84 out of 255 is about a third; with no offset, the shadow surrounds the icon
    // evenly.
    shadow->setColor(QColor(0, 0, 0, 84));
    shadow->setBlurRadius(5);
    shadow->setOffset(0, 0);
    icon->setGraphicsEffect(shadow);
    stack->addWidget(icon, 0, Qt::AlignHCenter);

    auto *name = new QLabel(QStringLiteral("Vorn"));
    TextStyle::apply(name, TextStyle::Style::largeTitle, true);
    stack->addWidget(name, 0, Qt::AlignHCenter);

    auto *version = new QLabel(QStringLiteral("Version 3.0.11.25"));
    TextStyle::apply(version, TextStyle::Style::headline);
    TextStyle::applySecondary(version);
    stack->addWidget(version, 0, Qt::AlignHCenter);

    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    stack->addWidget(line);

    // This layout has no parent yet: its widgets become the window's children when addLayout()
    // puts it into the stack.
    auto *group = new QVBoxLayout;
    group->setSpacing(10);
    // The address goes into an HTML attribute, so a character such as "&" has to be escaped after
    // the URL encoding.
    m_website = new WebsiteLink(QStringLiteral("<a href=\"%1\">Visiter le site web</a>")
                                    .arg(productWebsite().toString(QUrl::FullyEncoded).toHtmlEscaped()));
    // A local static is initialised once, so a second controller would not install the factory
    // again.
    static const bool linkRole = [] {
        QAccessible::installFactory(websiteLinkAccessible);
        return true;
    }();
    Q_UNUSED(linkRole);
    m_website->setObjectName(QStringLiteral("websiteLink"));
    TextStyle::apply(m_website, TextStyle::Style::body);
    m_website->setTextFormat(Qt::RichText);
    m_website->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // If this were true, Qt would open the address itself instead of emitting linkActivated, and
    // the workspace would not be asked.
    m_website->setOpenExternalLinks(false);
    m_website->setToolTip(productWebsite().toString());
    connect(m_website, &QLabel::linkActivated, this, [this] { m_workspace.openUrl(productWebsite()); });
    group->addWidget(m_website, 0, Qt::AlignHCenter);

    auto *description
        = new QLabel(QStringLiteral("Vorn est un gestionnaire de liens et documents\npour %1, écrit en Qt")
                         .arg(PlatformWords::systemName()));
    TextStyle::apply(description, TextStyle::Style::subheadline);
    description->setAlignment(Qt::AlignHCenter);
    group->addWidget(description, 0, Qt::AlignHCenter);

    group->addSpacing(8);
    m_licence = new QPushButton(QStringLiteral("Voir la licence"));
    connect(m_licence, &QPushButton::clicked, this, &AboutWindowController::openLicence);
    group->addWidget(m_licence, 0, Qt::AlignHCenter);
    stack->addLayout(group);
    stack->addStretch(1);

    // Centred once; afterwards the window reopens where the user left it.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        // On an available area of 1920 × 1080 starting at 0,0, the 420 × 500 window goes to 750,
        // 290.
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
}

// Defined here because the header only forward-declares QWidget, and the unique_ptr needs the
// complete type to delete it.
AboutWindowController::~AboutWindowController() = default;

void AboutWindowController::showWindow()
{
    // show() changes nothing for a window already open behind others; the two calls after it bring
    // that one forward.
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void AboutWindowController::openLicence()
{
    auto *licence = new PDFWindowController;
    licence->showWindow();
}

#include "AboutWindow.moc"
