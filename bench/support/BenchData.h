#pragma once

#include "records/Records.h"

#include <QString>

#include <cstdint>
#include <random>

// Deterministic collections of fiches for the benchmarks: French titles with accents, web
// links, file and folder paths, notes in the edit form's stored HTML form and 0 to 3
// attachments each. The same count and seed always give the same data.
namespace BenchData
{

inline constexpr std::uint32_t kSeed = 20261218;

SavedData generate(int count, std::uint32_t seed = kSeed);

// The edit form's stored HTML around a plain text.
QString storedNotes(const QString &text);

// Titles only, drawn the same way as generate() draws them.
QStringList titles(int count, std::uint32_t seed = kSeed);

} // namespace BenchData
