/*
 * Builds filing plans for incoming files. planXmlDocument sends each XML document by kind to one
 * of three planners. planFiledDocument handles documents. planBesideDocument handles cancellations
 * and events, placed next to the document of an already listed key. planInutilizacao handles the
 * remaining kind. planDocumentFile does the same for printer and ".txt" files, using the lines
 * scanDocumentRecords pulls from the head of the file. A plan holds distinct targets (root plus
 * stored path) and rows that point at them by index, or a skip reason when nothing applies.
 */
#include "intake/importplan.h"

#include "common/textutil.h"
#include "db/schema.h"

#include <QIODevice>
#include <QSet>

using namespace Qt::StringLiterals;

namespace intake {

namespace {

// When originals are deleted, files of no registered branch go to this folder below the XML root,
// under their own names.
const QString NAO_CATALOGADOS = u"\\Arquivos Não Catalogados\\"_s;

// Branch indices whose CNPJ is one of `cnpjs`, in the branches' order.
QList<int> branchesOf(const QVector<companies::Branch> &branches, const QStringList &cnpjs)
{
    QList<int> out;
    for (int i = 0; i < branches.size(); ++i) {
        // A branch with an empty CNPJ never matches, even when a party's CNPJ is empty; several
        // branches sharing a CNPJ are all chosen.
        if (!branches.at(i).cnpj.isEmpty() && cnpjs.contains(branches.at(i).cnpj))
            out.append(i);
    }
    return out;
}

int branchOfRow(const QVector<companies::Branch> &branches, const ListedKey &row)
{
    // Returns the first branch with the row's company and branch codes, or -1 when the row belongs
    // to no branch in the list.
    for (int i = 0; i < branches.size(); ++i) {
        if (branches.at(i).empresa == row.empresa && branches.at(i).filial == row.filial)
            return i;
    }
    return -1;
}

// The pointer points into `listed` and is good only while that list lives.
const ListedKey *rowOf(const QList<ListedKey> &listed, const companies::Branch &branch)
{
    for (const ListedKey &row : listed) {
        if (row.empresa == branch.empresa && row.filial == branch.filial)
            return &row;
    }
    return nullptr;
}

int addTarget(FilingPlan &plan, const QString &root, const QString &stored)
{
    // Targets stay distinct: two branches whose layout gives the same root and path share one
    // index. The file is written there once, and both rows point at it.
    for (int i = 0; i < plan.targets.size(); ++i) {
        if (plan.targets.at(i).root == root && plan.targets.at(i).stored == stored)
            return i;
    }
    plan.targets.append({root, stored});
    return static_cast<int>(plan.targets.size() - 1);
}

bool isPlainFileName(const QString &name)
{
    // Empty names, "." and "..", and any name holding a separator are refused, so a file name can
    // never move a target into another folder.
    return !name.isEmpty() && name != u"."_s && name != u".."_s && !name.contains(u'/')
           && !name.contains(u'\\');
}

QString partiesText(const QStringList &cnpjs)
{
    // Blanks and repeats are dropped: ["111", "", "111", "222"] gives "111, 222".
    QStringList shown;
    for (const QString &cnpj : cnpjs) {
        if (!cnpj.isEmpty() && !shown.contains(cnpj))
            shown << cnpj;
    }
    return shown.join(u", "_s);
}

// The folder of the key's document for a listed row: the folder of its URL when the row has one,
// else where the folder layout files the key for that branch.
Result<QString> documentFolder(const ListedKey &row,
                               const companies::Branch &branch,
                               const QString &chave,
                               const XmlSyncSettings &settings)
{
    // Slashes become backslashes first, so the last-separator split below sees one kind.
    QString url = row.url.trimmed();
    url.replace(u'/', u'\\');
    if (!url.isEmpty()) {
        // Only a URL that stays inside the root may decide where a file goes.
        auto native = filing::storedToNative(settings.pastaXml, url);
        if (!native)
            return fail(native.error());
        const qsizetype slash = url.lastIndexOf(u'\\');
        // The folder is everything before the last backslash: "\a\b\k.xml" gives "\a\b". A URL
        // with no folder, or with only a leading backslash, gives an empty folder, so the file
        // lands at the root.
        return slash > 0 ? url.left(slash) : QString();
    }
    auto company = companyFolderOf(branch, settings.layout);
    if (!company)
        return fail(company.error());
    filing::DocumentFolder folder;
    folder.key = chave;
    folder.cnpj = branch.cnpj;
    folder.tpNF = row.origem;
    folder.companyFolder = *company;
    folder.issuerCnpj = row.cnpjEmitente;
    return filing::CaminhoPastaXML(folder, settings.layout);
}

Result<FilingPlan> planFiledDocument(const filing::DroppedDocument &doc,
                                     const QString &fileName,
                                     const QVector<companies::Branch> &branches,
                                     const QList<ListedKey> &listed,
                                     const XmlSyncSettings &settings)
{
    FilingPlan plan;
    // The issuer is always a party. NF-e adds recipient and carrier, CT-e adds cnpjTomador, and
    // any other kind adds the recipient.
    QStringList parties{doc.cnpjEmitente};
    switch (doc.kind) {
    case filing::DocumentKind::NFe:
        plan.marker = u"160"_s;
        parties << doc.cnpjDestinatario << doc.cnpjTransportador;
        break;
    case filing::DocumentKind::CTe:
        plan.marker = u"170"_s;
        parties << doc.cnpjTomador;
        break;
    default:
        plan.marker = u"200"_s;
        parties << doc.cnpjDestinatario;
        break;
    }

    // The branches the document names, then the branches that list its key already (a key typed
    // or imported for a branch gets its document too).
    QList<int> chosen = branchesOf(branches, parties);
    for (const ListedKey &row : listed) {
        const int index = branchOfRow(branches, row);
        if (index >= 0 && !chosen.contains(index))
            chosen.append(index);
    }

    if (chosen.isEmpty()) {
        // When no branch is found, the file is skipped unless originals get deleted. In that case
        // it is copied, with no rows, to NAO_CATALOGADOS, so a copy remains once the source is
        // gone.
        if (!settings.deletarArquivoOriginal) {
            plan.skip = u"nenhuma filial cadastrada com os CNPJs do documento (%1)"_s.arg(
                partiesText(parties));
            return plan;
        }
        if (!isPlainFileName(fileName))
            return fail(u"nome de arquivo inválido: \"%1\""_s.arg(fileName));
        addTarget(plan, settings.pastaXml, NAO_CATALOGADOS + fileName);
        return plan;
    }

    for (const int index : chosen) {
        const companies::Branch &branch = branches.at(index);
        QString origem;
        // NF-e takes its origin from the document's tpNF. CT-e gets "1" for the issuing branch and
        // "0" otherwise. Any other kind gets "2" for the issuer and "1" otherwise.
        if (doc.kind == filing::DocumentKind::NFe)
            origem = doc.tpNF;
        else if (doc.kind == filing::DocumentKind::CTe)
            origem = doc.cnpjEmitente == branch.cnpj ? u"1"_s : u"0"_s;
        else
            origem = doc.cnpjEmitente == branch.cnpj ? u"2"_s : u"1"_s;

        auto company = companyFolderOf(branch, settings.layout);
        if (!company)
            return fail(company.error());
        filing::DocumentFolder folder;
        folder.key = doc.chave;
        folder.cnpj = branch.cnpj;
        folder.tpNF = origem;
        folder.companyFolder = *company;
        folder.issuerCnpj = doc.cnpjEmitente;
        folder.authorised = doc.autorizado;
        auto stored = filing::CaminhoArquivoXML(folder, settings.layout);
        if (!stored)
            return fail(stored.error());

        PlannedKeyRow row;
        row.branch = index;
        row.target = addTarget(plan, settings.pastaXml, *stored);
        // The flag is true when `listed` already holds a row for this branch.
        row.listed = rowOf(listed, branch) != nullptr;
        row.fileDocument = true;
        row.origem = origem;
        row.cnpjEmitente = doc.cnpjEmitente;
        // notaTransp is set only for NF-e, as 1 when the branch is the document's carrier.
        if (doc.kind == filing::DocumentKind::NFe)
            row.notaTransp = doc.cnpjTransportador == branch.cnpj ? 1 : 0;
        row.valorTotal = doc.valorTotal;
        row.dataEmissao = doc.dataEmissao;
        plan.rows.append(row);
    }
    return plan;
}

// Cancellations and events: beside the key's document of every branch that lists the key.
Result<FilingPlan> planBesideDocument(const filing::DroppedDocument &doc,
                                      const QVector<companies::Branch> &branches,
                                      const QList<ListedKey> &listed,
                                      const XmlSyncSettings &settings)
{
    FilingPlan plan;
    QString name;
    if (doc.kind == filing::DocumentKind::CancNFe) {
        plan.marker = u"50"_s;
        name = doc.chave + u"-procCancNFe.xml"_s;
    } else {
        // Event files are named key-tpEvento-nSeqEvento-root: key K, type "110110", sequence 2 and
        // root R give "K-110110-2-R.xml".
        plan.marker = doc.kind == filing::DocumentKind::EventoCTe ? u"120"_s
                      : doc.root == u"envEvento"_s                ? u"110"_s
                                                                  : u"90"_s;
        // Each event of a key keeps its own file: letters of correction 1 and 2, the
        // cancellation and the manifestations never overwrite one another.
        name = doc.chave + u'-' + doc.tpEvento + u'-' + QString::number(doc.nSeqEvento) + u'-'
               + doc.root + u".xml"_s;
    }

    // Only a registered document sets a flag. Cancelling comes from a CancNFe or an event of type
    // "110111"; correcting comes only from an NF-e event of type "110110".
    const bool cancels = doc.registrado
                         && (doc.kind == filing::DocumentKind::CancNFe
                             || doc.tpEvento == u"110111"_s);
    const bool corrects = doc.registrado && doc.kind == filing::DocumentKind::EventoNFe
                          && doc.tpEvento == u"110110"_s;

    // Each listed branch gets one target, beside where that branch keeps the document; rows of
    // companies not in the branch list are passed over.
    for (const ListedKey &row : listed) {
        const int index = branchOfRow(branches, row);
        if (index < 0)
            continue;
        auto folder = documentFolder(row, branches.at(index), doc.chave, settings);
        if (!folder)
            return fail(folder.error());
        PlannedKeyRow planned;
        planned.branch = index;
        planned.target = addTarget(plan, settings.pastaXml, *folder + u'\\' + name);
        planned.listed = true;
        planned.cancelada = cancels;
        planned.cartaCorrecao = corrects;
        plan.rows.append(planned);
    }
    // No branch lists the key yet, so the file is skipped and the plan is marked waitsForKey.
    if (plan.rows.isEmpty()) {
        plan.skip = u"a chave %1 não está cadastrada para nenhuma filial"_s.arg(doc.chave);
        plan.waitsForKey = true;
        return plan;
    }
    // Only a registered correction carries its text, sequence and key in plan.carta.
    if (corrects)
        plan.carta = CartaCorrecao{doc.chave, doc.nSeqEvento, doc.xCorrecao};
    return plan;
}

Result<FilingPlan> planInutilizacao(const filing::DroppedDocument &doc,
                                    const QVector<companies::Branch> &branches,
                                    const XmlSyncSettings &settings)
{
    FilingPlan plan;
    plan.marker = u"80"_s;
    // Only branches with the issuer's CNPJ get the file, filed with tpNF "2" and the
    // "-procInutNFe.xml" suffix; this plan has targets but never rows.
    const QList<int> chosen = branchesOf(branches, {doc.cnpjEmitente});
    if (chosen.isEmpty()) {
        plan.skip = u"nenhuma filial cadastrada com o CNPJ %1 da inutilização"_s.arg(
            doc.cnpjEmitente);
        return plan;
    }
    for (const int index : chosen) {
        auto company = companyFolderOf(branches.at(index), settings.layout);
        if (!company)
            return fail(company.error());
        filing::DocumentFolder folder;
        folder.key = doc.chave;
        folder.cnpj = doc.cnpjEmitente;
        folder.tpNF = u"2"_s;
        folder.companyFolder = *company;
        folder.issuerCnpj = doc.cnpjEmitente;
        auto stored = filing::CaminhoArquivoXML(folder, settings.layout, u"-procInutNFe.xml"_s);
        if (!stored)
            return fail(stored.error());
        addTarget(plan, settings.pastaXml, *stored);
    }
    return plan;
}

// The text after the first "=", or the line without its first character.
QString valuePart(const QString &line)
{
    // "CNPJ=X1" gives "X1"; a line with no "=" loses only its first character, so "X1" gives "1".
    const qsizetype equals = line.indexOf(u'=');
    return equals >= 0 ? line.mid(equals + 1) : line.mid(1);
}

// Positions are 1-based: dateAt(line, 65, 69, 71) reads the year from characters 65-68, the month
// from 69-70 and the day from 71-72. A non-digit field gives an invalid date, and so does a date
// that does not exist, such as month 13.
QDate dateAt(const QString &line, int yearPos, int monthPos, int dayPos)
{
    const QString year = line.mid(yearPos - 1, 4);
    const QString month = line.mid(monthPos - 1, 2);
    const QString day = line.mid(dayPos - 1, 2);
    if (!common::isDigits(year, 4) || !common::isDigits(month, 2) || !common::isDigits(day, 2))
        return {};
    return QDate(year.toInt(), month.toInt(), day.toInt());
}

} // namespace

Result<QString> companyFolderOf(const companies::Branch &branch, const filing::LayoutOptions &layout)
{
    // Without a company level in the layout, the folder is empty, and no name is looked at.
    if (!layout.companyLevel())
        return QString();
    filing::LayoutOptions pure = layout;
    pure.usarPastaNomeEmpresa = false; // cleaning only: the copy creates the folder
    // The branch's own folder name wins over its company name when set.
    const QString name = branch.pastaEmpresa.isEmpty() ? branch.nome : branch.pastaEmpresa;
    return filing::CriarPasta(QString(), name, pure);
}

Result<FilingPlan> planXmlDocument(const filing::DroppedDocument &doc,
                                   const QString &fileName,
                                   const QVector<companies::Branch> &branches,
                                   const QList<ListedKey> &listed,
                                   const XmlSyncSettings &settings)
{
    switch (doc.kind) {
    case filing::DocumentKind::NFe:
    case filing::DocumentKind::CTe:
    case filing::DocumentKind::CFe:
        return planFiledDocument(doc, fileName, branches, listed, settings);
    case filing::DocumentKind::EventoNFe:
    case filing::DocumentKind::EventoCTe:
    case filing::DocumentKind::CancNFe:
        return planBesideDocument(doc, branches, listed, settings);
    case filing::DocumentKind::InutNFe:
        return planInutilizacao(doc, branches, settings);
    case filing::DocumentKind::Other:
        break;
    }
    FilingPlan plan;
    // The root is cut to 60 characters, so a long root cannot swell the skip reason.
    plan.skip = u"XML que não é um documento fiscal tratado (raiz \"%1\")"_s.arg(doc.root.left(60));
    return plan;
}

DocumentRecords scanDocumentRecords(QIODevice &device)
{
    // Records are short; a longer "line" is binary content and is not read on.
    constexpr qint64 MAX_LINE = 4096;
    DocumentRecords records;
    int lineNo = 0;
    // Reading stops after the second line once an E01 line and an E12 line have both been seen;
    // otherwise it goes on to the end of the file.
    while (!device.atEnd()) {
        // Each read is bounded by MAX_LINE, so a file without line breaks is read in pieces rather
        // than in one.
        QByteArray raw = device.readLine(MAX_LINE);
        // atEnd was false, so an empty read means the device failed; the records found so far are
        // kept.
        if (raw.isEmpty())
            break;
        while (raw.endsWith('\n') || raw.endsWith('\r'))
            raw.chop(1);
        // Latin-1 maps each byte to one character, so the fixed character positions read later are
        // byte positions.
        const QString line = QString::fromLatin1(raw);
        ++lineNo;
        if (lineNo == 1)
            records.line1 = line;
        else if (lineNo == 2)
            records.line2 = line;
        // The first E01 line and the first E12 line win; later ones are ignored.
        if (records.e01.isEmpty() && line.startsWith(u"E01"_s))
            records.e01 = line;
        if (records.e12.isEmpty() && line.startsWith(u"E12"_s))
            records.e12 = line;
        if (lineNo >= 2 && !records.e12.isEmpty() && !records.e01.isEmpty())
            break;
    }
    return records;
}

QString cnpjArquivoTexto(const DocumentRecords &records)
{
    return valuePart(records.line1).mid(1, 14);
}

QString cnpjArquivoECF(const DocumentRecords &records)
{
    const QString &line = records.line1.startsWith(u"E00"_s) ? records.line2 : records.line1;
    return valuePart(line).mid(97, 14);
}

QDate dataMovimentoECF(const DocumentRecords &records)
{
    // The E12 date is used first; the E01 date is used when E12 is absent or does not give a real
    // date.
    const QDate movement = dateAt(records.e12, 65, 69, 71);
    if (movement.isValid())
        return movement;
    return dateAt(records.e01, 128, 132, 134);
}

Result<DocumentFilePlan> planDocumentFile(const QString &fileName,
                                          const DocumentRecords &records,
                                          const QVector<companies::Branch> &branches,
                                          const DocumentsSyncSettings &settings)
{
    DocumentFilePlan plan;
    if (!isPlainFileName(fileName))
        return fail(u"nome de arquivo inválido: \"%1\""_s.arg(fileName));
    // Every target here has the root caminhoDocs, so the stored path alone tells targets apart.
    const auto addTargetOf = [&plan, &settings](const QString &stored) {
        for (int i = 0; i < plan.targets.size(); ++i) {
            if (plan.targets.at(i).stored == stored)
                return i;
        }
        plan.targets.append({settings.caminhoDocs, stored});
        return static_cast<int>(plan.targets.size() - 1);
    };

    QStringList reasons;
    // A ".txt" file is filed under its first-line CNPJ as "\CNPJ\CNPJ-name". The path is built
    // even when no branch matches, but then no row uses it.
    if (fileName.endsWith(u".txt"_s, Qt::CaseInsensitive)) {
        const QString cnpj = cnpjArquivoTexto(records);
        const QList<int> chosen = common::isDigits(cnpj, 14) ? branchesOf(branches, {cnpj})
                                                             : QList<int>();
        if (chosen.isEmpty()) {
            reasons << (common::isDigits(cnpj, 14)
                            ? u"nenhuma filial cadastrada com o CNPJ %1"_s.arg(cnpj)
                            : u"a primeira linha não traz um CNPJ"_s);
        }
        const QString stored = u"\\"_s + cnpj + u'\\' + cnpj + u'-' + fileName;
        for (const int index : chosen)
            plan.documents.append({index, addTargetOf(stored)});
    }

    // Every file but XML is also looked at as a fiscal printer file (a ".TXT" holding printer
    // records is filed twice, as the ERP expects).
    const QString cnpj = cnpjArquivoECF(records);
    const QDate date = dataMovimentoECF(records);
    const QList<int> chosen = common::isDigits(cnpj, 14) ? branchesOf(branches, {cnpj})
                                                         : QList<int>();
    // Reasons serve only the skip message. A ".txt" filed by its CNPJ but holding no printer
    // records still has targets, so its printer reason is never shown.
    if (!common::isDigits(cnpj, 14)) {
        reasons << u"não traz o CNPJ de um arquivo do ECF"_s;
    } else if (chosen.isEmpty()) {
        reasons << u"nenhuma filial cadastrada com o CNPJ %1"_s.arg(cnpj);
    } else if (!date.isValid()) {
        reasons << u"arquivo do ECF sem data de movimento válida (registros E12 e E01)"_s;
    } else {
        // With company level "Loja", CNPJ 12345678000190 and a March 2024 movement, file "ECF.001"
        // goes to "\Loja\CAT52\12345678000190\202403\ECF.001". Without a company level, the path
        // starts at "\CAT52".
        const QString period = date.toString(u"yyyyMM"_s);
        for (const int index : chosen) {
            auto company = companyFolderOf(branches.at(index), settings.layout);
            if (!company)
                return fail(company.error());
            const QString companyLevel = settings.layout.companyLevel() ? u"\\"_s + *company
                                                                        : QString();
            const QString stored = companyLevel + u"\\CAT52\\"_s + cnpj + u'\\' + period + u'\\'
                                   + fileName;
            const int target = addTargetOf(stored);
            plan.documents.append({index, target});
            // A name wider than the key column is still copied and recorded as a document, but it
            // gets no key row; the note is logged by the caller.
            if (fileName.size() > db::width::CHAVEACESSO) {
                plan.notes << u"nome com mais de %1 caracteres não entra na lista de chaves"_s.arg(
                    db::width::CHAVEACESSO);
                continue;
            }
            plan.keys.append({index, target, fileName, cnpj, date});
        }
    }
    // The reasons become the skip, joined with "; ", only when no target was planned at all.
    if (plan.targets.isEmpty())
        plan.skip = reasons.join(u"; "_s);
    return plan;
}

} // namespace intake
