#include "mainwindow/ui/MessageBar.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace
{

constexpr int kPadding = 10;
constexpr int kSpacing = 8;
constexpr int kIconSide = 24;
const QColor kTint(0xff, 0xb0, 0x20);

// Lays its items out left to right and starts a new row where the next one would not fit, so
// that long labels never widen the window: at most as wide as its widest item.
class FlowLayout final : public QLayout
{
public:
    explicit FlowLayout(int spacing)
        : m_spacing(spacing)
    {
        setContentsMargins(0, 0, 0, 0);
    }
    ~FlowLayout() override
    {
        while (QLayoutItem *item = takeAt(0))
            delete item;
    }

    void addItem(QLayoutItem *item) override { m_items.append(item); }
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override
    {
        return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect &rect) override
    {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }
    // All on one row when there is room.
    QSize sizeHint() const override
    {
        QSize size;
        for (const QLayoutItem *item : m_items) {
            if (item->isEmpty())
                continue;
            const QSize hint = item->sizeHint();
            size.rwidth() += (size.width() > 0 ? m_spacing : 0) + hint.width();
            size.rheight() = std::max(size.height(), hint.height());
        }
        return size;
    }
    QSize minimumSize() const override
    {
        QSize size;
        for (const QLayoutItem *item : m_items) {
            if (!item->isEmpty())
                size = size.expandedTo(item->sizeHint());
        }
        return size;
    }

private:
    // The height the items take at the rectangle's width; places them when asked to.
    int arrange(const QRect &rect, bool place) const
    {
        int x = rect.x();
        int y = rect.y();
        int rowHeight = 0;
        for (QLayoutItem *item : m_items) {
            if (item->isEmpty()) // a hidden button takes no room
                continue;
            const QSize hint = item->sizeHint();
            if (x > rect.x() && x + hint.width() > rect.x() + rect.width()) {
                x = rect.x();
                y += rowHeight + m_spacing;
                rowHeight = 0;
            }
            if (place)
                item->setGeometry(QRect(QPoint(x, y), hint));
            x += hint.width() + m_spacing;
            rowHeight = std::max(rowHeight, hint.height());
        }
        return y + rowHeight - rect.y();
    }

    QList<QLayoutItem *> m_items;
    int m_spacing;
};

QColor mixed(const QColor &base, const QColor &tint, double amount)
{
    return QColor::fromRgbF(float(base.redF() * (1 - amount) + tint.redF() * amount),
        float(base.greenF() * (1 - amount) + tint.greenF() * amount),
        float(base.blueF() * (1 - amount) + tint.blueF() * amount));
}

} // namespace

MessageBar::MessageBar(const QString &accessibleName, ButtonPlacement placement, QWidget *parent)
    : QFrame(parent)
{
    setAccessibleName(accessibleName);
    setFrameShape(QFrame::NoFrame);
    // Preferred, not Maximum: the height must follow the wrapped text and buttons at any width.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    row->setSpacing(kPadding);

    m_icon = new QLabel(this);
    setWarning(true);
    m_icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    row->addWidget(m_icon, 0, Qt::AlignTop);

    // Reasons hold paths and system texts: plain text, wrapped, and selectable to be copied.
    m_label = new QLabel(this);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    if (placement == ButtonPlacement::trailing) {
        row->addWidget(m_label, 1, Qt::AlignVCenter);
        auto *buttons = new QHBoxLayout;
        buttons->setSpacing(kSpacing);
        row->addLayout(buttons);
        m_buttons = buttons;
    } else {
        auto *column = new QVBoxLayout;
        column->setSpacing(kSpacing);
        column->addWidget(m_label);
        m_buttons = new FlowLayout(kSpacing);
        column->addLayout(m_buttons);
        row->addLayout(column, 1);
    }
}

void MessageBar::setWarning(bool warning)
{
    m_icon->setAccessibleName(warning ? QStringLiteral("Avertissement") : QStringLiteral("Information"));
    const QStyle::StandardPixmap icon = warning ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxInformation;
    m_icon->setPixmap(style()->standardIcon(icon, nullptr, this).pixmap(kIconSide, kIconSide));
}

QString MessageBar::text() const
{
    return m_label->text();
}

void MessageBar::setText(const QString &text)
{
    m_label->setText(text);
    m_label->setAccessibleName(text);
}

QPushButton *MessageBar::addButton(const QString &text, std::function<void()> action)
{
    auto *button = new QPushButton(text, this);
    button->setAccessibleName(text);
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, std::move(action));
    m_buttons->addWidget(button);
    return button;
}

void MessageBar::showEvent(QShowEvent *event)
{
    QFrame::showEvent(event);
    // Screen readers announce the warning as it appears, as they would an alert.
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

void MessageBar::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    // A warm tint of the window colour, worked out at each paint so that it follows the
    // light or dark theme; a line below parts it from the window's content.
    const QColor window = palette().color(QPalette::Window);
    const bool dark = window.lightnessF() < 0.5;
    QPainter painter(this);
    painter.fillRect(rect(), mixed(window, kTint, dark ? 0.22 : 0.28));
    painter.fillRect(QRect(0, height() - 1, width(), 1), mixed(window, kTint, dark ? 0.5 : 0.6));
}
