#include "records/Records.h"

QString linkKindText(LinkKind kind)
{
    switch (kind) {
    case LinkKind::url:
        return QStringLiteral("url");
    case LinkKind::file:
        return QStringLiteral("file");
    case LinkKind::directory:
        return QStringLiteral("directory");
    }
    return {};
}

std::optional<LinkKind> linkKindFromText(QStringView text)
{
    for (LinkKind kind : kAllLinkKinds) {
        if (text == linkKindText(kind))
            return kind;
    }
    return std::nullopt;
}

QString uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}
