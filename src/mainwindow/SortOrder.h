#pragma once

#include <QString>

#include <array>
#include <optional>

// The list's three orders. The raw values are the labels the sort picker shows and the text
// stored under "sortOrder", so they must never change.
enum class SortOrder { recentFirst, oldFirst, alphabetical };

// In the order the sort picker lists them.
inline constexpr std::array kAllSortOrders { SortOrder::recentFirst, SortOrder::oldFirst, SortOrder::alphabetical };

QString rawValue(SortOrder order);
// Only an exact, whole-string match of a raw value gives an order.
std::optional<SortOrder> sortOrderFromRawValue(const QString &rawValue);
