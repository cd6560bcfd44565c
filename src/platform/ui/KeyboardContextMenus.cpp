#include "platform/ui/KeyboardContextMenus.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QWidget>

namespace
{

class KeyboardContextMenus final : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto *press = static_cast<QKeyEvent *>(event);
        if (press->key() != Qt::Key_F10 || press->modifiers() != Qt::ShiftModifier)
            return false;
        // A key press ignored by a widget goes on to its parents: the menu is the focus widget's.
        QWidget *target = QApplication::focusWidget();
        if (!target || watched != target || !target->isEnabled())
            return false;
        // Where the Menu key puts it: at the text cursor, or the current item, of the widget.
        const QPoint at = target->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
        QContextMenuEvent request(QContextMenuEvent::Keyboard, at, target->mapToGlobal(at), press->modifiers());
        QApplication::sendEvent(target, &request);
        return true;
    }
};

} // namespace

void installKeyboardContextMenus(QApplication &app)
{
    const QString name = QStringLiteral("keyboardContextMenus");
    if (app.findChild<QObject *>(name, Qt::FindDirectChildrenOnly))
        return;
    auto *filter = new KeyboardContextMenus(&app);
    filter->setObjectName(name);
    app.installEventFilter(filter);
}
