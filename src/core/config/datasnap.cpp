/*
 * Builds the REST address of the DataSnap server from a host and an HTTP port, and stores it in
 * the company configuration table inside one transaction.
 */
#include "config/datasnap.h"

#include "db/database.h"

using namespace Qt::StringLiterals;

namespace config {

Result<QString> montarEnderecoDataSnap(const QString &host, const QString &portaHttp)
{
    if (host.trimmed().isEmpty())
        return fail(u"Host Não Informado."_s);
    if (portaHttp.trimmed().isEmpty())
        return fail(u"Porta HTTP Não Informada."_s);
    QString address = host.trimmed();
    // Any given scheme is kept ("https://" too); only a bare host gets "http://".
    if (!address.startsWith(u"http://"_s, Qt::CaseInsensitive)
        && !address.startsWith(u"https://"_s, Qt::CaseInsensitive))
        address = u"http://"_s + address;
    if (address.endsWith(u'/') || address.endsWith(u'\\'))
        address.chop(1);
    return address + u':' + portaHttp.trimmed() + u"/datasnap/REST/TServerMethods1/"_s;
}

Result<> GravarHostDataSnap(db::Database &db, const QString &host, const QString &portaHttp)
{
    auto address = montarEnderecoDataSnap(host, portaHttp);
    if (!address)
        return fail(address.error());
    // The update has no WHERE clause, so every row of TABCONFIGEMPRESA4 gets the address.
    db::Transaction work(db);
    if (auto updated = db.exec(u"UPDATE TABCONFIGEMPRESA4 SET HOSTDATASNAP = ?"_s, {*address});
        !updated)
        return fail(u"Erro ao gravar o endereço do DataSnap:\r"_s + updated.error());
    return work.commit();
}

} // namespace config
