#pragma once

#include "records/Records.h"

#include <QString>

#include <array>

// The edit form's choice of target kind. Each case matches the LinkKind of the same position;
// its label is also what the detail pane shows for the kind.
enum class LinkType { url, file, directory };

inline constexpr std::array kAllLinkTypes { LinkType::url, LinkType::file, LinkType::directory };

// "Lien Internet", "Fichier local", "Dossier".
QString linkTypeLabel(LinkType type);
LinkType linkTypeOf(LinkKind kind);
LinkKind linkKindOf(LinkType type);
// The label of a fiche's kind, as the detail pane's "Type :" row shows it.
QString linkKindLabel(LinkKind kind);
