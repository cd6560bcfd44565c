#pragma once

// How the process hands memory back to the system.
namespace ProcessMemory
{

// Large blocks (a data file's text, the encoder's buffers, a copy of the fiches' list) go back
// to the system as soon as they are freed, whatever their size, rather than stay in the heap
// as free room that a later save may or may not reuse. Called once, first thing in main, before
// any thread starts. Does nothing where the allocator does so by itself.
void returnLargeBlocksOnFree();

} // namespace ProcessMemory
