#include "distribution/nsuledger.h"

#include <QDate>

using namespace Qt::StringLiterals;

namespace distribution {

QString serviceName(Service service)
{
    return service == Service::NFe ? u"NF-e"_s : u"CT-e"_s;
}

QString formatNsu(qint64 nsu)
{
    return u"%1"_s.arg(qMax<qint64>(0, nsu), 15, 10, QChar(u'0'));
}

qint64 parseNsu(const QString &text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok && value > 0 ? value : 0;
}

Result<qint64> GerarListaNSU(db::Database &db,
                             Service service,
                             int empresa,
                             int filial,
                             int cStat,
                             qint64 firstItemNsu,
                             qint64 maxNsu,
                             const common::Progress &progress,
                             qint64 *listedUpTo)
{
    if (cStat == 137)
        return 0;
    if (listedUpTo && *listedUpTo >= maxNsu)
        return 0;
    const int webservice = static_cast<int>(service);
    // Compared as numbers: rows written by other programs may not all be 15 digits wide.
    auto highest = db.scalar(
        u"SELECT MAX(CAST(NSU AS BIGINT)) FROM TABNSU WHERE WEBSERVICE = ? AND CODIGOEMPRESA = ? "
        "AND CODIGOFILIAL = ?"_s,
        {webservice, empresa, filial});
    if (!highest)
        return fail(u"Erro ao Gerar Lista de NSU:\r"_s + highest.error());
    const qint64 listed = highest->isNull() ? 0 : highest->toLongLong();
    const qint64 start = listed != 0 ? listed + 1 : firstItemNsu;
    if (listedUpTo)
        *listedUpTo = listed;
    if (start <= 0 || start > maxNsu)
        return 0;

    progress.say(u"Cadastrando NSU:"_s + formatNsu(start) + u" de "_s + formatNsu(maxNsu));
    auto inserted = db.exec(u"EXECUTE BLOCK (EMP INTEGER = ?, FIL INTEGER = ?, WS INTEGER = ?, "
                            u"INICIO BIGINT = ?, FIM BIGINT = ?) "
                            "AS DECLARE N BIGINT; "
                            "BEGIN "
                            "  N = INICIO; "
                            "  WHILE (N <= FIM) DO "
                            "  BEGIN "
                            "    INSERT INTO TABNSU (CODIGO_NSU, NSU, CODIGOEMPRESA, CODIGOFILIAL, "
                            "STATUSNSU, WEBSERVICE) "
                            "    VALUES (GEN_ID(GEN_NSU, 1), LPAD(CAST(:N AS VARCHAR(15)), 15, "
                            "'0'), :EMP, :FIL, 0, :WS); "
                            "    N = N + 1; "
                            "  END "
                            "END"_s,
                            {empresa, filial, webservice, start, maxNsu});
    if (!inserted)
        return fail(u"Erro ao Gerar Lista de NSU:\r"_s + inserted.error());
    auto committed = db.commit();
    if (!committed)
        return fail(u"Erro ao Gerar Lista de NSU:\r"_s + committed.error());
    if (listedUpTo)
        *listedUpTo = maxNsu;
    const qint64 count = maxNsu - start + 1;
    if (count > 1)
        progress.say(u"Cadastrando NSU:"_s + formatNsu(maxNsu) + u" de "_s + formatNsu(maxNsu));
    return count;
}

Result<QString> UltimoNSUValidado(db::Database &db, int empresa, int filial, bool tabNsu, int service)
{
    const QString table = tabNsu ? u"TABNSU"_s : u"TABNSUSEFAZRS"_s;
    auto highest = db.scalar(u"SELECT MAX(CAST(NSU AS BIGINT)) FROM "_s + table
                                 + u" WHERE WEBSERVICE = ? AND STATUSNSU = 1 "
                                   "AND CODIGOEMPRESA = ? AND CODIGOFILIAL = ?"_s,
                             {service, empresa, filial});
    if (!highest)
        return fail(u"Erro ao Buscar último nsu validado.\r"_s + highest.error());
    return formatNsu(highest->isNull() ? 0 : highest->toLongLong());
}

Result<> AlterarStatusNSU(db::Database &db,
                          Service service,
                          const QString &nsu,
                          int status,
                          int empresa,
                          int filial,
                          const QString &chave,
                          int tpEvento,
                          const QString &arquivo)
{
    const QString key = formatNsu(parseNsu(nsu));
    // Columns of limited size are cut, never refused.
    auto updated
        = db.exec(u"UPDATE TABNSU SET STATUSNSU = ?, TPEVENTO = ?, CHAVEACESSO = ?, URLARQUIVONSU "
                  u"= ?, DATA = ? "
                  "WHERE NSU = ? AND CODIGOEMPRESA = ? AND CODIGOFILIAL = ? AND WEBSERVICE = ?"_s,
                  {status,
                   tpEvento,
                   chave.left(50),
                   arquivo.left(500),
                   QDate::currentDate(),
                   key,
                   empresa,
                   filial,
                   static_cast<int>(service)});
    if (!updated)
        return fail(u"Erro ao Alterar Status NSU: "_s + updated.error());
    if (*updated > 0)
        return {};
    // An NSU the ledger never listed (listing failed midway, or an answer out of order) is
    // recorded now, so a processed item is never left without its row.
    auto inserted = db.exec(
        u"INSERT INTO TABNSU (CODIGO_NSU, NSU, CODIGOEMPRESA, CODIGOFILIAL, STATUSNSU, WEBSERVICE, "
        u"TPEVENTO, "
        "CHAVEACESSO, URLARQUIVONSU, DATA) VALUES (GEN_ID(GEN_NSU, 1), ?, ?, ?, ?, ?, ?, ?, ?, ?)"_s,
        {key,
         empresa,
         filial,
         status,
         static_cast<int>(service),
         tpEvento,
         chave.left(50),
         arquivo.left(500),
         QDate::currentDate()});
    if (!inserted)
        return fail(u"Erro ao Alterar Status NSU: "_s + inserted.error());
    return {};
}

} // namespace distribution
