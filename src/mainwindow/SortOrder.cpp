/*
 * Gives each sort order its French label and finds the order back by comparing with those same
 * labels, so both directions rest on the one switch below.
 */
#include "mainwindow/SortOrder.h"

QString rawValue(SortOrder order)
{
    switch (order) {
    case SortOrder::recentFirst:
        return QStringLiteral("Plus récent d'abord");
    case SortOrder::oldFirst:
        return QStringLiteral("Plus ancien d'abord");
    case SortOrder::alphabetical:
        return QStringLiteral("Ordre alphabétique (A → Z)");
    }
    return {};
}

std::optional<SortOrder> sortOrderFromRawValue(const QString &rawValue)
{
    for (SortOrder order : kAllSortOrders) {
        if (::rawValue(order) == rawValue)
            return order;
    }
    return std::nullopt;
}
