#pragma once

// Shared by the encoder and the piecewise reader, which compares each piece it reads with the
// text the encoder would write for it.

#include "records/JsonSupport.h"
#include "records/Records.h"

namespace DataFileWriting
{

// Big files are encoded and decoded in blocks of fiches on several cores. Only pure
// computation runs there: the values read are not changed by anyone while the caller waits,
// and each block writes only its own results.
constexpr qsizetype kBlock = 1024;
constexpr qsizetype kParallelFrom = 4 * kBlock;

void writeItem(JsonSupport::FastWriter &w, const LinkItem &item);
void writeStamp(JsonSupport::FastWriter &w, const VersionStamp &stamp);
// "{"items":[" and what follows the last fiche.
void writeHead(JsonSupport::FastWriter &w);
void writeTail(JsonSupport::FastWriter &w, const SavedData &data);

} // namespace DataFileWriting
