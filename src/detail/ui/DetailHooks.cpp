/*
 * Supplies the content view with two factories, one for the detail pane and one for the edit
 * dialog, and wires the pane's requests back to the view. The view's hooks call them later, so the
 * lambdas capture nothing at install time and take the view as an argument.
 */
#include "detail/ui/DetailHooks.h"

#include "detail/ui/AttachmentsPanel.h"
#include "detail/ui/DetailPane.h"
#include "detail/ui/ItemEditDialog.h"
#include "mainwindow/ui/ContentView.h"
#include "records/LinkStore.h"

void DetailHooks::install(ContentViewHooks &hooks)
{
    hooks.detail = [](ContentView &view, const QUuid &id) -> QWidget * {
        const LinkItem *item = view.store().item(id);
        if (!item)
            return nullptr;
        auto *pane = new DetailPane(*item, view.services());
        // The attachment the list's search found the fiche by, as long as it stands.
        AttachmentsPanel *attachments = pane->attachmentsPanel();
        // Set once by hand, as the signal below only reports later changes. With the panel as
        // context, that connection ends when the panel is destroyed.
        attachments->setMatchedAttachment(view.matchedAttachment(id));
        QObject::connect(&view, &ContentView::documentMatchesChanged, attachments,
            [&view, attachments, id] { attachments->setMatchedAttachment(view.matchedAttachment(id)); });
        QObject::connect(pane, &DetailPane::closeRequested, &view, [&view] { view.closeDetail(); });
        QObject::connect(pane, &DetailPane::editRequested, &view,
            [&view](const LinkItem &fiche) { view.setEditingContext(EditingContext::edit(fiche)); });
        return pane;
    };
    hooks.editSheet = [](ContentView &view, const EditingContext &context) -> QDialog * {
        auto *sheet = new ItemEditDialog(view.services(), context.item(), &view);
        // The dialog is built from the item first; a draft, when there is one, is applied on top.
        if (context.draft())
            sheet->setDraft(*context.draft());
        return sheet;
    };
}
