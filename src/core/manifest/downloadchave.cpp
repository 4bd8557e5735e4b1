/*
 * Downloads the full XML of access keys for one branch, files it under the XML folder and records
 * the outcome in that branch's TABLISTACHAVEACESSO rows. The routine reads every row still at
 * DOWNLOAD 0, while the command looks up the keys the user selected. Both hand each row to one
 * KeyDownloader, which shares a ResumoDownload with its caller and loads the captcha library and
 * the client settings at most once per run. For each key it checks the key and its family, then
 * looks for a signed copy already filed; if there is none, it fetches one into a staging file
 * through the stored link or the library, and registrar checks that file, files it and updates the
 * row. A key that fails is only noted in the summary; database errors end the run.
 */
#include "manifest/downloadchave.h"

#include "common/atomicfile.h"
#include "common/fiscalids.h"
#include "common/logger.h"
#include "common/textutil.h"
#include "db/schema.h"
#include "filing/folderlayout.h"
#include "manifest/cienciapasses.h"
#include "manifest/documento.h"
#include "manifest/quillondll.h"
#include "scheduler/runstatus.h"
#include "sefaz/distribution.h"
#include "sefaz/webserviceclient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUrl>

#include <optional>

using namespace Qt::StringLiterals;

namespace manifest {

namespace {

// Log heading prefixed to each download failure; the "\r" puts the cause on a line of its own.
const QString LOG_DOWNLOAD = u"Downlaod XML: \r"_s;

// A key row as the downloads read it.
struct Linha
{
    // Trimmed by linhaDe; baixar trims it again and checks it before it is used.
    QString chave;
    QString link;   // URLPARADOWNLOAD
    // Hint for where an existing file may be filed; arquivoExistente tries this tpNF first.
    QString origem; // ORIGEM, empty when null
};

// Nenhuma: the key's model has no download route, so baixar records a problem and never fetches
// it.
enum class Familia { NFe, CTe, Nenhuma };

// The models each family's download serves (NF-e's also NFC-e; CT-e's also CT-e OS). Keys of any
// other model have no download by key.
const QStringList MODELOS_NFE = {u"55"_s, u"65"_s};
const QStringList MODELOS_CTE = {u"57"_s, u"67"_s};

// Chooses the family from the key's model code, for example "65" gives NFe, "67" gives CTe, and
// "59" or any other model gives Nenhuma.
Familia familiaDa(const common::AccessKey &chave)
{
    const QString model = chave.modelCode();
    if (MODELOS_NFE.contains(model))
        return Familia::NFe;
    if (MODELOS_CTE.contains(model))
        return Familia::CTe;
    return Familia::Nenhuma;
}

// Links are fetched with the branch's client certificate: only HTTPS addresses get it.
bool isHttpsLink(const QString &link)
{
    const QUrl url(link, QUrl::StrictMode);
    return url.isValid() && url.scheme() == u"https"_s && !url.host().isEmpty();
}

QString rootOf(const OpcoesDownload &opcoes)
{
    return opcoes.filing.xmlRoot.trimmed();
}

bool rootExists(const OpcoesDownload &opcoes)
{
    // The empty check matters because QDir("") names the current directory, which exists, so an
    // unset root would otherwise pass.
    const QString root = rootOf(opcoes);
    return !root.isEmpty() && QDir(root).exists();
}

// The work on one key, shared by the routine and the command.
class KeyDownloader
{
public:
    // Keeps references only, so the database, branch, options, progress and summary must outlive
    // the downloader. The serial is trimmed once, and an empty one means the library runs without
    // a certificate.
    KeyDownloader(db::Database &db,
                  const companies::Branch &branch,
                  const OpcoesDownload &opcoes,
                  const common::Progress &progress,
                  ResumoDownload &resumo)
        : m_db(db)
        , m_branch(branch)
        , m_opcoes(opcoes)
        , m_progress(progress)
        , m_resumo(resumo)
        , m_serial(branch.serial.trimmed())
    {}

    // Fails only on a database error; everything else is this key's problem.
    Result<> baixar(const Linha &linha)
    {
        // Counted before any check, so invalid or unserved keys also count toward
        // downloadsNaoRealizados (chaves - downloadsRealizados).
        ++m_resumo.chaves;
        const QString chave = linha.chave.trimmed();
        // An empty result means the text is not a well-formed key; the message quotes at most 60
        // characters of it.
        const auto key = common::AccessKey::fromDigits(chave);
        if (!key)
            return problem(chave, u"Chave de acesso inválida: \"%1\"."_s.arg(chave.left(60)));
        const Familia familia = familiaDa(*key);
        if (familia == Familia::Nenhuma) {
            const QString model = key->modelCode();
            // CF-e SAT keys get their own wording. Neither case touches the row, so these keys
            // stay at DOWNLOAD 0.
            return problem(chave,
                           model == u"59"_s
                               ? u"CF-e SAT (modelo 59) não tem download por chave de acesso; a "
                                 "chave não foi consultada."_s
                               : u"Modelo %1 sem download por chave de acesso; a chave não foi "
                                 "consultada."_s.arg(model));
        }
        logLine(u"Tenta Download xml da Chave:"_s + chave);
        m_progress.say(u"Download da chave "_s + chave);

        // A copy already filed is registered with downloaded = false and no message, so registrar
        // neither rewrites nor removes that file.
        if (auto existing = arquivoExistente(chave, linha.origem))
            return registrar(chave, familia, existing->first, existing->second, {}, false);

        // The staging file is removed first so that a stale file from an earlier run is not taken
        // as this download; pelaBiblioteca's success check relies on the file existing.
        const QString staging = rootOf(m_opcoes) + u"/logs/Download-"_s + chave + u".xml"_s;
        QFile::remove(staging);
        if (!QDir().mkpath(QFileInfo(staging).path()))
            return problem(chave,
                           LOG_DOWNLOAD + u"não foi possível criar a pasta "_s
                               + QFileInfo(staging).path(),
                           true);

        const QString link = linha.link.trimmed();
        QString mensagem;
        // A stored link takes precedence over the library. Once a captcha has been cancelled, keys
        // without a link are not sent to the library again during this run.
        Result<bool> obtido = false;
        if (!link.isEmpty())
            obtido = porLink(chave, link, staging);
        else if (m_resumo.cancelado)
            return problem(chave,
                           u"Download pela biblioteca não tentado: um captcha foi cancelado "
                           "(CANCELAR)."_s);
        else
            obtido = pelaBiblioteca(chave, staging, mensagem);
        // An error here is a failed row update and ends the run. False means the reason was
        // already recorded, so the key ends without error.
        if (!obtido)
            return fail(obtido.error());
        if (!*obtido)
            return {};
        // The staging file is read back so that registrar checks and files exactly the bytes on
        // disk.
        auto bytes = common::readFile(staging);
        if (!bytes)
            return problem(chave, LOG_DOWNLOAD + bytes.error(), true);
        return registrar(chave, familia, staging, *bytes, mensagem, true);
    }

private:
    void logLine(const QString &line, const QString &part = {}) const
    {
        if (m_opcoes.log)
            m_opcoes.log->GravarLog(line, part);
    }

    // Always succeeds: the problem is kept for the summary and is logged only when asked.
    Result<> problem(const QString &chave, const QString &text, bool logged = false)
    {
        if (logged)
            logLine(text);
        m_resumo.problemas.append({chave, text});
        return {};
    }

    // The key, company and branch are appended after the SET's own values to match the placeholder
    // order; for example, "MENSAGEM = ?" with {msg} binds {msg, chave, empresa, filial}.
    Result<> update(const QString &chave, const QString &set, QVariantList params)
    {
        params << chave << m_branch.empresa << m_branch.filial;
        return detail::execCommitted(m_db,
                                     u"UPDATE TABLISTACHAVEACESSO SET "_s + set
                                         + u" WHERE CHAVEACESSO = ? AND CODIGOEMPRESA = ? AND "
                                           "CODIGOFILIAL = ?"_s,
                                     params);
    }

    filing::DocumentFolder folderOf(const QString &chave, const QString &tpNF) const
    {
        filing::DocumentFolder doc;
        doc.key = chave;
        doc.cnpj = m_branch.cnpj;
        doc.tpNF = tpNF;
        doc.companyFolder = m_branch.pastaEmpresa;
        return doc;
    }

    // A signed document of the key already filed where this branch's documents go (either
    // direction, or where the command has always downloaded to): nothing to download.
    std::optional<std::pair<QString, QByteArray>> arquivoExistente(const QString &chave,
                                                                   const QString &origem) const
    {
        // Tries the row's tpNF, then "0" and "1", then the row's tpNF filed as issuer. Paths seen
        // before are skipped, so origem "0" checks its folder only once.
        QList<filing::DocumentFolder> candidates;
        for (const QString &tpNF : {origem, u"0"_s, u"1"_s})
            candidates.append(folderOf(chave, tpNF));
        filing::DocumentFolder asIssuer = folderOf(chave, origem);
        asIssuer.issuerCnpj = m_branch.cnpj;
        candidates.append(asIssuer);
        QSet<QString> seen;
        for (const filing::DocumentFolder &doc : std::as_const(candidates)) {
            auto stored = filing::CaminhoArquivoXML(doc, m_opcoes.filing.layout);
            if (!stored || seen.contains(*stored))
                continue;
            seen.insert(*stored);
            auto native = filing::storedToNative(rootOf(m_opcoes), *stored);
            if (!native || !QFileInfo(*native).isFile())
                continue;
            auto bytes = common::readFile(*native);
            // The first candidate that reads and passes as the key's complete signed document
            // wins; unreadable or foreign files are ignored.
            if (bytes && conferirDocumentoCompleto(*bytes, chave))
                return std::pair{*native, *bytes};
        }
        return std::nullopt;
    }

    Result<sefaz::ClientConfig> clientConfig()
    {
        // The result, including a failure or a missing callback, is kept in m_config, so the
        // callback runs at most once per downloader.
        if (!m_config) {
            m_config = m_opcoes.configuracaoCliente
                           ? m_opcoes.configuracaoCliente()
                           : Result<sefaz::ClientConfig>(
                               fail(u"Configuração do certificado da empresa não informada."_s));
        }
        return *m_config;
    }

    // Fetches the link into `staging`; false (with the row's message written) when it gave no
    // document of the key.
    Result<bool> porLink(const QString &chave, const QString &link, const QString &staging)
    {
        // The row gets this text cut to the column, while the summary also gets the specific
        // reason in parentheses.
        const QString failure = u"Não foi possivel realizar o download com o link e certificado "
                                "informados. Certificado:"_s
                                + m_serial + u", link: "_s + link;
        // Marks the row DOWNLOAD 0 with the message and yields false; it yields an error only when
        // that update fails.
        const auto refused = [&](const QString &why) -> Result<bool> {
            if (auto recorded = update(chave,
                                       u"DOWNLOAD = 0, MENSAGEM = ?"_s,
                                       {common::cutToColumn(failure, distribution::MENSAGEM_SIZE)});
                !recorded)
                return fail(recorded.error());
            m_resumo.problemas.append({chave, failure + u" ("_s + why + u')'});
            return false;
        };
        // Non-HTTPS links are refused before the certificate settings are requested, so a bad link
        // never calls the callback.
        if (!isHttpsLink(link))
            return refused(u"o link não é um endereço HTTPS válido"_s);
        auto config = clientConfig();
        if (!config) {
            logLine(LOG_DOWNLOAD + config.error());
            return refused(config.error());
        }
        // Progress comes from the logger when there is one. An empty transport lets
        // DownloadViaURLDireta use its real client.
        auto fetched = DownloadViaURLDireta(link,
                                            chave,
                                            staging,
                                            *config,
                                            m_opcoes.log ? m_opcoes.log->progress()
                                                         : common::Progress(),
                                            m_opcoes.transport);
        if (!fetched)
            return refused(fetched.error());
        // gravado false means the staging file was left untouched, for example when an error page
        // or another key's document came back.
        if (!fetched->gravado)
            return refused(fetched->motivo);
        return true;
    }

    QuillonDll *biblioteca()
    {
        // The flag is set before the load attempt, so a failed load is not retried and later keys
        // reuse erroBiblioteca.
        if (!m_libraryLoaded) {
            m_libraryLoaded = true;
            auto library = QuillonDll::carregar(m_opcoes.bibliotecaCaptcha);
            if (library) {
                m_library = std::move(*library);
                const OpcoesDownload::ProxyCaptcha &proxy = m_opcoes.proxyCaptcha;
                // Proxy and HTTPS settings are applied only once, right after loading. Their
                // failures are logged and do not stop the downloads.
                if (!proxy.host.isEmpty()) {
                    // Without it the library may still reach the authority directly: say so and
                    // go on.
                    if (auto set
                        = m_library->Proxy(proxy.host, proxy.porta, proxy.usuario, proxy.senha);
                        !set)
                        logLine(LOG_DOWNLOAD + set.error());
                }
                if (m_opcoes.httpsCaptcha) {
                    if (auto set = m_library->Https(*m_opcoes.httpsCaptcha); !set)
                        logLine(LOG_DOWNLOAD + set.error());
                }
            } else {
                // Kept for the summary and added as the problem of every key that needed the
                // library.
                m_resumo.erroBiblioteca = library.error();
                logLine(LOG_DOWNLOAD + library.error());
                m_progress.say(library.error());
            }
        }
        return m_library.get();
    }

    // The captcha library downloads the key into `staging`; false when it did not.
    Result<bool> pelaBiblioteca(const QString &chave, const QString &staging, QString &mensagem)
    {
        QuillonDll *library = biblioteca();
        const auto callFailed = [&](const QString &why) -> Result<bool> {
            if (auto noted = problem(chave, LOG_DOWNLOAD + why, true); !noted)
                return fail(noted.error());
            return false;
        };
        // Without the library the row is left as it was; only the summary notes the key.
        if (!library) {
            m_resumo.problemas.append({chave, m_resumo.erroBiblioteca});
            return false;
        }
        // The serial decides both which library call is made and whether a link offered in its
        // message is stored.
        const bool comCertificado = !m_serial.isEmpty();
        if (comCertificado) {
            if (auto set = library->SetCertificadoDigital(m_serial); !set)
                return callFailed(set.error());
        }
        const int servidor = m_opcoes.servidorCaptcha;
        auto done = comCertificado ? library->BrivexComCertAuto(chave, staging, servidor)
                                   : library->BrivexSemCertAuto(chave, staging, servidor);
        if (!done)
            return callFailed(done.error());
        // The message is read whether the call succeeded or not. If it cannot be read, the failure
        // is logged and mensagem stays empty.
        if (auto said = library->Msg())
            mensagem = *said;
        else
            logLine(LOG_DOWNLOAD + said.error());
        if (!mensagem.isEmpty())
            logLine(u"Mensagem DLL:"_s + mensagem, u"LogDllBrivex"_s);
        // Matching the cancel text stops library use for the rest of the run (see baixar).
        if (mensagem == QStringView(MENSAGEM_CANCELAR))
            m_resumo.cancelado = true;
        // A reported success counts only if the staging file actually exists.
        if (*done) {
            if (QFileInfo(staging).isFile())
                return true;
            return callFailed(u"a biblioteca informou o download, mas não gravou o arquivo."_s);
        }
        // A cancelled captcha leaves the row untouched; the key stays pending.
        if (m_resumo.cancelado) {
            m_resumo.problemas.append({chave, u"Captcha cancelado pelo usuário (CANCELAR)."_s});
            return false;
        }

        // Only an HTTPS link taken from the message is kept. A message longer than the column is
        // replaced by the fixed text rather than cut.
        const QString link = linkDaMensagem(mensagem);
        const bool linkValido = isHttpsLink(link);
        const QString texto = mensagem.size() > distribution::MENSAGEM_SIZE
                                  ? QString::fromUtf16(MENSAGEM_DOWNLOAD_LONGA)
                                  : mensagem;
        // With a certificate, URLPARADOWNLOAD is overwritten: an invalid link clears it and a
        // valid one is cut to the column width. Without a certificate the stored link is kept.
        auto recorded = comCertificado
                            ? update(chave,
                                     u"DOWNLOAD = 0, MENSAGEM = ?, URLPARADOWNLOAD = ?"_s,
                                     {texto, linkValido ? link.left(db::width::URL) : QString()})
                            : update(chave, u"DOWNLOAD = 0, MENSAGEM = ?"_s, {texto});
        if (!recorded)
            return fail(recorded.error());
        m_resumo.problemas.append({chave, texto});
        // The library's problem entry is dropped because porLink records its own. Clearing
        // mensagem keeps the library's failure text out of MENSAGEM if the link succeeds.
        if (comCertificado && linkValido) {
            // The link the library offers is tried at once; the next run would try it anyway.
            m_resumo.problemas.removeLast();
            mensagem.clear();
            return porLink(chave, link, staging);
        }
        return false;
    }

    // Files a document of the key from `source` (the bytes as obtained) where its tpNF puts it,
    // and points the branch's row at it. Anything that is not the key's signed document is
    // refused; a download is removed then, a file found in place is left alone.
    Result<> registrar(const QString &chave,
                       Familia familia,
                       const QString &source,
                       const QByteArray &bytes,
                       const QString &mensagem,
                       bool downloaded)
    {
        // A refused download is deleted, while a file found in place is kept. Either way the row
        // returns to DOWNLOAD 0 with the reason.
        const auto refuse = [&](const QString &why) -> Result<> {
            if (downloaded)
                QFile::remove(source);
            const QString text = u"Documento recebido recusado: "_s + why;
            logLine(LOG_DOWNLOAD + u"Chave "_s + chave + u": "_s + text);
            if (auto recorded = update(chave,
                                       u"DOWNLOAD = 0, MENSAGEM = ?"_s,
                                       {common::cutToColumn(text, distribution::MENSAGEM_SIZE)});
                !recorded)
                return recorded;
            return problem(chave, text);
        };
        // The key and signature are checked before the content is parsed as procNFe or procCTe.
        if (auto whole = conferirDocumentoCompleto(bytes, chave); !whole)
            return refuse(whole.error());
        const bool nfe = familia == Familia::NFe;
        const sefaz::DistItem item = sefaz::readDistDocument({},
                                                             nfe ? u"procNFe"_s : u"procCTe"_s,
                                                             bytes);
        if (!item.problem.isEmpty())
            return refuse(item.problem);
        QString origem;
        // NF-e is filed by its own tpNF, which must be "0" or "1". CT-e has no such field, so it
        // is "1" when the branch's CNPJ issued it and "0" otherwise.
        if (nfe) {
            if (item.tpNF != u"0"_s && item.tpNF != u"1"_s)
                return refuse(u"tpNF inválido: \"%1\""_s.arg(item.tpNF.left(10)));
            origem = item.tpNF;
        } else {
            origem = item.cnpjEmitente == m_branch.cnpj ? u"1"_s : u"0"_s;
        }

        QString url;
        if (downloaded) {
            // The filing path comes from the derived origem, not from the row's ORIGEM, so a wrong
            // hint does not misfile the document.
            auto stored = filing::CaminhoArquivoXML(folderOf(chave, origem), m_opcoes.filing.layout);
            if (!stored)
                return problem(chave, LOG_DOWNLOAD + stored.error(), true);
            auto native = filing::storedToNative(rootOf(m_opcoes), *stored);
            if (!native)
                return problem(chave, LOG_DOWNLOAD + native.error(), true);
            // The document's own bytes go to their place; the download goes only once they are
            // there.
            if (auto written = common::writeFileAtomic(*native, bytes); !written)
                return problem(chave, LOG_DOWNLOAD + written.error(), true);
            QFile::remove(source);
            url = *stored;
        } else {
            // A file found in place is recorded under its existing path, converted to the stored
            // form.
            auto stored = filing::nativeToStored(rootOf(m_opcoes), source);
            if (!stored)
                return problem(chave, LOG_DOWNLOAD + stored.error(), true);
            url = *stored;
        }

        // Only the date of dhEmi is stored; an invalid dhEmi stores NULL.
        const QVariant emissao = item.dhEmi.isValid() ? QVariant(item.dhEmi.date()) : QVariant();
        // NF-e also stores origem, the carrier CNPJ and vNF; CT-e stores vTPrest as the total.
        // Texts are cut to their columns.
        auto recorded = nfe ? update(chave,
                                     u"DOWNLOAD = 1, MENSAGEM = ?, DATAEMISSAO = ?, URL = ?, "
                                     "ORIGEM = ?, CNPJTRANSPORTADORA = ?, VALORTOTAL = ?"_s,
                                     {common::cutToColumn(mensagem, distribution::MENSAGEM_SIZE),
                                      emissao,
                                      url.left(db::width::URL),
                                      origem.toInt(),
                                      item.cnpjTransportadora.left(db::width::CNPJTRANSPORTADORA),
                                      sefaz::amountValue(item.vNF)})
                            : update(chave,
                                     u"DOWNLOAD = 1, MENSAGEM = ?, DATAEMISSAO = ?, "
                                     "VALORTOTAL = ?, URL = ?"_s,
                                     {common::cutToColumn(mensagem, distribution::MENSAGEM_SIZE),
                                      emissao,
                                      sefaz::amountValue(item.vTPrest),
                                      url.left(db::width::URL)});
        if (!recorded)
            return recorded;
        // Counted only after the row is updated, so a failed update is never counted as a
        // download.
        ++m_resumo.downloadsRealizados;
        return {};
    }

    db::Database &m_db;
    const companies::Branch &m_branch;
    const OpcoesDownload &m_opcoes;
    const common::Progress &m_progress;
    ResumoDownload &m_resumo;
    QString m_serial;
    // Set on the first call to biblioteca whether or not the load succeeds; m_library stays null
    // after a failed load.
    bool m_libraryLoaded = false;
    std::unique_ptr<QuillonDll> m_library;
    // Empty until clientConfig first runs; after that it holds the config or its error for the
    // rest of the run.
    std::optional<Result<sefaz::ClientConfig>> m_config;
};

// A NULL ORIGEM becomes an empty string, which arquivoExistente still tries as a tpNF.
Linha linhaDe(const db::Rows &rows, int i)
{
    return Linha{rows.text(i, u"CHAVEACESSO"_s).trimmed(),
                 rows.text(i, u"URLPARADOWNLOAD"_s).trimmed(),
                 rows.value(i, u"ORIGEM"_s).isNull() ? QString()
                                                     : rows.value(i, u"ORIGEM"_s).toString()};
}

} // namespace

Result<ResumoDownload> DownloadAutomaticoPorChavedeAcesso(db::Database &db,
                                                          const companies::Branch &branch,
                                                          const OpcoesDownload &opcoes,
                                                          const common::Progress &progress)
{
    // Logs the cause under the routine's name and returns it with the user-facing prefix.
    const auto failed = [&](const QString &cause) {
        if (opcoes.log)
            opcoes.log->GravarLog(u"DownloadAutomaticoPorChavedeAcesso\r"_s + cause);
        return fail(u"Erro ao baixar notas:"_s + cause);
    };
    if (!rootExists(opcoes))
        return failed(u"Caminho não encontrado:"_s + rootOf(opcoes)
                      + u"\rConfigure o Caminho Correto no campo \"Salvar os Xmls Em:\""_s);
    // Rows are read once, ordered by CODIGO_CHAVEACESSO; keys added during the run are not picked
    // up.
    auto rows = db.query(u"SELECT L.CHAVEACESSO, L.URLPARADOWNLOAD, L.ORIGEM FROM "
                         "TABLISTACHAVEACESSO L WHERE L.DOWNLOAD = 0 AND L.CODIGOEMPRESA = ? "
                         "AND L.CODIGOFILIAL = ? ORDER BY L.CODIGO_CHAVEACESSO"_s,
                         {branch.empresa, branch.filial});
    if (!rows)
        return failed(rows.error());

    ResumoDownload resumo;
    resumo.semDocumentos = rows->isEmpty();
    KeyDownloader downloader(db, branch, opcoes, progress, resumo);
    // Cancellation is checked before each key. Keys already handled stay recorded.
    for (int i = 0; i < rows->size(); ++i) {
        if (progress.isCancelled())
            break;
        progress.advance(i, rows->size());
        if (auto done = downloader.baixar(linhaDe(*rows, i)); !done)
            return failed(done.error());
    }
    // Progress is completed even after a cancel.
    progress.advance(rows->size(), rows->size());

    // Keys no route can download (a CF-e SAT, another model, a malformed key) are reported on
    // every run but do not keep the routine failing: only keys it can still fetch are pending.
    const QStringList modelos = MODELOS_NFE + MODELOS_CTE;
    // Binds empresa and filial followed by the four served models, one for each generated "?".
    QVariantList params{branch.empresa, branch.filial};
    for (const QString &modelo : modelos)
        params << modelo;
    // LEFT(RIGHT(key, 24), 2) takes characters 21 and 22 of a 44-digit key, the model. Unserved or
    // malformed keys therefore never keep the count above zero.
    auto pending = db.scalar(u"SELECT COUNT(*) FROM TABLISTACHAVEACESSO WHERE DOWNLOAD = 0 AND "
                             u"CODIGOEMPRESA = ? AND CODIGOFILIAL = ? AND CHAR_LENGTH(CHAVEACESSO) "
                             u"= 44 AND LEFT(RIGHT(CHAVEACESSO, 24), 2) IN ("_s
                                 + QStringList(modelos.size(), u"?"_s).join(u", "_s) + u")"_s,
                             params);
    if (!pending)
        return failed(pending.error());
    resumo.pendentes = pending->toInt();
    const QString realizados = QString::number(resumo.downloadsRealizados);
    // Finalizado depends only on what remains pending, not on this run's problems. The "Não
    // Realizados" count is this run's chaves minus downloads, not pendentes.
    if (resumo.pendentes == 0) {
        resumo.status = scheduler::Finalizado;
        resumo.mensagem = u"Tarefa Concluída. Downloads Realizados:"_s + realizados;
    } else {
        resumo.status = scheduler::Erro;
        resumo.mensagem = u"Alguns documentos não foram baixados. Downloads Realizados:"_s
                          + realizados + u" Downloads Não Realizados:"_s
                          + QString::number(resumo.downloadsNaoRealizados());
    }
    progress.say(resumo.mensagem);
    return resumo;
}

CommandResult<ResumoDownload> BaixarXML(db::Database &db,
                                        const companies::Branch &branch,
                                        const QStringList &chaves,
                                        const OpcoesDownload &opcoes,
                                        const common::Progress &progress)
{
    using Code = CommandError::Code;
    const auto failed = [](const QString &cause) {
        return tl::unexpected(CommandError{Code::Failed, u"Erro ao Realizar Download\r"_s + cause});
    };
    if (!rootExists(opcoes))
        return tl::unexpected(
            CommandError{Code::FolderMissing,
                         u"Erro 001: Caminho \"Salvar os XMLs em:\" não foi informado. Operação "
                         "Abortada"_s});
    // Trims, drops blank entries and keeps the first occurrence in order; for example, {" A", "A",
    // ""} becomes {"A"}.
    QStringList keys;
    for (const QString &chave : chaves) {
        if (!chave.trimmed().isEmpty() && !keys.contains(chave.trimmed()))
            keys.append(chave.trimmed());
    }
    if (keys.isEmpty())
        return tl::unexpected(
            CommandError{Code::NothingSelected, u"Nenhum documento selecionado."_s});

    ResumoDownload resumo;
    KeyDownloader downloader(db, branch, opcoes, progress, resumo);
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (progress.isCancelled())
            break;
        progress.advance(i, keys.size());
        // Selected keys are fetched whether or not they were already downloaded; FIRST 1 takes a
        // single row per key.
        auto rows = db.query(u"SELECT FIRST 1 CHAVEACESSO, URLPARADOWNLOAD, ORIGEM FROM "
                             "TABLISTACHAVEACESSO WHERE CHAVEACESSO = ? AND CODIGOEMPRESA = ? "
                             "AND CODIGOFILIAL = ?"_s,
                             {keys.at(i), branch.empresa, branch.filial});
        if (!rows)
            return failed(rows.error());
        // A key missing from the branch's list is counted and reported without calling baixar.
        if (rows->isEmpty()) {
            ++resumo.chaves;
            resumo.problemas.append(
                {keys.at(i), u"Chave não encontrada na lista de chaves da empresa."_s});
            continue;
        }
        if (auto done = downloader.baixar(linhaDe(*rows, 0)); !done)
            return failed(done.error());
    }
    progress.advance(keys.size(), keys.size());
    // The command leaves status and pendentes unset; only the closing message is filled in.
    resumo.mensagem = u"Processo Concluído.\rDownloads Realizados   : "_s
                      + QString::number(resumo.downloadsRealizados) + u"\r"_s
                      + u"Donwload Não Realizados: "_s
                      + QString::number(resumo.downloadsNaoRealizados());
    return resumo;
}

} // namespace manifest
