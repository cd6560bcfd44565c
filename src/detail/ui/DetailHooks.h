#pragma once

struct ContentViewHooks;

// Plugs the detail pane and the edit sheet into the main window.
namespace DetailHooks
{

void install(ContentViewHooks &hooks);

} // namespace DetailHooks
