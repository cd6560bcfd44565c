/*
 * Identifies an edit by its fiche's id, or by one fixed id without a fiche.
 */
#include "mainwindow/EditingContext.h"

const QUuid &EditingContext::newIdentity()
{
    // Static, so the returned reference outlives the call.
    static const QUuid identity = QUuid::fromString(QLatin1String("00000000-0000-0000-0000-000000000001"));
    return identity;
}

QUuid EditingContext::identity() const
{
    return m_item ? m_item->id : newIdentity();
}
