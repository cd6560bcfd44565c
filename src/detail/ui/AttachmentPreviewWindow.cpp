/*
 * Picks a viewer for one local file from its MIME type and builds a window around it. The
 * constructor tries the maker for images, PDF or text; a maker returns null when it cannot read
 * the file, and the generic view then takes its place. The makers set m_viewer only once reading
 * has succeeded, so viewer() tells what is really shown. A caller constructs the window, then
 * calls present() to show it.
 */
#include "detail/ui/AttachmentPreviewWindow.h"

#include "platform/Paths.h"
#include "platform/ui/TextStyle.h"

#include <QAction>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QLocale>
#include <QMimeDatabase>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfView>
#include <QPlainTextEdit>
#include <QScreen>
#include <QVBoxLayout>

namespace
{

// The image scaled down to fit the window, never up, centred.
class ImageView final : public QWidget
{
public:
    ImageView(QImage image, QWidget *parent)
        : QWidget(parent)
        , m_image(std::move(image))
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // An 1800 by 1000 image in a 900 by 700 view is scaled to 900 by 500 and drawn 100 down
        // from the top; a 200 by 100 image keeps its size.
        QSizeF size = m_image.size();
        if (size.width() > width() || size.height() > height())
            size.scale(QSizeF(this->size()), Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - size.width()) / 2.0, (height() - size.height()) / 2.0), size);
        painter.drawImage(target, m_image);
    }

private:
    QImage m_image;
};

} // namespace

AttachmentPreviewWindow::AttachmentPreviewWindow(const QUrl &url, QWidget *parent)
    : QMainWindow(parent,
        Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
            | Qt::WindowMaximizeButtonHint)
    , m_url(url)
{
    // Closing deletes the object, so it must be created with new, and a plain pointer to it must
    // not be used after that.
    setAttribute(Qt::WA_DeleteOnClose);
    // Previews left open do not keep Vorn running once its main windows are closed.
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(900, 700);

    const QString path = url.toLocalFile();
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(path);
    QWidget *content = nullptr;
    if (mime.name().startsWith(QLatin1String("image/")))
        content = makeImageViewer(path);
    else if (mime.inherits(QStringLiteral("application/pdf")))
        content = makePdfViewer(path);
    else if (mime.inherits(QStringLiteral("text/plain")))
        content = makeTextViewer(path);
    // Reached when no type matched or the chosen maker failed. The branches above exclude one
    // another, so an image that cannot be decoded comes here and is not tried as text.
    if (!content)
        content = makeGenericView(path);

    const QString name = Paths::lastPathComponent(url.path());
    // The text viewer has already named itself; the others get their name here.
    if (content->accessibleName().isEmpty())
        content->setAccessibleName(QStringLiteral("Aperçu de « %1 »").arg(name));
    setCentralWidget(content);
    setWindowTitle(name);
    setAccessibleName(name);

    auto *close = new QAction(QStringLiteral("Fermer"), this);
    close->setObjectName(QStringLiteral("closePreviewAction"));
    close->setShortcuts({ QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W) });
    connect(close, &QAction::triggered, this, &QWidget::close);
    // The action sits in no menu, so the window itself must hold it for its shortcuts to work.
    addAction(close);
}

void AttachmentPreviewWindow::present()
{
    if (QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        // The available area leaves out panels and task bars. Moving before show() keeps the
        // window from appearing elsewhere first.
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    show();
    raise();
    activateWindow();
}

QWidget *AttachmentPreviewWindow::makeImageViewer(const QString &path)
{
    QImageReader reader(path);
    // Applies the orientation kept in the file's metadata, so a photo taken sideways shows
    // upright.
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull())
        return nullptr;
    m_viewer = Viewer::image;
    return new ImageView(std::move(image), this);
}

QWidget *AttachmentPreviewWindow::makePdfViewer(const QString &path)
{
    auto *document = new QPdfDocument(this);
    // A document can load and still have no pages, which leaves nothing to show. Without the
    // delete, the failed document would live on as a child of the window until it closes.
    if (document->load(path) != QPdfDocument::Error::None || document->pageCount() <= 0) {
        delete document;
        return nullptr;
    }
    m_viewer = Viewer::pdf;
    auto *view = new QPdfView(this);
    // The view does not take ownership of the document; the window, parent of both, keeps it
    // alive.
    view->setDocument(document);
    view->setPageMode(QPdfView::PageMode::MultiPage);
    view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    return view;
}

QWidget *AttachmentPreviewWindow::makeTextViewer(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    m_viewer = Viewer::text;
    auto *view = new QPlainTextEdit(this);
    view->setObjectName(QStringLiteral("textView"));
    view->setReadOnly(true);
    // Read-only, the text is still walked with the arrow keys, and read out.
    view->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    view->setAccessibleName(QStringLiteral("Contenu de « %1 »").arg(QFileInfo(path).fileName()));
    // The limit bounds the memory a huge file can take. The bytes are read as UTF-8, and invalid
    // sequences show as replacement characters.
    view->setPlainText(QString::fromUtf8(file.read(kTextLimit)));
    return view;
}

QWidget *AttachmentPreviewWindow::makeGenericView(const QString &path)
{
    // The last resort, which never returns null: the constructor uses the result without another
    // check.
    m_viewer = Viewer::generic;
    const QFileInfo info(path);
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(info);

    auto *view = new QWidget(this);
    auto *layout = new QVBoxLayout(view);
    layout->setSpacing(12);
    layout->addStretch(1);

    // The theme's exact icon comes first, then its generic one for the type. A theme with neither
    // gives a null icon, and the icon provider is asked instead.
    QIcon icon = QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName()));
    if (icon.isNull())
        icon = QFileIconProvider().icon(info);
    auto *iconLabel = new QLabel(view);
    iconLabel->setObjectName(QStringLiteral("fileIcon"));
    iconLabel->setPixmap(icon.pixmap(128, 128));
    iconLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(iconLabel);

    auto *name = new QLabel(info.fileName(), view);
    name->setObjectName(QStringLiteral("fileName"));
    TextStyle::apply(name, TextStyle::Style::title2, true);
    name->setAlignment(Qt::AlignCenter);
    // A file name may hold markup characters, which must show as they are.
    name->setTextFormat(Qt::PlainText);
    name->setWordWrap(true);
    layout->addWidget(name);

    auto *type = new QLabel(mime.comment(), view);
    type->setObjectName(QStringLiteral("fileType"));
    type->setAlignment(Qt::AlignCenter);
    type->setTextFormat(Qt::PlainText);
    TextStyle::applySecondary(type);
    layout->addWidget(type);

    // SI units count in thousands: 1500000 bytes read as 1.5 MB, written in the user's locale.
    auto *size = new QLabel(QLocale().formattedDataSize(info.size(), 1, QLocale::DataSizeSIFormat), view);
    size->setObjectName(QStringLiteral("fileSize"));
    size->setAlignment(Qt::AlignCenter);
    TextStyle::applySecondary(size);
    layout->addWidget(size);

    layout->addStretch(1);
    return view;
}
