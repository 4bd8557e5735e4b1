/*
 * Loads the SEFAZ endpoint tables from two INI texts compiled into the program as resources. One
 * table serves NF-e/NFC-e and the other CT-e/CT-e OS, and each is kept as an ordered list of
 * sections holding key/value entries. load reads both resources and builds the tables through
 * fromText, then merges any named override file over them key by key; overlay does the same merge
 * from text. url composes the section and key names from its arguments and follows at most one
 * Usar redirect, while value reads a plain entry. writeRedirectedOverride copies a table, points
 * every address at one base host and writes it out as INI text.
 */
#include "sefaz/servicetable.h"

#include "common/atomicfile.h"

#include <QFile>
#include <QStringDecoder>
#include <QUrl>

// The resource initialiser must be referenced from outside any namespace; referencing it here also
// keeps the linker from dropping the resource object out of the static core library.
static void initSefazServiceResources()
{
    Q_INIT_RESOURCE(sefazservicos);
}

using namespace Qt::StringLiterals;

namespace sefaz {

namespace {

// Key of the redirect entry. url follows its value as a section name, and writeRedirectedOverride
// leaves that value untouched because it is not an address.
const QString USAR = u"Usar"_s;

QString resourceName(Family family)
{
    // NFe and NFCe map to the NF-e resource, and CTe and CTeOS to the CT-e one. The same name also
    // labels the error messages.
    return isNFeFamily(family) ? u"ACBrNFeServicos"_s : u"ACBrCTeServicos"_s;
}

QString resourcePath(Family family)
{
    return u":/sefaz/"_s + resourceName(family) + u".ini"_s;
}

QString decodeText(const QByteArray &bytes)
{
    // Tries UTF-8 first and falls back to Latin-1 when the bytes are not valid UTF-8, so a file
    // saved in either encoding loads.
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        text = QString::fromLatin1(bytes);
    // trimmed() does not remove U+FEFF, so a kept byte order mark would stop the first line from
    // starting with '[' and mergeIni would reject it.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

ServiceTable::Section *findSection(QList<ServiceTable::Section> &table, const QString &name)
{
    // Linear, case-insensitive search that returns the first match. The returned pointer points
    // into the list and is only valid until the list grows.
    for (auto &section : table) {
        if (section.name.compare(name, Qt::CaseInsensitive) == 0)
            return &section;
    }
    return nullptr;
}

const ServiceTable::Section *findSection(const QList<ServiceTable::Section> &table,
                                         const QString &name)
{
    for (const auto &section : table) {
        if (section.name.compare(name, Qt::CaseInsensitive) == 0)
            return &section;
    }
    return nullptr;
}

const ServiceTable::Entry *findEntry(const ServiceTable::Section &section, const QString &key)
{
    for (const auto &entry : section.entries) {
        if (entry.key.compare(key, Qt::CaseInsensitive) == 0)
            return &entry;
    }
    return nullptr;
}

void setEntry(ServiceTable::Section &section, const QString &key, const QString &value)
{
    // Replaces the value of the first key that matches without regard to case, keeping that
    // entry's original spelling and position. An unknown key is appended, so toIni keeps the order
    // in which keys first appeared.
    for (auto &entry : section.entries) {
        if (entry.key.compare(key, Qt::CaseInsensitive) == 0) {
            entry.value = value;
            return;
        }
    }
    section.entries.append({key, value});
}

// Merges INI text into `table`: sections and keys are added or replaced one by one.
Result<> mergeIni(QList<ServiceTable::Section> &table, const QString &text, const QString &origin)
{
    // current is the section that following Key=Value lines go to. It stays null until the first
    // header, so a key before any section is rejected. A later header naming an existing section,
    // in any case, reopens it instead of adding a duplicate.
    ServiceTable::Section *current = nullptr;
    // Splitting on '\n' alone also handles CRLF text, because trimmed() removes the trailing '\r'.
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            // A header needs a closing bracket and at least one character between the brackets:
            // "[]" has size 2 and fails, "[A]" passes. "[ ]" also passes and gives an empty name
            // after trimming.
            if (!line.endsWith(u']') || line.size() < 3)
                return fail(u"Tabela de serviços %1, linha %2: seção mal formada: %3"_s
                                .arg(origin, QString::number(i + 1), line));
            const QString name = line.mid(1, line.size() - 2).trimmed();
            current = findSection(table, name);
            if (!current) {
                // Appending may reallocate the list, so current is taken from last() after the
                // append.
                table.append({name, {}});
                current = &table.last();
            }
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0 || !current)
            return fail(u"Tabela de serviços %1, linha %2: linha inválida (esperado Chave=Valor "
                        "dentro de uma seção): %3"_s.arg(origin, QString::number(i + 1), line));
        setEntry(*current, line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return {};
}

Result<QString> readResource(Family family)
{
    // Registers the resources before QFile opens the ':/' path.
    initSefazServiceResources();
    QFile file(resourcePath(family));
    if (!file.open(QIODevice::ReadOnly))
        return fail(u"Tabela de serviços interna %1 não encontrada nos recursos do programa."_s.arg(
            resourceName(family)));
    return decodeText(file.readAll());
}

QString redirectUrl(const QString &value, const QUrl &base)
{
    QUrl url(value, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return value;
    url.setScheme(base.scheme());
    url.setHost(base.host());
    url.setPort(base.port());
    url.setUserInfo({});
    return url.toString();
}

} // namespace

QString familyName(Family family)
{
    switch (family) {
    case Family::NFe:
        return u"NFe"_s;
    case Family::NFCe:
        return u"NFCe"_s;
    case Family::CTe:
        return u"CTe"_s;
    case Family::CTeOS:
        return u"CTeOS"_s;
    }
    // Reached only for a value outside the four enumerators.
    return {};
}

QString environmentLetter(Environment environment)
{
    // Every value other than Homologation maps to "P".
    return environment == Environment::Homologation ? u"H"_s : u"P"_s;
}

Result<ServiceTable> ServiceTable::fromText(const QString &nfeIni, const QString &cteIni)
{
    // Both texts merge into empty tables, so a section or key repeated within one text ends up as
    // one entry holding the last value. The first parse error is returned, and it names the
    // resource rather than a file.
    ServiceTable table;
    if (auto merged = mergeIni(table.m_nfe, nfeIni, resourceName(Family::NFe)); !merged)
        return fail(merged.error());
    if (auto merged = mergeIni(table.m_cte, cteIni, resourceName(Family::CTe)); !merged)
        return fail(merged.error());
    return table;
}

Result<ServiceTable> ServiceTable::load(const QString &nfeOverride, const QString &cteOverride)
{
    const auto nfe = readResource(Family::NFe);
    if (!nfe)
        return fail(nfe.error());
    const auto cte = readResource(Family::CTe);
    if (!cte)
        return fail(cte.error());
    auto table = fromText(*nfe, *cte);
    if (!table)
        return table;

    // Override files merge after the built-in tables, NF-e first, so an override key replaces the
    // built-in value and a new section is added at the end. An empty path skips that family.
    const std::pair<Family, QString> overrides[] = {{Family::NFe, nfeOverride},
                                                    {Family::CTe, cteOverride}};
    for (const auto &[family, path] : overrides) {
        if (path.isEmpty())
            continue;
        // Files are read with a 16 MiB limit. A read or parse failure aborts the whole load rather
        // than skipping the file.
        const auto bytes = common::readFile(path, 16 * 1024 * 1024);
        if (!bytes)
            return fail(u"Erro ao ler o arquivo de serviços %1: %2"_s.arg(path, bytes.error()));
        if (auto merged = mergeIni(table->tableFor(family), decodeText(*bytes), path); !merged)
            return fail(merged.error());
    }
    return table;
}

Result<QString> ServiceTable::url(Family family,
                                  const QString &authoriser,
                                  Environment environment,
                                  const QString &service,
                                  const QString &version) const
{
    // Only the authoriser is trimmed and uppercased; service and version are used as given. For
    // example, NFCe, " sp ", Production, "NFeAutorizacao" and "4.00" look up key
    // "NFeAutorizacao_4.00" in section [NFCe_SP_P].
    const QString sectionName = familyName(family) + u'_' + authoriser.trimmed().toUpper() + u'_'
                                + environmentLetter(environment);
    const QString key = service + u'_' + version;
    const QList<Section> &table = sections(family);

    const Section *section = findSection(table, sectionName);
    if (!section)
        return fail(
            u"Seção [%1] não encontrada na tabela de serviços %2."_s.arg(sectionName,
                                                                         resourceName(family)));

    QString where = u"[%1]"_s.arg(section->name);
    // A non-empty Usar moves the whole lookup to the named section exactly once. A Usar in that
    // target is not followed, and the redirecting section's other keys are then ignored. An empty
    // Usar counts as no redirect. where records both sections for the error messages.
    if (const Entry *usar = findEntry(*section, USAR); usar && !usar->value.isEmpty()) {
        const Section *target = findSection(table, usar->value);
        if (!target)
            return fail(u"Seção [%1] indicada por Usar em [%2] não encontrada na tabela de "
                        "serviços %3."_s.arg(usar->value, section->name, resourceName(family)));
        where = u"[%1] (via Usar de [%2])"_s.arg(target->name, section->name);
        section = target;
    }

    const Entry *entry = findEntry(*section, key);
    if (!entry)
        return fail(u"Serviço %1 não encontrado na seção %2 da tabela de serviços %3."_s
                        .arg(key, where, resourceName(family)));
    // A key that is present but has an empty value gives its own error, distinct from a missing
    // key.
    if (entry->value.isEmpty())
        return fail(u"Serviço %1 sem endereço na seção %2 da tabela de serviços %3."_s
                        .arg(key, where, resourceName(family)));
    return entry->value;
}

Result<QString> ServiceTable::value(Family family,
                                    const QString &sectionName,
                                    const QString &key) const
{
    const Section *section = findSection(sections(family), sectionName);
    const Entry *entry = section ? findEntry(*section, key) : nullptr;
    // A missing section, a missing key and an empty value all give the same error.
    if (!entry || entry->value.isEmpty())
        return fail(u"Entrada %1 da seção [%2] não encontrada na tabela de serviços %3."_s
                        .arg(key, sectionName, resourceName(family)));
    return entry->value;
}

Result<> ServiceTable::overlay(Family family, const QString &iniText)
{
    // Errors name the resource, not where the text came from. Entries merged before a bad line
    // stay in the table.
    return mergeIni(tableFor(family), iniText, resourceName(family));
}

QString ServiceTable::toIni(Family family) const
{
    QString text;
    // Writes sections and entries in table order with CRLF line ends and a blank line after each
    // section. Source comments are not kept, but mergeIni can read the text back.
    for (const Section &section : sections(family)) {
        text += u'[' + section.name + u"]\r\n"_s;
        for (const Entry &entry : section.entries)
            text += entry.key + u'=' + entry.value + u"\r\n"_s;
        text += u"\r\n"_s;
    }
    return text;
}

Result<> ServiceTable::writeRedirectedOverride(Family family,
                                               const QString &path,
                                               const QString &baseUrl) const
{
    const QUrl base(baseUrl, QUrl::StrictMode);
    // The base must parse strictly and have both a scheme and a host.
    if (!base.isValid() || base.scheme().isEmpty() || base.host().isEmpty())
        return fail(u"Endereço base inválido para a tabela de serviços: %1"_s.arg(baseUrl));

    // Works on a copy so this table keeps its own addresses. Every entry except Usar is passed
    // through redirectUrl, and the family's whole table is written as UTF-8 through
    // common::writeFileAtomic.
    ServiceTable copy = *this;
    for (Section &section : copy.tableFor(family)) {
        for (Entry &entry : section.entries) {
            if (entry.key.compare(USAR, Qt::CaseInsensitive) != 0)
                entry.value = redirectUrl(entry.value, base);
        }
    }
    return common::writeFileAtomic(path, copy.toIni(family).toUtf8());
}

const QList<ServiceTable::Section> &ServiceTable::sections(Family family) const
{
    // NFe and NFCe share m_nfe; CTe and CTeOS share m_cte.
    return isNFeFamily(family) ? m_nfe : m_cte;
}

QList<ServiceTable::Section> &ServiceTable::tableFor(Family family)
{
    return isNFeFamily(family) ? m_nfe : m_cte;
}

Result<> writeRedirectedOverrides(const QString &nfePath,
                                  const QString &ctePath,
                                  const QString &baseUrl)
{
    // Loads only the built-in tables, without overrides. The NF-e file is written first, and a
    // failure there stops before the CT-e file.
    const auto table = ServiceTable::load();
    if (!table)
        return fail(table.error());
    if (auto written = table->writeRedirectedOverride(Family::NFe, nfePath, baseUrl); !written)
        return written;
    return table->writeRedirectedOverride(Family::CTe, ctePath, baseUrl);
}

} // namespace sefaz
