#pragma once

class LinkStore;
class Prompter;
class Workspace;

// The prompter and workspace that the store was given, or the desktop's own when it has none.
namespace DetailServices
{

Prompter &prompter(const LinkStore *store);
Workspace &workspace(const LinkStore *store);

} // namespace DetailServices
