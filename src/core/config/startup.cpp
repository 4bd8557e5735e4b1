/*
 * Holds two database start-up helpers. AlinharGenerators sets each of four sequence generators
 * from the largest key already in its table, and it gathers every failure into one error instead
 * of stopping at the first. erpErrorLogSource builds callbacks that the error log calls later to
 * read its file name, size limit and the server's clock, through whatever database the given
 * accessor returns at that moment.
 */
#include "config/startup.h"

#include "db/database.h"
#include "db/helpers.h"

using namespace Qt::StringLiterals;

namespace config {

Result<> AlinharGenerators(db::Database &db, const common::Progress &progress)
{
    struct Generator
    {
        QString name;
        QString maxQuery;
    };
    // Each generator is paired with the query for the highest key in the table it numbers, and is
    // then set to that value.
    const QList<Generator> generators = {
        {u"GEN_CHAVEACESSOXML"_s,
         u"select max(codigo_chaveacesso) MaxCodigo from tablistachaveacesso"_s},
        {u"GEN_NSUSEFAZRS"_s, u"select max(codigo_NSU) MaxCodigo from TABNSUSEFAZRS"_s},
        {u"GEN_NSU"_s, u"select max(codigo_NSU) MaxCodigo from TABNSU"_s},
        {u"GEN_CARTACORRECAO"_s, u"select max(codigo) MaxCodigo from TABCARTADECORRECAONFE"_s},
    };
    QStringList errors;
    for (const Generator &g : generators) {
        auto max = db::ConsultaValor(db, g.maxQuery);
        // A failed max query and a failed set are reported alike. An empty table gives a null max,
        // which toLongLong turns into 0.
        Result<> set = max ? db::DefinirGenerator(db, g.name, max->toLongLong())
                           : Result<>(fail(max.error()));
        if (!set) {
            const QString text = u"Erro ao alterar Generator "_s + g.name + u"\r"_s + set.error();
            progress.say(text);
            errors.append(text);
        }
    }
    if (!errors.isEmpty())
        return fail(errors.join(u"\r"_s));
    return {};
}

common::ErrorLog::Source erpErrorLogSource(std::function<db::Database *()> attachment)
{
    common::ErrorLog::Source source;
    // The accessor is called on every use, so the callbacks follow a database attached or replaced
    // after this source was built. With no database, each callback yields nullopt.
    source.fileName = [attachment]() -> std::optional<QString> {
        db::Database *db = attachment();
        auto value = db ? db::NrvConfig(*db).LerValor(u"NomeArquivoLogErro"_s)
                        : Result<QVariant>(QVariant());
        if (!value || value->isNull())
            return std::nullopt;
        return value->toString();
    };
    source.limitKb = [attachment]() -> std::optional<int> {
        db::Database *db = attachment();
        auto value = db ? db::NrvConfig(*db).LerValor(u"TamanhoArquivoLogErro"_s)
                        : Result<QVariant>(QVariant());
        bool ok = false;
        // A value that is missing, null or not an integer gives no limit at all rather than a
        // limit of 0.
        const int kb = value && !value->isNull() ? value->toInt(&ok) : 0;
        return ok ? std::optional<int>(kb) : std::nullopt;
    };
    source.serverTime = [attachment]() -> std::optional<QDateTime> {
        db::Database *db = attachment();
        auto value = db ? db->scalar(u"SELECT CURRENT_TIMESTAMP AS DATA_HORA FROM RDB$DATABASE"_s)
                        : Result<QVariant>(QVariant());
        if (!value || !value->toDateTime().isValid())
            return std::nullopt;
        return value->toDateTime();
    };
    return source;
}

} // namespace config
