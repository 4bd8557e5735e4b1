/*
 * Brings access keys into a branch's key list from a SPED file, a plain text file or a list, and
 * copies stored XML files out by key. Each import turns its input into candidate keys, reading
 * files a line at a time through LineReader. Every candidate goes to one KeyCollector, which
 * validates it, enters it with IncluirChaveAcesso, counts the outcome and commits every 500
 * entered keys. On a database error the uncommitted batch is rolled back and earlier batches stay;
 * on cancellation the pending batch is committed first.
 */
#include "distribution/keyimport.h"

#include "common/atomicfile.h"
#include "common/fiscalids.h"
#include "common/textutil.h"
#include "filing/folderlayout.h"
#include "sefaz/fields.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace distribution {

namespace {

// Keys are committed in batches: an import of a whole year's SPED file neither holds one huge
// transaction nor pays a commit per key.
constexpr int COMMIT_EVERY = 500;
// Only the first 20 rejected lines are kept as examples; the rest are only counted.
constexpr int MAX_EXAMPLES = 20;
// SPED lines are a few hundred bytes; anything past this is not looked at.
constexpr qint64 MAX_LINE = 64 * 1024;
constexpr qint64 MAX_XML_BYTES = 64LL * 1024 * 1024;

// Reads a file a line at a time without ever holding more than one (bounded) line.
class LineReader
{
public:
    // The buffer is one byte more than MAX_LINE because QIODevice::readLine keeps the last byte of
    // the buffer for a terminating zero.
    explicit LineReader(QFile &file)
        : m_file(file)
        , m_buffer(MAX_LINE + 1, Qt::Uninitialized)
    {}

    // The next line without its end (CR, LF or CRLF); false at the end of the file.
    bool next(QByteArray &line)
    {
        const qint64 got = m_file.readLine(m_buffer.data(), m_buffer.size());
        if (got <= 0)
            return false;
        ++m_number;
        line = QByteArray(m_buffer.constData(), static_cast<qsizetype>(got));
        // A read that fills the buffer without reaching a newline, with more of the file left, is
        // a truncated line. Its first 64 KiB are kept, and the rest is read and dropped in 4 KiB
        // chunks up to its newline.
        if (!line.endsWith('\n') && !m_file.atEnd()) {
            // Longer than any real line: the rest is skipped.
            char skip[4096];
            for (;;) {
                const qint64 more = m_file.readLine(skip, sizeof skip);
                if (more <= 0 || skip[more - 1] == '\n')
                    break;
            }
        }
        // Every trailing CR and LF is removed, so CRLF and LF files give the same text.
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        return true;
    }

    qint64 number() const { return m_number; }

    // LerArquivoSped uses this to read the first line again in plain mode; numbering starts over
    // at 1.
    void restart()
    {
        m_file.seek(0);
        m_number = 0;
    }

private:
    QFile &m_file;
    QByteArray m_buffer;
    qint64 m_number = 0;
};

// Enters keys one by one, counting, and commits in batches.
class KeyCollector
{
public:
    KeyCollector(db::Database &db, const companies::Branch &branch, const FilingContext &filing)
        : m_db(db)
        , m_branch(branch)
        , m_filing(filing)
    {}

    KeyImportSummary summary;

    void reject(qint64 line, const QString &reason)
    {
        ++summary.rejeitadas;
        if (summary.exemplos.size() < MAX_EXAMPLES)
            summary.exemplos.append({line, reason});
    }

    // A candidate key: entered when it is a valid key, rejected otherwise.
    [[nodiscard]] Result<> offer(qint64 line, const QString &chave)
    {
        // The reason tells a 44-digit key with a bad check digit apart from text that is not a key
        // at all, which is shown cut to 60 characters.
        if (!sefaz::chaveValida(chave)) {
            reject(line,
                   common::AccessKey::isWellFormed(chave)
                       ? u"dígito verificador inválido: %1"_s.arg(chave)
                       : u"não é uma chave de acesso (44 dígitos): \"%1\""_s.arg(chave.left(60)));
            return {};
        }
        auto added = IncluirChaveAcesso(m_db, m_branch, {.chave = chave}, m_filing);
        if (!added)
            return fail(added.error());
        if (*added)
            ++summary.adicionadas;
        else
            ++summary.jaListadas;
        // Only entered keys, new or already listed, count toward the batch; rejected lines do not.
        if (++m_uncommitted >= COMMIT_EVERY)
            return commit();
        return {};
    }

    [[nodiscard]] Result<> commit()
    {
        // The counter is reset before the commit, whether or not the commit succeeds.
        m_uncommitted = 0;
        return m_db.commit();
    }

    // An error ends the import; what was committed stays, and the message says how far it got.
    QString failure(const QString &cause) const
    {
        return cause + u"\rRegistros adicionados antes do erro: %1"_s.arg(summary.adicionadas);
    }

    void rollback() { (void) m_db.rollback(); }

private:
    db::Database &m_db;
    const companies::Branch &m_branch;
    const FilingContext &m_filing;
    int m_uncommitted = 0;
};

// Zero counts other than the added one are left out. Example: 10 added and 2 rejected give
// "Registros Adicionados: 10\rLinhas rejeitadas: 2".
QString countsMessage(const KeyImportSummary &s)
{
    QString text = u"Registros Adicionados: "_s + QString::number(s.adicionadas);
    if (s.jaListadas > 0)
        text += u"\rChaves já cadastradas: "_s + QString::number(s.jaListadas);
    if (s.rejeitadas > 0)
        text += u"\rLinhas rejeitadas: "_s + QString::number(s.rejeitadas);
    return text;
}

Result<> checkBranch(const companies::Branch &branch)
{
    // A branch without a positive company code is refused before any file is opened.
    if (branch.empresa <= 0)
        return fail(QString::fromUtf16(CNPJ_EM_BRANCO_IMPORTACAO));
    return {};
}

// The file is opened read-only; the error text names the file and gives the system's reason.
Result<QFile *> openInput(QFile &file)
{
    if (!file.open(QIODevice::ReadOnly))
        return fail(u"Não foi possível abrir o arquivo \"%1\": %2"_s.arg(file.fileName(),
                                                                         file.errorString()));
    return &file;
}

// The key of a SPED C100/D100 line: the first field of exactly 44 characters after the model.
QByteArray spedKey(const QByteArray &line, const QByteArray &model)
{
    // Callers pass only lines that contain the model. Example: in
    // "|C100|0|1|X|55|00|1|123|<key>|...", the fields "00", "1" and "123" after "|55|" are passed
    // over and the 44-character field is returned. That field is validated later, by offer.
    const qsizetype at = line.indexOf(model);
    const QByteArray after = line.mid(at + model.size());
    for (const QByteArray &field : after.split('|')) {
        if (field.size() == common::AccessKey::LENGTH)
            return field;
    }
    return {};
}

void report(const common::Progress &progress, const KeyImportSummary &s)
{
    for (const RejectedLine &r : s.exemplos)
        progress.say(u"Linha %1 rejeitada: %2"_s.arg(r.linha).arg(r.motivo));
    // Example: 25 rejections print the 20 examples, then "... e outras 5 linhas rejeitadas."
    if (s.rejeitadas > s.exemplos.size())
        progress.say(u"... e outras %1 linhas rejeitadas."_s.arg(s.rejeitadas - s.exemplos.size()));
}

} // namespace

Result<KeyImportSummary> LerArquivoSped(db::Database &db,
                                        const companies::Branch &branch,
                                        const FilingContext &filing,
                                        const QString &path,
                                        const PlainKeyColumns &plain,
                                        const common::Progress &progress)
{
    if (auto ok = checkBranch(branch); !ok)
        return fail(ok.error());
    QFile file(path);
    if (auto opened = openInput(file); !opened)
        return fail(opened.error());
    const qint64 size = file.size();
    KeyCollector keys(db, branch, filing);
    LineReader reader(file);
    QByteArray line;
    // An empty file ends here, with zero counts and sped false.
    if (!reader.next(line)) {
        keys.summary.message = countsMessage(keys.summary);
        return keys.summary;
    }
    // A first line holding "|0000|" marks a SPED file. That line is counted but holds no key, so
    // it is not read again.
    keys.summary.sped = line.contains("|0000|");
    if (!keys.summary.sped) {
        // Plain mode: from the first line again, the key at the given position of every line.
        reader.restart();
    }
    qint64 lines = keys.summary.sped ? 1 : 0;
    while (reader.next(line)) {
        ++lines;
        // Every 4096 lines, progress is reported by file position and cancellation is checked. A
        // cancel commits the pending batch, so the keys entered so far stay, and returns a failure
        // that says how many were added.
        if (lines % 4096 == 0) {
            progress.advance(file.pos(), size);
            if (progress.isCancelled()) {
                (void) keys.commit();
                return fail(keys.failure(u"Importação cancelada."_s));
            }
        }
        QString candidate;
        if (keys.summary.sped) {
            // C100 lines with model 55 give NF-e keys and D100 lines with model 57 give CT-e keys;
            // other records are passed over, not rejected.
            const bool nfe = line.contains("|C100|") && line.contains("|55|");
            const bool cte = !nfe && line.contains("|D100|") && line.contains("|57|");
            if (!nfe && !cte)
                continue;
            const QByteArray key = spedKey(line, nfe ? "|55|" : "|57|");
            if (key.isEmpty()) {
                keys.reject(reader.number(),
                            u"linha %1 sem campo de 44 caracteres"_s.arg(nfe ? u"C100"_s
                                                                             : u"D100"_s));
                continue;
            }
            candidate = QString::fromLatin1(key);
        } else {
            // inicio is 1-based: with inicio 10 and tamanho 44, bytes 10 to 53 of the line are
            // taken. Shorter results are skipped without counting as rejected. A tamanho above 44
            // gives a longer candidate, which offer rejects.
            const QByteArray text = line.mid(qMax(0, plain.inicio - 1), qMax(0, plain.tamanho));
            if (text.size() < 44)
                continue;
            candidate = QString::fromLatin1(text);
        }
        // A database error rolls back the uncommitted batch and ends the import.
        if (auto offered = keys.offer(reader.number(), candidate); !offered) {
            keys.rollback();
            return fail(keys.failure(offered.error()));
        }
    }
    keys.summary.linhas = lines;
    if (auto committed = keys.commit(); !committed)
        return fail(keys.failure(committed.error()));
    progress.advance(size, size);
    report(progress, keys.summary);
    keys.summary.message = countsMessage(keys.summary);
    if (!keys.summary.sped)
        keys.summary.message += u"\rO arquivo não é um arquivo SPED (a primeira linha não contém "
                                u"\"|0000|\")."_s;
    return keys.summary;
}

Result<KeyImportSummary> LerArquivoTxt(db::Database &db,
                                       const companies::Branch &branch,
                                       const FilingContext &filing,
                                       const QString &path,
                                       const common::Progress &progress)
{
    if (auto ok = checkBranch(branch); !ok)
        return fail(ok.error());
    QFile file(path);
    if (auto opened = openInput(file); !opened)
        return fail(opened.error());
    const qint64 size = file.size();
    KeyCollector keys(db, branch, filing);
    LineReader reader(file);
    QByteArray line;
    while (reader.next(line)) {
        if (reader.number() % 4096 == 0) {
            progress.advance(file.pos(), size);
            if (progress.isCancelled()) {
                (void) keys.commit();
                return fail(keys.failure(u"Importação cancelada."_s));
            }
        }
        // A UTF-8 byte order mark on the first line would otherwise make that key 47 bytes long.
        if (reader.number() == 1 && line.startsWith("\xEF\xBB\xBF"))
            line.remove(0, 3);
        QByteArray text = line;
        // Dots, hyphens and slashes are dropped so that formatted keys are accepted. A line that
        // is blank after this is skipped without counting as rejected.
        text.replace(".", "").replace("-", "").replace("/", "");
        text = text.trimmed();
        if (text.isEmpty())
            continue;
        const QString candidate = QString::fromLatin1(text);
        // A wrong length is rejected here; the digits and the check digit are checked by offer.
        if (text.size() != common::AccessKey::LENGTH) {
            keys.reject(reader.number(),
                        u"não é uma chave de acesso (44 dígitos): \"%1\""_s.arg(candidate.left(60)));
            continue;
        }
        if (auto offered = keys.offer(reader.number(), candidate); !offered) {
            keys.rollback();
            return fail(keys.failure(offered.error()));
        }
    }
    // linhas counts every line read, blank ones included.
    keys.summary.linhas = reader.number();
    if (auto committed = keys.commit(); !committed)
        return fail(keys.failure(committed.error()));
    progress.advance(size, size);
    report(progress, keys.summary);
    keys.summary.message = countsMessage(keys.summary);
    return keys.summary;
}

Result<KeyImportSummary> ImportarChavesAcesso(db::Database &db,
                                              const companies::Branch &branch,
                                              const FilingContext &filing,
                                              const QStringList &chaves)
{
    if (auto ok = checkBranch(branch); !ok)
        return fail(ok.error());
    if (chaves.isEmpty())
        return fail(QString::fromUtf16(NENHUM_REGISTRO_SELECIONADO));
    KeyCollector keys(db, branch, filing);
    qint64 position = 0;
    for (const QString &chave : chaves) {
        // position is the 1-based place in the list and is reported as the line of a rejection.
        // Keys are only trimmed, not stripped of formatting.
        ++position;
        if (auto offered = keys.offer(position, chave.trimmed()); !offered) {
            keys.rollback();
            return fail(keys.failure(offered.error()));
        }
    }
    keys.summary.linhas = position;
    if (auto committed = keys.commit(); !committed)
        return fail(keys.failure(committed.error()));
    keys.summary.message = u"Processo de Importação de Chave de acesso terminada.\r"_s
                           + countsMessage(keys.summary);
    return keys.summary;
}

Result<XmlExportSummary> ExportarXML(const QList<XmlExportItem> &items,
                                     const companies::Branch &branch,
                                     const FilingContext &filing,
                                     const QString &folder)
{
    if (folder.trimmed().isEmpty())
        return fail(u"Pasta de destino não informada."_s);
    if (!QDir().mkpath(folder))
        return fail(u"Não foi possível criar a pasta \"%1\"."_s.arg(folder));
    // The company folder name only matters with company-level folders on; the layout insists on
    // a name all the same.
    QString company = branch.pastaEmpresa;
    if (company.isEmpty())
        company = branch.nome;
    if (company.isEmpty())
        company = branch.cnpj;

    XmlExportSummary s;
    const auto missing = [&](const QString &chave) {
        ++s.naoEncontrados;
        s.chavesNaoEncontradas << chave;
    };
    for (const XmlExportItem &item : items) {
        const QString chave = item.chave.trimmed();
        // A malformed key counts as not found, the same as a key with no file.
        if (!common::AccessKey::isWellFormed(chave)) {
            missing(chave);
            continue;
        }
        QString source;
        // The stored path is tried first. When it is absent or names no existing file, the file is
        // searched for by key under the XML root.
        if (!item.url.isEmpty()) {
            auto stored = filing::storedToNative(filing.xmlRoot, item.url);
            if (stored && QFileInfo(*stored).isFile())
                source = *stored;
        }
        if (source.isEmpty()) {
            auto found = filing::LocalizarArquivoXML(filing.xmlRoot,
                                                     chave,
                                                     company,
                                                     branch.cnpj,
                                                     {},
                                                     item.origem,
                                                     filing.layout);
            if (found && QFileInfo(*found).isFile())
                source = *found;
        }
        if (source.isEmpty()) {
            missing(chave);
            continue;
        }
        // A read or write failure ends the whole export with that error; files already copied stay
        // in the folder.
        auto content = common::readFile(source, MAX_XML_BYTES);
        if (!content)
            return fail(u"Erro ao copiar \"%1\": %2"_s.arg(source, content.error()));
        // The copy is named after the key, "<key>.xml", whatever the source file is called.
        auto written = common::writeFileAtomic(QDir(folder).filePath(chave + u".xml"_s), *content);
        if (!written)
            return fail(u"Erro ao copiar \"%1\": %2"_s.arg(source, written.error()));
        ++s.copiados;
    }
    s.message = u"Processo concluído.\rArquivos copiados="_s + QString::number(s.copiados) + u"\r"_s
                + u"Arquivos Não Encontrados="_s + QString::number(s.naoEncontrados);
    return s;
}

} // namespace distribution
