#pragma once

#include "records/Records.h"

#include <optional>

// What the edit sheet is for: a new fiche, or an edit of a copy of one fiche. The identity
// tells one edit from another: every "new" is the same edit, an edit is that of its fiche.
class EditingContext
{
public:
    static EditingContext makeNew() { return EditingContext(std::nullopt); }
    // A new fiche whose sheet opens with these values (a link dropped on the list): the
    // title, the path and the kind are taken from the draft.
    static EditingContext makeNew(LinkItem draft)
    {
        EditingContext context(std::nullopt);
        context.m_draft = std::move(draft);
        return context;
    }
    static EditingContext edit(const LinkItem &item) { return EditingContext(item); }

    bool isNew() const { return !m_item.has_value(); }
    // The fiche as it was when editing began; nullopt for a new fiche.
    const std::optional<LinkItem> &item() const { return m_item; }
    QUuid identity() const;
    // What a new fiche's sheet starts with, when it does not start empty.
    const std::optional<LinkItem> &draft() const { return m_draft; }

    // 00000000-0000-0000-0000-000000000001, shared by every new fiche's context.
    static const QUuid &newIdentity();

    friend bool operator==(const EditingContext &, const EditingContext &) = default;

private:
    explicit EditingContext(std::optional<LinkItem> item)
        : m_item(std::move(item))
    {
    }
    std::optional<LinkItem> m_item;
    std::optional<LinkItem> m_draft;
};
