#pragma once

#include "records/Records.h"

#include <QString>

// The French name of a fiche's kind, as the edit form's type choice and the detail pane's
// "Type :" row show it: "Lien Internet", "Fichier local", "Dossier".
QString linkKindLabel(LinkKind kind);
