/*
 * Writes the tables that track access keys and filed documents. IncluirChaveAcesso enters a
 * branch's key in TABLISTACHAVEACESSO, or corrects the issuer of its existing row; for a 44-digit
 * key it fills in the stored path from the folder layout and the series, number and month from the
 * key. CadastrarNFeDestinada copies a summary into TABNFEDESTINADAS. Events, whether they come
 * from distribution items or from raw XML, become letter-of-correction rows and flags on the key
 * list. AtualizarDocumento and IncluirDocumento fill in document details and the documents table.
 * Most inserts use a SELECT ... FROM RDB$DATABASE WHERE NOT EXISTS run through
 * db::execOnNaturalKey, so concurrent runs keep one row, and no statement here commits.
 */
#include "distribution/keylist.h"

#include "common/fiscalids.h"
#include "common/textutil.h"
#include "db/helpers.h"
#include "sefaz/distribution.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace distribution {

namespace {

// The issuer CNPJ is the 14 characters after the first six, which are the state and year-month of
// a 44-digit access key. A shorter key gives a shorter or empty string.
QString issuerFromKey(const QString &chave)
{
    return chave.mid(6, 14);
}

// "yyyy/MM/dd", as the ERP passes dates around.
QDate parseDateText(const QString &text)
{
    // Text that is not in exactly this form, or is empty, gives an invalid QDate, so callers test
    // isValid().
    return QDate::fromString(text.trimmed(), u"yyyy/MM/dd"_s);
}

} // namespace

Result<bool> IncluirChaveAcesso(db::Database &db,
                                const companies::Branch &branch,
                                const IncluirChaveArgs &args,
                                const FilingContext &filing)
{
    const auto failure = [](const QString &cause) {
        return fail(u"Erro ao Incluir Chave de acesso em lista de downlaod.\r"_s + cause);
    };
    const QString chave = args.chave.trimmed();
    // The key is stored as VARCHAR(50), so a longer key is refused rather than cut. A key that is
    // blank after trimming is also refused.
    if (chave.isEmpty() || chave.size() > 50)
        return failure(u"Chave de acesso inválida: \""_s + chave + u'"');

    // Every branch that received a key (or had it entered) has a row of its own.
    auto found = db.query(u"SELECT CHAVEACESSO, CNPJEMITENTE FROM TABLISTACHAVEACESSO WHERE "
                          u"CHAVEACESSO = ? AND CODIGOEMPRESA = ? AND CODIGOFILIAL = ?"_s,
                          {chave, branch.empresa, branch.filial});
    if (!found)
        return failure(found.error());

    // An empty issuer argument falls back to the one embedded in the key. This value is what gets
    // compared with, and written over, the stored CNPJEMITENTE.
    const QString emitente = args.cnpjEmitente.isEmpty() ? issuerFromKey(chave) : args.cnpjEmitente;
    if (!found->isEmpty()) {
        // An explicit issuer that equals the key's own issuer leaves the existing row untouched,
        // even if the stored column differs.
        if (!args.cnpjEmitente.isEmpty() && args.cnpjEmitente == issuerFromKey(chave))
            return false;
        // Already right: nothing to write (events keep naming keys listed long ago).
        if (found->text(0, u"CNPJEMITENTE"_s) == emitente.left(db::width::CNPJEMITENTE))
            return false;
        // Otherwise the stored issuer is replaced, cut to the column width. The result is still
        // false, because no row was added.
        auto updated
            = db.exec(u"UPDATE TABLISTACHAVEACESSO SET CNPJEMITENTE = ? WHERE CHAVEACESSO = ? "
                      u"AND CODIGOEMPRESA = ? AND CODIGOFILIAL = ?"_s,
                      {emitente.left(db::width::CNPJEMITENTE), chave, branch.empresa, branch.filial});
        if (!updated)
            return failure(updated.error());
        return false;
    }

    // Only keys that are valid path components get a place in the folder tree; others are
    // listed without one.
    QString url = args.url;
    int download = 0;
    // A path is computed only when the caller gave none. A URL passed in is stored as it is.
    if (url.isEmpty() && (common::AccessKey::isWellFormed(chave) || common::isDigits(chave, 41))) {
        filing::DocumentFolder doc;
        doc.key = chave;
        doc.cnpj = branch.cnpj;
        doc.tpNF = args.origem;
        doc.companyFolder = branch.pastaEmpresa;
        // A key listed without its place would never be found again by the commands that
        // look for the file (export, FTP, validation): the key is refused instead.
        auto stored = filing::CaminhoArquivoXML(doc, filing.layout);
        if (!stored)
            return failure(stored.error());
        url = *stored;
        auto native = filing::storedToNative(filing.xmlRoot, url);
        // The flag is 1 only when the stored path maps to a native path and a file already exists
        // there. A caller's args.download overrides it at insert.
        download = native && QFileInfo::exists(*native) ? 1 : 0;
    }

    QVariant serie;
    QVariant numero;
    QVariant data;
    // Only a key that parses as an access key yields series, number and issue month. An invalid
    // month is stored as null.
    if (const auto key = common::AccessKey::fromDigits(chave)) {
        serie = key->series();
        numero = key->number();
        const QDate month = key->issueMonth();
        data = month.isValid() ? QVariant(month) : QVariant();
    } else {
        const QDate given = parseDateText(args.dataTexto);
        // Without a date the ERP's zero date is kept, as its screens expect one.
        data = given.isValid() ? given : QDate(1899, 12, 30);
    }
    // A blank origin stays null. Text that is not a number becomes 0 through toInt().
    QVariant origem;
    if (!args.origem.trimmed().isEmpty())
        origem = args.origem.trimmed().toInt();

    // Another run may list the same key for this branch at the same moment: only the first row
    // is kept, and the other run finds it.
    auto inserted = db::execOnNaturalKey(
        db,
        u"INSERT INTO TABLISTACHAVEACESSO (CODIGO_CHAVEACESSO, CHAVEACESSO, CODIGOEMPRESA, "
        u"CODIGOFILIAL, CNPJEMITENTE, SERIE, NUMERODOCUMENTO, DATA, DOWNLOAD, UPLOAD, CCEPOSSUI, "
        u"URL, NOTATRANSP, ORIGEM, VALORTOTAL, DATAEMISSAO) "
        u"SELECT GEN_ID(GEN_CHAVEACESSOXML, 1), CAST(? AS VARCHAR(50)), CAST(? AS INTEGER), "
        u"CAST(? AS INTEGER), ?, ?, ?, ?, ?, 0, 0, ?, ?, ?, ?, ? FROM RDB$DATABASE WHERE NOT "
        u"EXISTS (SELECT 1 FROM TABLISTACHAVEACESSO WHERE CHAVEACESSO = ? AND CODIGOEMPRESA = ? "
        u"AND CODIGOFILIAL = ?)"_s,
        {chave,
         branch.empresa,
         branch.filial,
         emitente.left(db::width::CNPJEMITENTE),
         serie,
         numero,
         data,
         args.download.value_or(download),
         url.isEmpty() ? QVariant() : QVariant(url.left(db::width::URL)),
         args.notaTransp.value_or(0),
         origem,
         args.valorTotal ? QVariant(*args.valorTotal) : QVariant(),
         args.dataEmissao.isValid() ? QVariant(args.dataEmissao) : QVariant(),
         chave,
         branch.empresa,
         branch.filial});
    if (!inserted)
        return failure(inserted.error());
    // The affected-row count is 0 when the NOT EXISTS guard found a row written by another run
    // since the first SELECT. That case reports false, as "not added".
    return *inserted > 0;
}

Result<> CadastrarNFeDestinada(db::Database &db,
                               const sefaz::DistItem &item,
                               const companies::Branch &branch)
{
    const auto failure = [](const QString &cause) {
        return fail(u"Erro ao Cadastrar NFe Destinada.\r"_s + cause);
    };
    // The check is by key alone, not by branch: a key recorded under any branch is skipped here.
    auto found = db.scalar(u"SELECT COUNT(*) FROM TABNFEDESTINADAS WHERE CHAVEACESSO = ?"_s,
                           {item.chave});
    if (!found)
        return failure(found.error());
    if (found->toInt() > 0)
        return {};
    // The id is generated only after the duplicate check, so skipped keys consume none.
    auto id = db::GerarIdMaster(db, branch.empresa, branch.filial);
    if (!id)
        return failure(id.error());
    // Empty or non-numeric text becomes null instead of toInt()'s 0, so an unknown tpNF or cSitNFe
    // is not stored as a real code.
    const auto number = [](const QString &text) -> QVariant {
        bool ok = false;
        const int value = text.trimmed().toInt(&ok);
        return ok ? QVariant(value) : QVariant();
    };
    // The key once, whichever run lists it first.
    auto inserted = db::execOnNaturalKey(
        db,
        u"INSERT INTO TABNFEDESTINADAS (IDMASTER, CHAVEACESSO, NOTAFISCAL, CODIGOEMPRESA, "
        u"CODIGOFILIAL, CNPJ, RAZAOSOCIAL, IE, DATAINCLUSAO, DATAEMISSAO, TIPOOPERACAO, TOTALNOTA, "
        u"SITUACAONFE, SITUACAOMANIFESTO, NSU) SELECT CAST(? AS VARCHAR(28)), CAST(? AS "
        u"VARCHAR(50)), ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ? FROM RDB$DATABASE WHERE NOT EXISTS "
        u"(SELECT 1 FROM TABNFEDESTINADAS WHERE CHAVEACESSO = ?)"_s,
        {*id,
         item.chave.left(db::width::CHAVEACESSO),
         common::AccessKey::isWellFormed(item.chave)
             ? QVariant(common::AccessKey::fromDigits(item.chave)->number())
             : QVariant(),
         branch.empresa,
         branch.filial,
         item.cnpjEmitente.left(db::width::CNPJ),
         item.nome.left(db::width::RAZAOSOCIAL),
         item.ie.left(db::width::IE),
         QDate::currentDate(),
         item.dhEmi.isValid() ? QVariant(item.dhEmi.date()) : QVariant(),
         number(item.tpNF),
         sefaz::amountValue(item.vNF),
         number(item.cSitNFe),
         item.nsu.left(db::width::NSU_DESTINADAS),
         item.chave.left(db::width::CHAVEACESSO)});
    if (!inserted)
        return failure(inserted.error());
    return {};
}

Result<bool> GravarCartaCorrecao(
    db::Database &db, const QString &chave, int nSeq, const QVariant &nsu, QString correcao)
{
    // One row per key and sequence, whichever run (or import) records it first.
    correcao.remove(u'"');
    // The code expression is evaluated inside the same statement, so the generator advances only
    // when the guarded SELECT produces a row.
    auto inserted = db::execOnNaturalKey(
        db,
        u"INSERT INTO TABCARTADECORRECAONFE (CODIGO, CHAVEACESSO, NSEQ, NSU, XCORRECAO) SELECT "_s
            + QString::fromUtf16(PROXIMO_CODIGO_CARTA_SQL)
            + u", CAST(? AS VARCHAR(50)), CAST(? AS INTEGER), CAST(? AS VARCHAR(20)), CAST(? AS "
              u"VARCHAR(1000)) FROM RDB$DATABASE WHERE NOT EXISTS (SELECT 1 FROM "
              u"TABCARTADECORRECAONFE WHERE CHAVEACESSO = ? AND NSEQ = ?)"_s,
        {chave.left(db::width::CHAVEACESSO),
         nSeq,
         nsu,
         correcao.left(XCORRECAO_SIZE),
         chave.left(db::width::CHAVEACESSO),
         nSeq});
    // Only a database error fails. A duplicate key and sequence returns false.
    if (!inserted)
        return fail(inserted.error());
    return *inserted > 0;
}

namespace {

Result<> registrarCartaCorrecao(
    db::Database &db, const QString &chave, int nSeq, const QString &nsu, const QString &correcao)
{
    // The NSU is cut to the letter table's width before it is wrapped as a QVariant.
    if (auto inserted
        = GravarCartaCorrecao(db, chave, nSeq, nsu.left(db::width::NSU_CARTA), correcao);
        !inserted)
        return fail(inserted.error());
    // The key is marked whether or not the letter was new, so a letter recorded earlier by an
    // import still sets CCEPOSSUI. The update has no branch filter and marks every branch's row of
    // the key.
    auto marked = db.exec(u"UPDATE TABLISTACHAVEACESSO SET CCEPOSSUI = 1 WHERE CHAVEACESSO = ?"_s,
                          {chave});
    if (!marked)
        return fail(marked.error());
    return {};
}

Result<> registrarCancelamento(db::Database &db, const QString &chave)
{
    // Like the letter flag, this touches every branch's row of the key.
    auto marked = db.exec(u"UPDATE TABLISTACHAVEACESSO SET SITUACAO = 101 WHERE CHAVEACESSO = ?"_s,
                          {chave});
    if (!marked)
        return fail(marked.error());
    return {};
}

} // namespace

Result<> ReceberProcEventoNFe(db::Database &db, const sefaz::DistItem &item)
{
    // A default Result<> is a success, so event codes other than the two handled leave done
    // successful and the call returns without writing.
    Result<> done;
    if (item.tpEvento == u"110110"_s)
        done = registrarCartaCorrecao(db, item.chave, item.nSeqEvento, item.nsu, item.xCorrecao);
    else if (item.tpEvento == u"110111"_s)
        done = registrarCancelamento(db, item.chave);
    if (!done)
        return fail(u"Erro ao Receber ProcEventoNFE\r"_s + done.error());
    return {};
}

Result<> TrataTPEvento(db::Database &db,
                       const common::Progress &progress,
                       const QString &chave,
                       int tpEvento,
                       const QString &xml,
                       const QString &nsu)
{
    Result<> done;
    if (tpEvento == 110110) {
        // A missing or non-numeric nSeqEvento gives sequence 0.
        const int nSeq
            = common::TextoEntreTags(xml, u"<nSeqEvento>"_s, u"</nSeqEvento>"_s).trimmed().toInt();
        done = registrarCartaCorrecao(
            db,
            chave,
            nSeq,
            nsu,
            // The raw text keeps the XML's escapes; the column holds the words.
            common::xmlUnescape(common::TextoEntreTags(xml, u"<xCorrecao>"_s, u"</xCorrecao>"_s)));
    } else if (tpEvento == 110111) {
        done = registrarCancelamento(db, chave);
    } else {
        // An unhandled code is only reported. done stays a success and the caller goes on.
        progress.say(u"Evento não tratado:"_s + QString::number(tpEvento));
    }
    if (!done) {
        const QString text = u"TrataTPEvento. Chave="_s + chave + u" - tpEvento"_s
                             + QString::number(tpEvento) + u" - Erro:"_s + done.error();
        progress.say(text);
        return fail(text);
    }
    return {};
}

Result<> AtualizarDocumento(db::Database &db,
                            const common::Progress &progress,
                            const QString &origem,
                            const QString &cnpjTransportadora,
                            const QDate &dataEmissao,
                            const QDate &dataSaida,
                            const QString &chave,
                            double valorTotal,
                            bool semDataSaida)
{
    // The exit date is written only when it is wanted and valid. Otherwise the column keeps its
    // stored value rather than being cleared.
    const bool withExit = !semDataSaida && dataSaida.isValid();
    const QString sql = u"UPDATE TABLISTACHAVEACESSO SET ORIGEM = ?, CNPJTRANSPORTADORA = ?, "
                        u"DATAEMISSAO = ?, VALORTOTAL = ?"_s
                        + (withExit ? u", DATASAIDA = ?"_s : QString())
                        + u" WHERE CHAVEACESSO = ?"_s;
    // The parameters follow the placeholders in order, which is why the exit date is appended
    // before the key in the WHERE clause.
    QVariantList params = {origem.trimmed().isEmpty() ? QVariant()
                                                      : QVariant(origem.trimmed().toInt()),
                           cnpjTransportadora.left(db::width::CNPJTRANSPORTADORA),
                           dataEmissao.isValid() ? QVariant(dataEmissao) : QVariant(),
                           valorTotal};
    if (withExit)
        params.append(dataSaida);
    params.append(chave);
    // The update matches the key across all branches, and a key with no row changes nothing
    // without error.
    auto done = db.exec(sql, params);
    if (!done) {
        const QString text = u"Erro ao Atualizar Documento.\rSQL:"_s + sql + u"\rERRO:"_s
                             + done.error();
        progress.say(text);
        return fail(text);
    }
    return {};
}

Result<bool> IncluirDocumento(db::Database &db, const QString &url, int empresa, int filial)
{
    const auto failure = [](const QString &cause) {
        return fail(u"Erro ao Incluir Chave de acesso em lista de downlaod.\r"_s + cause);
    };
    // The URL is how a file is found again: it is never cut.
    if (url.isEmpty() || url.size() > DOCUMENTO_URL_SIZE)
        return failure(u"Caminho do documento vazio ou com mais de %1 caracteres: \"%2\""_s
                           .arg(DOCUMENTO_URL_SIZE)
                           .arg(url.left(80)));
    // A URL already recorded under any company or branch counts as present, and false is returned.
    auto found = db.scalar(u"SELECT COUNT(*) FROM TABLISTADOCUMENTOS WHERE URL = ?"_s, {url});
    if (!found)
        return failure(found.error());
    if (found->toInt() > 0)
        return false;
    // The name is the part after the last backslash. For "a\b.xml" it is "b.xml"; a URL with no
    // backslash gives lastIndexOf −1 + 1 = 0, so the whole URL is the name.
    const QString nome = url.mid(url.lastIndexOf(u'\\') + 1);
    // Two programs importing at once may compute the same next code: the loser takes the next.
    constexpr int ATTEMPTS = 3;
    Result<qint64> inserted = 0;
    // Only a primary-key violation, seen as "PRIMARY" in the error text, is retried, which lets
    // the next MAX(CODIGO) + 1 be read. Any other error stops at once, and after three collisions
    // the last error is returned.
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        inserted = db.exec(u"INSERT INTO TABLISTADOCUMENTOS (CODIGO, URL, UPLOAD, NOME, "
                           u"CODIGOEMPRESA, CODIGOFILIAL) VALUES ((SELECT COALESCE(MAX(CODIGO), 0) "
                           u"+ 1 FROM TABLISTADOCUMENTOS), ?, 0, ?, ?, ?)"_s,
                           {url, nome.left(DOCUMENTO_NOME_SIZE), empresa, filial});
        if (inserted || !inserted.error().contains(u"PRIMARY"_s, Qt::CaseInsensitive))
            break;
    }
    if (!inserted)
        return failure(inserted.error());
    return true;
}

} // namespace distribution
