#pragma once

#include "common/result.h"

#include <QList>
#include <QString>

namespace sefaz {

// Document families, each with its own endpoint table resource (NF-e/NFC-e and CT-e/CT-e OS).
enum class Family { NFe, NFCe, CTe, CTeOS };

// NF-e and NFC-e share a table and a namespace; CT-e and CT-e OS share the others.
inline bool isNFeFamily(Family family)
{
    return family == Family::NFe || family == Family::NFCe;
}

// The environment of a request; its value is the tpAmb written into messages.
enum class Environment { Production = 1, Homologation = 2 };

// "NFe", "NFCe", "CTe" or "CTeOS": the first part of a section name.
QString familyName(Family family);
// "P" or "H": the last part of a section name.
QString environmentLetter(Environment environment);

// The endpoint tables: INI text with sections "Family_Authoriser_Environment" (as "NFe_SP_P"),
// keys "Service_Version" whose values are addresses, and sections that hold only "Usar", naming
// the section where the lookup continues (one step). Sections and keys compare without case.
class ServiceTable final
{
public:
    struct Entry
    {
        QString key;
        QString value;
    };
    struct Section
    {
        QString name;
        QList<Entry> entries;
    };

    // The built-in tables, each overlaid key by key with its override file when one is named.
    // A named override file that cannot be read is an error.
    [[nodiscard]] static Result<ServiceTable> load(const QString &nfeOverride = {},
                                                   const QString &cteOverride = {});
    // Tables from INI text, for tests and tools.
    [[nodiscard]] static Result<ServiceTable> fromText(const QString &nfeIni, const QString &cteIni);

    // The address of `service` + "_" + `version` for the family, authoriser ("SP", "SVRS",
    // "AN", ...) and environment, following a "Usar" redirect once.
    [[nodiscard]] Result<QString> url(Family family,
                                      const QString &authoriser,
                                      Environment environment,
                                      const QString &service,
                                      const QString &version) const;

    // A plain entry of the family's resource, for the sections outside the family form
    // ("SefazRS", "DownloadDireto"): no "Usar" is followed.
    [[nodiscard]] Result<QString> value(Family family,
                                        const QString &section,
                                        const QString &key) const;

    // Adds or replaces entries from INI text (an override) in the family's table.
    [[nodiscard]] Result<> overlay(Family family, const QString &iniText);

    // The whole table of the family's resource as INI text.
    QString toIni(Family family) const;

    // Writes the family's whole table as an override file in which every address keeps its path
    // and query but has scheme, host and port of `baseUrl` (e.g. "https://127.0.0.1:8443"), so
    // that tests and the demo send every request to one local server.
    [[nodiscard]] Result<> writeRedirectedOverride(Family family,
                                                   const QString &path,
                                                   const QString &baseUrl) const;

    const QList<Section> &sections(Family family) const;

private:
    QList<Section> &tableFor(Family family);

    QList<Section> m_nfe;
    QList<Section> m_cte;
};

// Convenience for tests and the demo: both override files at once, pointing at `baseUrl`.
[[nodiscard]] Result<> writeRedirectedOverrides(const QString &nfePath,
                                                const QString &ctePath,
                                                const QString &baseUrl);

} // namespace sefaz
