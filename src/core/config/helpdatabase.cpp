/*
 * Reads one help message from a separate help database. It reuses the main connection's user,
 * password and charset but points them at the BancoAjuda location.
 */
#include "config/helpdatabase.h"

#include "config/settings.h"
#include "db/database.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace config {

Result<QString> lerAjuda(const Settings &settings, int id)
{
    db::ConnectionParams params = settings.connectionParams();
    params.location = settings.text(Key::BancoAjuda).trimmed();
    // A file location that does not exist is refused before any connection is tried; a server
    // location is tried as given. A missing row yields empty text, not an error.
    if (params.location.isEmpty()
        || (!db::Database::isServerLocation(params.location) && !QFileInfo::exists(params.location)))
        return fail(u"Banco de ajuda não encontrado."_s);
    auto help = db::Database::open(params);
    if (!help)
        return fail(help.error());
    auto rows = (*help)->query(u"Select * from TABINFERROS where ID = ?"_s, {id});
    if (!rows)
        return fail(rows.error());
    if (rows->isEmpty())
        return QString();
    return rows->text(0, u"MENSAGEM"_s);
}

} // namespace config
