/*
 * Checks the rows of TABLISTACHAVEACESSO against the XML files filed under setup.xmlRoot, in two
 * routines. Each routine first reads the matching row ids, optionally for one branch. forEachRow
 * then loads those ids 200 at a time and hands each row to the routine's lambda, advancing
 * progress and stopping on cancellation. Checker finds a row's file, reads and parses it, and logs
 * and counts each outcome in the ValidationSummary it shares with the routine. ValidarArquivos
 * clears DOWNLOAD for rows whose file holds another key. ValidarNFesCadastradas writes values from
 * the parsed document back to its row, committing each row on its own.
 */
#include "filing/validation.h"

#include "common/activitylog.h"
#include "common/atomicfile.h"
#include "common/fiscalids.h"
#include "common/logger.h"
#include "common/textutil.h"
#include "db/schema.h"
#include "filing/fileddocument.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace filing {

namespace {

// Passed to common::readFile as the size limit for one document.
constexpr qint64 MAX_DOCUMENT_BYTES = 64 * 1024 * 1024;
// Rows loaded per query, and so the largest number of placeholders in readPage's IN list.
constexpr int PAGE = 200;

// Log part names; logFileName also uses them to pick each routine's log file.
const QString LOG_ARQUIVOS = u"Validar_Arquivos"_s;
const QString LOG_NFES = u"DiferencaDeEmpresa"_s;

// The rows of each command, in the command's order. The ids are read first and the rows a page
// at a time, so a list of a million keys neither sits in memory nor shifts under the updates.
const QString SELECT_ROWS = u"SELECT L.CODIGO_CHAVEACESSO, L.URL, L.CHAVEACESSO, L.CODIGOEMPRESA, "
                            u"L.CODIGOFILIAL, F.CNPJ, F.NOME, L.ORIGEM, L.CNPJEMITENTE "
                            u"FROM TABLISTACHAVEACESSO L INNER JOIN TABFILIAL F ON "
                            u"F.CODIGOEMPRESA = L.CODIGOEMPRESA AND F.CODIGO = L.CODIGOFILIAL "_s;
// Rows still marked DOWNLOAD = 1, newest emission first, with the id breaking ties so the order is
// total.
const QString IDS_ARQUIVOS = u"SELECT L.CODIGO_CHAVEACESSO FROM TABLISTACHAVEACESSO L INNER JOIN "
                             u"TABFILIAL F ON F.CODIGOEMPRESA = L.CODIGOEMPRESA AND F.CODIGO = "
                             u"L.CODIGOFILIAL WHERE L.DOWNLOAD = 1 %1ORDER BY L.DATAEMISSAO DESC, "
                             u"L.CODIGO_CHAVEACESSO"_s;
// Rows still lacking ORIGEM or VALORTOTAL whose key is 44 characters long.
const QString IDS_NFES = u"SELECT L.CODIGO_CHAVEACESSO FROM TABLISTACHAVEACESSO L INNER JOIN "
                         u"TABFILIAL F ON F.CODIGOEMPRESA = L.CODIGOEMPRESA AND F.CODIGO = "
                         u"L.CODIGOFILIAL WHERE (L.ORIGEM IS NULL OR L.VALORTOTAL IS NULL) AND "
                         u"CHAR_LENGTH(L.CHAVEACESSO) = 44 %1ORDER BY L.CODIGO_CHAVEACESSO"_s;

// One row of the key list joined with its branch's CNPJ and name.
struct KeyRow
{
    qint64 id = 0;
    QString url;
    QString chave;
    QString cnpj;
    QString nome;
    QString origem;
    QString cnpjEmitente;

    // Empty when the key does not parse, which isReadModel then rejects.
    QString modelo() const
    {
        const auto key = common::AccessKey::fromDigits(chave);
        return key ? key->modelCode() : QString();
    }
};

// `sql` has a %1 where the branch's condition goes; its values are bound.
Result<QList<qint64>> readIds(db::Database &db,
                              const QString &sql,
                              const std::optional<companies::FilialKey> &branch)
{
    // With no branch, %1 becomes empty and every branch is selected. The condition's trailing
    // space keeps it apart from ORDER, which follows %1 directly. Example: branch {1, 3} binds 1
    // and 3 to the two placeholders.
    QVariantList params;
    QString condition;
    if (branch) {
        condition = u"AND L.CODIGOEMPRESA = ? AND L.CODIGOFILIAL = ? "_s;
        params << branch->codigoEmpresa << branch->codigo;
    }
    auto rows = db.query(sql.arg(condition), params);
    if (!rows)
        return fail(rows.error());
    QList<qint64> ids;
    ids.reserve(rows->size());
    for (int r = 0; r < rows->size(); ++r)
        ids << rows->value(r, 0).toLongLong();
    // The read is done: the shared transaction need not hold it.
    (void) db.commit();
    return ids;
}

// The IN query returns rows in no set order, so they are indexed by id and put back in the order
// of `ids`.
Result<QList<KeyRow>> readPage(db::Database &db, const QList<qint64> &ids)
{
    QStringList marks;
    QVariantList params;
    for (qint64 id : ids) {
        marks << u"?"_s;
        params << id;
    }
    auto rows = db.query(SELECT_ROWS + u"WHERE L.CODIGO_CHAVEACESSO IN ("_s + marks.join(u',')
                             + u')',
                         params);
    if (!rows)
        return fail(rows.error());
    QHash<qint64, KeyRow> byId;
    for (int r = 0; r < rows->size(); ++r) {
        KeyRow row;
        row.id = rows->value(r, u"CODIGO_CHAVEACESSO"_s).toLongLong();
        row.url = rows->text(r, u"URL"_s).trimmed();
        row.chave = rows->text(r, u"CHAVEACESSO"_s).trimmed();
        row.cnpj = rows->text(r, u"CNPJ"_s).trimmed();
        row.nome = rows->text(r, u"NOME"_s);
        row.origem = rows->text(r, u"ORIGEM"_s).trimmed();
        row.cnpjEmitente = rows->text(r, u"CNPJEMITENTE"_s).trimmed();
        byId.insert(row.id, row);
    }
    (void) db.commit();
    QList<KeyRow> page;
    for (qint64 id : ids) {
        // A row deleted meanwhile is simply gone.
        if (byId.contains(id))
            page << byId.value(id);
    }
    return page;
}

// Walks the rows of `ids` a page at a time, calling `each` for every row; stops on a database
// error (returned) or when asked to.
Result<> forEachRow(db::Database &db,
                    const QList<qint64> &ids,
                    const common::Progress &progress,
                    ValidationSummary &summary,
                    const std::function<Result<>(const KeyRow &)> &each)
{
    // Example: 450 ids give pages starting at 0, 200 and 400, the last holding 50 ids.
    for (qsizetype at = 0; at < ids.size(); at += PAGE) {
        auto page = readPage(db, ids.mid(at, PAGE));
        if (!page)
            return fail(page.error());
        for (const KeyRow &row : *page) {
            // Checked before each row, so a row is never cut off midway; the summary keeps the
            // counts reached so far.
            if (progress.isCancelled()) {
                summary.cancelled = true;
                return {};
            }
            if (auto done = each(row); !done)
                return done;
            ++summary.done;
            // Progress is measured against summary.rows, the id count from readIds.
            progress.advance(summary.done, summary.rows);
        }
    }
    return {};
}

// Locates, reads and checks the file of one row at a time. m_mismatch carries a wrong-key result
// from read() to takeMismatch(), so the caller can act on it.
class Checker
{
public:
    Checker(const ValidationSetup &setup, const QString &logPart, ValidationSummary &summary)
        : m_setup(setup)
        , m_logPart(logPart)
        , m_summary(summary)
    {
        // Looking a file up must not create the company folder the layout would make.
        m_lookup = setup.layout;
        m_lookup.usarPastaNomeEmpresaIni = setup.layout.companyLevel();
        m_lookup.usarPastaNomeEmpresa = false;
    }

    void log(const QString &line) const
    {
        // Without a log, lines are dropped; the counts still reach the summary.
        if (m_setup.log)
            m_setup.log->GravarLog(line, m_logPart);
    }

    struct Located
    {
        QString path; // native
        bool found = false;
    };

    // The row's URL first, then the layout's variants.
    Located locate(const KeyRow &row) const
    {
        Located located;
        if (!row.url.isEmpty()) {
            // A URL that converts but names no file still sets the path, so the missing-file log
            // shows it if the layout lookup also fails.
            if (auto native = storedToNative(m_setup.xmlRoot, row.url)) {
                located.path = *native;
                if (QFileInfo(*native).isFile()) {
                    located.found = true;
                    return located;
                }
            }
        }
        auto variant = LocalizarArquivoXML(m_setup.xmlRoot,
                                           row.chave,
                                           row.nome,
                                           row.cnpj,
                                           row.cnpjEmitente,
                                           row.origem,
                                           m_lookup);
        if (variant) {
            // A successful lookup replaces the URL's path even when no file is there, and that
            // path is what gets logged.
            located.path = *variant;
            located.found = QFileInfo(*variant).isFile();
        } else if (located.path.isEmpty()) {
            // With no path at all, the log shows the key followed by the lookup's error.
            located.path = row.chave + u" ("_s + variant.error() + u')';
        }
        return located;
    }

    // The row's filed document, or nothing (logged and counted) when there is none to read.
    std::optional<FiledDocument> read(const KeyRow &row)
    {
        // Each call adds one to exactly one of missing, unreadable, mismatched or checked.
        const Located located = locate(row);
        if (!located.found) {
            log(u"Arquivo não Encontrado: "_s + QDir::toNativeSeparators(located.path));
            ++m_summary.missing;
            return std::nullopt;
        }
        auto bytes = common::readFile(located.path, MAX_DOCUMENT_BYTES);
        // A read error and a parse error both count as unreadable.
        Result<FiledDocument> doc = bytes ? lerDocumentoArquivado(*bytes)
                                          : Result<FiledDocument>(fail(bytes.error()));
        if (!doc) {
            log(u"Arquivo ilegível: "_s + QDir::toNativeSeparators(located.path) + u" - "_s
                + doc.error());
            ++m_summary.unreadable;
            return std::nullopt;
        }
        // The protocol names the key it authorised; a document under it of another key is
        // another document.
        const bool sameKey = doc->chave == row.chave
                             && (doc->chaveProtocolo.isEmpty() || doc->chaveProtocolo == row.chave);
        if (!sameKey) {
            // The protocol's key is added to the log line only when it is present and differs from
            // the file's own key.
            log(u"Chave de acesso não corresponde a arquivo. Chave no banco:"_s + row.chave
                + u", chave no arquivo:"_s + doc->chave
                + (doc->chaveProtocolo.isEmpty() || doc->chaveProtocolo == doc->chave
                       ? QString()
                       : u" (protocolo da chave "_s + doc->chaveProtocolo + u')')
                + u" - "_s + QDir::toNativeSeparators(located.path));
            ++m_summary.mismatched;
            // Set only here and cleared by takeMismatch(), so it reports on the most recent read
            // alone.
            m_mismatch = true;
            return std::nullopt;
        }
        ++m_summary.checked;
        return *doc;
    }

    // Whether the last read() found a file of another key.
    bool takeMismatch()
    {
        const bool was = m_mismatch;
        m_mismatch = false;
        return was;
    }

private:
    const ValidationSetup &m_setup;
    QString m_logPart;
    ValidationSummary &m_summary;
    LayoutOptions m_lookup;
    bool m_mismatch = false;
};

// Models with a document reader; the NF-e routine treats 55 and 65 one way, and 57 and 59 another.
bool isReadModel(const QString &modelo)
{
    return modelo == u"55"_s || modelo == u"65"_s || modelo == u"57"_s || modelo == u"59"_s;
}

Result<> checkRoot(const ValidationSetup &setup)
{
    // Without the tree every row would read as missing: say so once instead.
    if (setup.xmlRoot.isEmpty() || !QFileInfo(setup.xmlRoot).isDir())
        return fail(
            u"A pasta dos XMLs \"%1\" não existe."_s.arg(QDir::toNativeSeparators(setup.xmlRoot)));
    return {};
}

QString logFileName(const ValidationSetup &setup, const QString &part)
{
    // Only the file name, without its folder, and empty when no log is set.
    return setup.log
               ? QFileInfo(common::ActivityLogFile({}, setup.programFileName).fileFor(part, {}))
                     .fileName()
               : QString();
}

} // namespace

// Checks the file of each row marked for download. A row whose file holds another key gets
// DOWNLOAD = 0 and counts as corrected; every other outcome is only logged and counted.
Result<ValidationSummary> ValidarArquivos(db::Database &db,
                                          const ValidationSetup &setup,
                                          const common::Progress &progress)
{
    if (auto root = checkRoot(setup); !root)
        return fail(root.error());
    ValidationSummary summary;
    summary.logFile = logFileName(setup, LOG_ARQUIVOS);
    auto ids = readIds(db, IDS_ARQUIVOS, setup.branch);
    if (!ids)
        return fail(ids.error());
    summary.rows = int(ids->size());
    Checker checker(setup, LOG_ARQUIVOS, summary);
    auto walked = forEachRow(db, *ids, progress, summary, [&](const KeyRow &row) -> Result<> {
        if (!isReadModel(row.modelo())) {
            // No reader for this kind: only its presence is checked.
            const Checker::Located located = checker.locate(row);
            if (!located.found) {
                checker.log(u"Arquivo não Encontrado: "_s + QDir::toNativeSeparators(located.path));
                ++summary.missing;
            }
            return {};
        }
        // The result is not needed: read() has already logged and counted, and only a key mismatch
        // leads to an update.
        checker.read(row);
        if (!checker.takeMismatch())
            return {};
        // Each correction is committed before the next row, and a failed update or commit stops
        // the walk.
        db::Transaction unit(db);
        auto done = db.exec(u"UPDATE TABLISTACHAVEACESSO SET DOWNLOAD = 0 WHERE "
                            u"CODIGO_CHAVEACESSO = ?"_s,
                            {row.id});
        if (!done)
            return fail(done.error());
        if (auto committed = unit.commit(); !committed)
            return committed;
        ++summary.corrected;
        return {};
    });
    if (!walked)
        return fail(walked.error());
    const QString tail = u"Para mais informações acesse o arquivo de log: "_s + summary.logFile;
    // Example: a run cancelled after 350 of 1000 rows reports "após 350 de 1000"; both messages
    // end by naming the log file.
    summary.message = summary.cancelled
                          ? u"Processo interrompido após %1 de %2 documentos.\r"_s.arg(summary.done)
                                    .arg(summary.rows)
                                + tail
                          : u"Processo Concluído.\r"_s + tail;
    return summary;
}

// For rows lacking ORIGEM or VALORTOTAL, reads the file of each model with a reader and writes its
// values back to the row.
Result<ValidationSummary> ValidarNFesCadastradas(db::Database &db,
                                                 const ValidationSetup &setup,
                                                 const common::Progress &progress)
{
    if (auto root = checkRoot(setup); !root)
        return fail(root.error());
    ValidationSummary summary;
    summary.logFile = logFileName(setup, LOG_NFES);
    auto ids = readIds(db, IDS_NFES, setup.branch);
    if (!ids)
        return fail(ids.error());
    summary.rows = int(ids->size());
    Checker checker(setup, LOG_NFES, summary);
    auto walked = forEachRow(db, *ids, progress, summary, [&](const KeyRow &row) -> Result<> {
        const QString modelo = row.modelo();
        if (!isReadModel(modelo))
            return {};
        const std::optional<FiledDocument> doc = checker.read(row);
        // Only clears the flag: a wrong-key file is already counted and gets no update.
        checker.takeMismatch();
        if (!doc)
            return {};
        const bool nfe = modelo == u"55"_s || modelo == u"65"_s;
        QVariant origem;
        QVariant transportadora;
        if (nfe) {
            // Only a tpNF of "0" or "1" sets an origin; anything else leaves it null, so the
            // stored ORIGEM is kept.
            if (doc->tpNF == u"0"_s || doc->tpNF == u"1"_s)
                origem = doc->tpNF.toInt();
            if (!doc->cnpjTransportadora.isEmpty())
                transportadora = common::cutToColumn(doc->cnpjTransportadora,
                                                     db::width::CNPJTRANSPORTADORA);
        } else {
            // Example: an issuer CNPJ equal to the branch's CNPJ gives 1, and any other or empty
            // issuer gives 0.
            origem = !doc->cnpjEmitente.isEmpty() && doc->cnpjEmitente == row.cnpj ? 1 : 0;
            // A CT-e's carrier is its issuer; a CF-e has none.
            if (modelo == u"57"_s && !doc->cnpjEmitente.isEmpty())
                transportadora = common::cutToColumn(doc->cnpjEmitente,
                                                     db::width::CNPJTRANSPORTADORA);
        }
        const QVariant emissao = doc->dataEmissao.isValid() ? QVariant(doc->dataEmissao)
                                                            : QVariant();
        // An exit date is written only for models 55 and 65.
        const QVariant saida = nfe && doc->dataSaida.isValid() ? QVariant(doc->dataSaida)
                                                               : QVariant();
        const QVariant total = doc->valorTotal ? QVariant(*doc->valorTotal) : QVariant();
        db::Transaction unit(db);
        // Each COALESCE keeps the column's value when its parameter is null, so a value missing
        // from the document never erases a stored one. The CASTs give every parameter a type,
        // including a null one.
        auto done = db.exec(
            u"UPDATE TABLISTACHAVEACESSO SET ORIGEM = COALESCE(CAST(? AS INTEGER), ORIGEM), "
            u"CNPJTRANSPORTADORA = COALESCE(CAST(? AS VARCHAR(15)), CNPJTRANSPORTADORA), "
            u"DATAEMISSAO = COALESCE(CAST(? AS DATE), DATAEMISSAO), "
            u"DATASAIDA = COALESCE(CAST(? AS DATE), DATASAIDA), "
            u"VALORTOTAL = COALESCE(CAST(? AS DOUBLE PRECISION), VALORTOTAL) "
            u"WHERE CODIGO_CHAVEACESSO = ?"_s,
            {origem, transportadora, emissao, saida, total, row.id});
        if (!done) {
            // A failed update stops the whole walk, and the message carries the row's key.
            return fail(u"Erro ao realizar Rotina de Validação: "_s + done.error() + u"\r\r"_s
                        + row.chave);
        }
        if (auto committed = unit.commit(); !committed)
            return committed;
        // Counted whenever the update runs, even if every value stayed the same.
        ++summary.corrected;
        return {};
    });
    if (!walked)
        return fail(walked.error());
    // Rows of models without a reader are skipped uncounted, so they never make a run unclean.
    const bool clean = summary.missing == 0 && summary.unreadable == 0 && summary.mismatched == 0;
    if (summary.cancelled) {
        // Example: cancelled after 350 of 1000 with 12 updates gives "após 350 de 1000 documentos;
        // 12 corrigidos".
        summary.message = u"Processo interrompido após %1 de %2 documentos; %3 corrigidos.\r"_s
                              .arg(summary.done)
                              .arg(summary.rows)
                              .arg(summary.corrected)
                          + u"Para mais informações acesse o arquivo de log: "_s + summary.logFile;
    } else if (clean) {
        summary.message = u"Processo concluído com sucesso. Não Foram encontradas divergências"_s;
    } else {
        summary.message = u"Processo concluído. %1 documentos corrigidos; %2 arquivos não "
                          u"encontrados, %3 ilegíveis e %4 de outra chave.\r"_s
                              .arg(summary.corrected)
                              .arg(summary.missing)
                              .arg(summary.unreadable)
                              .arg(summary.mismatched)
                          + u"Para mais informações acesse o arquivo de log: "_s + summary.logFile;
    }
    return summary;
}

} // namespace filing
