#pragma once

#include "common/result.h"

#include <QByteArray>
#include <QString>

namespace fakesefaz {

enum class ServiceFamily { NFe, CTe, All };

// The service-table override (INI text: sections "<family>_<authoriser>_<P|H>", keys
// "<service>_<version>" or "Usar") pointing every service of the family at `baseUrl`. Situation
// queries get one path per authoriser ("/nfe/SVRS/NFeConsultaProtocolo4.asmx"), so the fake can
// tell whether the client chose the right authoriser for a key.
QByteArray serviceTableIni(const QString &baseUrl, ServiceFamily family);
[[nodiscard]] Result<> writeServiceTable(const QString &path,
                                         const QString &baseUrl,
                                         ServiceFamily family = ServiceFamily::All);

} // namespace fakesefaz
