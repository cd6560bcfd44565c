#include "detail/ui/DetailHooks.h"

#include "detail/ui/DetailView.h"
#include "detail/ui/EditLinkView.h"
#include "mainwindow/ui/ContentView.h"
#include "records/LinkStore.h"

void DetailHooks::install(ContentViewHooks &hooks)
{
    hooks.detail = [](ContentView &view, LinkStore &store, const QUuid &id) -> QWidget * {
        const LinkItem *item = store.item(id);
        if (!item)
            return nullptr;
        auto *pane = new DetailView(*item, &store);
        QObject::connect(pane, &DetailView::closeRequested, &view, [&view] { view.closeDetail(); });
        QObject::connect(pane, &DetailView::editRequested, &view,
            [&view](const LinkItem &fiche) { view.setEditingContext(EditingContext::edit(fiche)); });
        return pane;
    };
    hooks.editSheet = [](ContentView &view, LinkStore &store, const EditingContext &context) -> QDialog * {
        return new EditLinkView(&store, context.item(), &view);
    };
}
