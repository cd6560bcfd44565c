#pragma once

class LinkStore;
class Prompter;
class Workspace;

// The prompter and workspace that the store was given; a store without them is a wiring fault.
namespace DetailServices
{

Prompter &prompter(const LinkStore *store);
Workspace &workspace(const LinkStore *store);

} // namespace DetailServices
