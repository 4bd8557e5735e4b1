#include "db/schema.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QSet>

using namespace Qt::StringLiterals;

namespace db {

namespace {

struct SchemaObject
{
    const char16_t *name;
    const char16_t *ddl;
};

// clang-format off
// The program's tables, the ERP tables and columns it touches, the ERP domains and the
// generators, in creation order. Text columns are WIN1252 (the database default).
const SchemaObject OBJECTS[] = {
    {u"INTEIRO", u"CREATE DOMAIN INTEIRO AS INTEGER"},
    {u"DATAHORA", u"CREATE DOMAIN DATAHORA AS TIMESTAMP"},
    {u"VCAR200", u"CREATE DOMAIN VCAR200 AS VARCHAR(200)"},
    {u"VCAR5000", u"CREATE DOMAIN VCAR5000 AS VARCHAR(5000)"},

    {u"GEN_CHAVEACESSOXML", u"CREATE GENERATOR GEN_CHAVEACESSOXML"},
    {u"GEN_NSU", u"CREATE GENERATOR GEN_NSU"},
    {u"GEN_NSUSEFAZRS", u"CREATE GENERATOR GEN_NSUSEFAZRS"},
    {u"GEN_IDMASTER", u"CREATE GENERATOR GEN_IDMASTER"},

    // ERP tables (only the columns this program touches).
    {u"TABEMPRESAS", u"CREATE TABLE TABEMPRESAS (CODIGO INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(115), FANTAISA VARCHAR(150))"},
    {u"TABFILIAL", u"CREATE TABLE TABFILIAL (CODIGOEMPRESA INTEGER NOT NULL, CODIGO INTEGER NOT NULL, NOME VARCHAR(115), FANTASIA VARCHAR(150), UF VARCHAR(2), CNPJ VARCHAR(14), NFE_SERIAL_CERTIFICADO VARCHAR(230), NFE_SENHA_CERTIFICADO VARCHAR(100), STATUSEMPRESA INTEGER, STATUSEMPRESADOWNLOADXML INTEGER, PRIMARY KEY (CODIGOEMPRESA, CODIGO))"},
    {u"TABCONFIGEMPRESA", u"CREATE TABLE TABCONFIGEMPRESA (CODIGOPESSOABANCONORVANE VARCHAR(20), IDADESCRIPT INTEGER, EXECUTANDOSCRIPT INTEGER, NOMEARQUIVOLOGERRO VARCHAR(500), TAMANHOARQUIVOLOGERRO INTEGER)"},
    {u"TABCONFIGEMPRESA4", u"CREATE TABLE TABCONFIGEMPRESA4 (HOSTDATASNAP VARCHAR(500))"},
    {u"TABPESSOAS", u"CREATE TABLE TABPESSOAS (CODIGO INTEGER NOT NULL PRIMARY KEY, CNPJCPF VARCHAR(14))"},
    {u"TABENTRADASAIDA", u"CREATE TABLE TABENTRADASAIDA (IDMASTER VARCHAR(28) NOT NULL PRIMARY KEY, NFECHAVEACESSO VARCHAR(50), CODIGOPESSOA INTEGER, NUMERODOCUMENTOFISCAL VARCHAR(16), DATAEMISSAO DATE, VALORTOTAL DOUBLE PRECISION, NFESTATUS INTEGER, CODIGOEMPRESA INTEGER, CODIGOFILIAL INTEGER, TIPO VARCHAR(1), EFETIVADA INTEGER)"},
    {u"IDX_ENTRADASAIDA_EMPRESA", u"CREATE INDEX IDX_ENTRADASAIDA_EMPRESA ON TABENTRADASAIDA (CODIGOEMPRESA, CODIGOFILIAL, DATAEMISSAO)"},
    {u"IDX_ENTRADASAIDA_CHAVE", u"CREATE INDEX IDX_ENTRADASAIDA_CHAVE ON TABENTRADASAIDA (NFECHAVEACESSO)"},
    {u"TABREGISTROFISCAL", u"CREATE TABLE TABREGISTROFISCAL (IDMASTER VARCHAR(28) NOT NULL PRIMARY KEY, DOCUMENTOFISCALSERIE VARCHAR(4), CODIGOTIPODOCUMENTOFISCAL INTEGER)"},
    {u"TABREGISTROFISCALDETALHE", u"CREATE TABLE TABREGISTROFISCALDETALHE (IDMASTER VARCHAR(28))"},
    {u"IDX_REGFISCALDETALHE_ID", u"CREATE INDEX IDX_REGFISCALDETALHE_ID ON TABREGISTROFISCALDETALHE (IDMASTER)"},
    {u"TABTIPODOCUMENTO", u"CREATE TABLE TABTIPODOCUMENTO (CODIGO INTEGER NOT NULL PRIMARY KEY, MODELOSINTEGRA VARCHAR(2))"},

    // The program's own tables.
    {u"TABLISTACHAVEACESSO", u"CREATE TABLE TABLISTACHAVEACESSO (CODIGO_CHAVEACESSO INTEGER NOT NULL PRIMARY KEY, CHAVEACESSO VARCHAR(50), CODIGOEMPRESA INTEGER, CODIGOFILIAL INTEGER, CNPJEMITENTE VARCHAR(20), SERIE VARCHAR(3), NUMERODOCUMENTO INTEGER, DATA DATE, DOWNLOAD SMALLINT, UPLOAD SMALLINT, CCEPOSSUI SMALLINT, URL VARCHAR(500), NOTATRANSP SMALLINT, ORIGEM INTEGER, SITUACAO INTEGER, MENSAGEM VARCHAR(500), DATAEMISSAO DATE, DATASAIDA DATE, VALORTOTAL DOUBLE PRECISION, UPLOADFTP INTEGER, PROTOCOLOCIENCIA VARCHAR(30), URLPARADOWNLOAD VARCHAR(500), CNPJTRANSPORTADORA VARCHAR(15))"},
    {u"IDX_LISTACHAVE_CHAVE", u"CREATE INDEX IDX_LISTACHAVE_CHAVE ON TABLISTACHAVEACESSO (CHAVEACESSO)"},
    {u"IDX_LISTACHAVE_EMPRESA", u"CREATE INDEX IDX_LISTACHAVE_EMPRESA ON TABLISTACHAVEACESSO (CODIGOEMPRESA, CODIGOFILIAL, DATA)"},
    {u"TABNSU", u"CREATE TABLE TABNSU (CODIGO_NSU INTEGER NOT NULL PRIMARY KEY, NSU VARCHAR(20), CODIGOEMPRESA SMALLINT, CODIGOFILIAL INTEGER, STATUSNSU SMALLINT, WEBSERVICE INTEGER, TPEVENTO INTEGER, CHAVEACESSO VARCHAR(50), DATA DATE, URLARQUIVONSU VARCHAR(500))"},
    {u"IDX_NSU_EMPRESA", u"CREATE INDEX IDX_NSU_EMPRESA ON TABNSU (CODIGOEMPRESA, CODIGOFILIAL, WEBSERVICE, NSU)"},
    {u"IDX_NSU_CHAVE", u"CREATE INDEX IDX_NSU_CHAVE ON TABNSU (CHAVEACESSO)"},
    {u"TABNSUSEFAZRS", u"CREATE TABLE TABNSUSEFAZRS (CODIGO_NSU INTEGER NOT NULL PRIMARY KEY, NSU VARCHAR(20), CODIGOEMPRESA INTEGER, CODIGOFILIAL INTEGER, STATUSNSU SMALLINT, DATA DATE, WEBSERVICE INTEGER)"},
    {u"IDX_NSUSEFAZRS_EMPRESA", u"CREATE INDEX IDX_NSUSEFAZRS_EMPRESA ON TABNSUSEFAZRS (CODIGOEMPRESA, CODIGOFILIAL, WEBSERVICE, NSU)"},
    {u"TABNFEDESTINADAS", u"CREATE TABLE TABNFEDESTINADAS (IDMASTER VARCHAR(28) NOT NULL PRIMARY KEY, CHAVEACESSO VARCHAR(50) NOT NULL, CNPJ VARCHAR(14), RAZAOSOCIAL VARCHAR(100), IE VARCHAR(15), TIPOOPERACAO INTEGER, DATAEMISSAO DATE, TOTALNOTA NUMERIC(18,4), SITUACAONFE INTEGER, SITUACAOMANIFESTO INTEGER, MOTIVO VARCHAR(500), RETORNOCIENCIA VARCHAR(10000), RETORNOCONFIRMACAO VARCHAR(10000), RETORNODESCONHECIMENTO VARCHAR(10000), RETORNONAOREALIZADA VARCHAR(10000), DATAINCLUSAO DATE, XML VARCHAR(10000), NOTAFISCAL INTEGER, SITUACAO INTEGER, URL VARCHAR(500), CODIGOEMPRESA INTEGER, CODIGOFILIAL INTEGER, NSU VARCHAR(100), NUMEROLOTE INTEGER, SEQUENCIALOTE INTEGER)"},
    {u"IDX_DESTINADAS_CHAVE", u"CREATE INDEX IDX_DESTINADAS_CHAVE ON TABNFEDESTINADAS (CHAVEACESSO)"},
    {u"IDX_DESTINADAS_EMPRESA", u"CREATE INDEX IDX_DESTINADAS_EMPRESA ON TABNFEDESTINADAS (CODIGOEMPRESA, CODIGOFILIAL, DATAEMISSAO)"},
    {u"TABCARTADECORRECAONFE", u"CREATE TABLE TABCARTADECORRECAONFE (CODIGO INTEGER NOT NULL PRIMARY KEY, CHAVEACESSO VARCHAR(50), NSEQ INTEGER, NSU VARCHAR(20), XCORRECAO VARCHAR(1000))"},
    {u"IDX_CARTACORRECAO_CHAVE", u"CREATE INDEX IDX_CARTACORRECAO_CHAVE ON TABCARTADECORRECAONFE (CHAVEACESSO, NSEQ)"},
    {u"TABLISTADOCUMENTOS", u"CREATE TABLE TABLISTADOCUMENTOS (CODIGO INTEGER NOT NULL PRIMARY KEY, URL VARCHAR(1000), UPLOAD INTEGER, NOME VARCHAR(255), CODIGOEMPRESA INTEGER, CODIGOFILIAL INTEGER)"},
    {u"IDX_LISTADOCUMENTOS_URL", u"CREATE INDEX IDX_LISTADOCUMENTOS_URL ON TABLISTADOCUMENTOS (URL)"},
    {u"TABROTINA", u"CREATE TABLE TABROTINA (CODIGO INTEGER NOT NULL PRIMARY KEY, DESCRICAO VARCHAR(50))"},
    {u"TABAGENDAROTINA", u"CREATE TABLE TABAGENDAROTINA (CODIGO INTEGER NOT NULL PRIMARY KEY, CODIGO_ROTINA INTEGER, HORA TIME, DOMINGO SMALLINT, SEGUNDA SMALLINT, TERCA SMALLINT, QUARTA SMALLINT, QUINTA SMALLINT, SEXTA SMALLINT, SABADO SMALLINT, STATUS SMALLINT)"},
    {u"TABLISTAROTINAAGENDADA", u"CREATE TABLE TABLISTAROTINAAGENDADA (CODIGO INTEGER NOT NULL PRIMARY KEY, CODIGO_AGENDAROTINA INTEGER, DATA TIMESTAMP, STATUS SMALLINT, CODIGOEMPRESA INTEGER, CODIGOFILIAL INTEGER, MENSAGEM VARCHAR(500), CONCLUSAO TIMESTAMP)"},
    {u"IDX_ROTINAAGENDADA_DATA", u"CREATE INDEX IDX_ROTINAAGENDADA_DATA ON TABLISTAROTINAAGENDADA (DATA, STATUS)"},
    {u"IDX_ROTINAAGENDADA_AGENDA", u"CREATE INDEX IDX_ROTINAAGENDADA_AGENDA ON TABLISTAROTINAAGENDADA (CODIGO_AGENDAROTINA)"},
    {u"TABTEMPIMPORTACAOEXCEL", u"CREATE TABLE TABTEMPIMPORTACAOEXCEL (ID INTEGER NOT NULL, IDMASTER VARCHAR(30) NOT NULL, CHAVEACESSO VARCHAR(44), NUMERO INTEGER, SERIE INTEGER, CPFCNPJ VARCHAR(14), DATAEMISSAO DATE, VALORTOTAL DOUBLE PRECISION, NFESTATUS INTEGER, PRIMARY KEY (ID, IDMASTER))"},
    {u"TABESTABELECIMENTOREADXML", u"CREATE TABLE TABESTABELECIMENTOREADXML (IDMASTER VARCHAR(28) NOT NULL PRIMARY KEY, CODIGOEMPRESA INTEGER, CODIGOFILIAL INTEGER, CHAVECERTIFICADO VARCHAR(100))"},
    {u"TABMODIFICACOESNOBANCO", u"CREATE TABLE TABMODIFICACOESNOBANCO (CODIGO INTEIRO NOT NULL, DATAHORRA DATAHORA, TIPO VCAR200, DESCRICAO VCAR200, SCRIPT VCAR5000, CONSTRAINT PK_TABMODIFICACOESNOBANCO PRIMARY KEY (CODIGO))"},
    {u"TABULTIMAEXECUCAO", u"CREATE TABLE TABULTIMAEXECUCAO (ID INTEGER NOT NULL PRIMARY KEY, TEXTO VARCHAR(1000))"},
    // When each branch may next ask each distribution service: the authority blocks a CNPJ for
    // an hour when asked too early, and every workstation must see the same clock.
    {u"TABCONSULTADFEBLOQUEIO", u"CREATE TABLE TABCONSULTADFEBLOQUEIO (CODIGOEMPRESA INTEGER NOT NULL, CODIGOFILIAL INTEGER NOT NULL, WEBSERVICE INTEGER NOT NULL, PROXIMACONSULTA TIMESTAMP, MOTIVO VARCHAR(500), CSTAT INTEGER, PRIMARY KEY (CODIGOEMPRESA, CODIGOFILIAL, WEBSERVICE))"},
};

// Indexes of the audits' passes, all of them joins and NOT EXISTS over these columns. The work
// table's indexes lead with the looked-up value, not the run: an index that matched on the run
// alone would be combined into every look-up and make it walk the whole run. Indexes on
// the ERP's tables are made only together with the table, in a database this program created
// (tests, the demo): the ERP's own database is left alone and its indexes are documented.
struct AuditIndex
{
    const char16_t *name;
    const char16_t *table;
    bool erpTable;
    const char16_t *ddl;
};

const AuditIndex AUDIT_INDEXES[] = {
    {u"IDX_DESTINADAS_EMISSAO", u"TABNFEDESTINADAS", false, u"CREATE INDEX IDX_DESTINADAS_EMISSAO ON TABNFEDESTINADAS (DATAEMISSAO)"},
    {u"IDX_LISTACHAVE_EMITENTE", u"TABLISTACHAVEACESSO", false, u"CREATE INDEX IDX_LISTACHAVE_EMITENTE ON TABLISTACHAVEACESSO (CNPJEMITENTE, NUMERODOCUMENTO)"},
    {u"IDX_TEMPEXCEL_CHAVE", u"TABTEMPIMPORTACAOEXCEL", false, u"CREATE INDEX IDX_TEMPEXCEL_CHAVE ON TABTEMPIMPORTACAOEXCEL (CHAVEACESSO, IDMASTER)"},
    {u"IDX_TEMPEXCEL_EMITENTE", u"TABTEMPIMPORTACAOEXCEL", false, u"CREATE INDEX IDX_TEMPEXCEL_EMITENTE ON TABTEMPIMPORTACAOEXCEL (CPFCNPJ, NUMERO, IDMASTER)"},
    {u"IDX_PESSOAS_CNPJCPF", u"TABPESSOAS", true, u"CREATE INDEX IDX_PESSOAS_CNPJCPF ON TABPESSOAS (CNPJCPF)"},
    {u"IDX_ENTRADASAIDA_PESSOA", u"TABENTRADASAIDA", true, u"CREATE INDEX IDX_ENTRADASAIDA_PESSOA ON TABENTRADASAIDA (CODIGOPESSOA)"},
    {u"IDX_ENTRADASAIDA_EMPRESADATA", u"TABENTRADASAIDA", true, u"CREATE INDEX IDX_ENTRADASAIDA_EMPRESADATA ON TABENTRADASAIDA (CODIGOEMPRESA, DATAEMISSAO)"},
};
// clang-format on

Result<bool> exists(Database &db, const QString &sql, const QVariantList &params)
{
    auto value = db.scalar(sql, params);
    if (!value)
        return fail(value.error());
    return value->isValid() && value->toInt() > 0;
}

// Every domain, generator, table and index the database has, read at once: one question per
// kind at start-up rather than one per object.
Result<QSet<QString>> existingObjects(Database &db)
{
    static const char16_t *const CATALOGUE[] = {
        u"SELECT TRIM(RDB$FIELD_NAME) FROM RDB$FIELDS WHERE RDB$FIELD_NAME NOT STARTING WITH "
        u"'RDB$'",
        u"SELECT TRIM(RDB$GENERATOR_NAME) FROM RDB$GENERATORS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = "
        u"0",
        u"SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0",
        u"SELECT TRIM(RDB$INDEX_NAME) FROM RDB$INDICES WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0",
    };
    QSet<QString> names;
    for (const char16_t *sql : CATALOGUE) {
        auto rows = db.query(QString::fromUtf16(sql));
        if (!rows)
            return fail(rows.error());
        for (int r = 0; r < rows->size(); ++r)
            names.insert(rows->value(r, 0).toString().toUpper());
    }
    return names;
}

Result<> seedSingleRow(Database &db, const QString &table, const QString &insert)
{
    auto count = db.scalar(u"SELECT COUNT(*) FROM "_s + table);
    if (!count)
        return fail(count.error());
    if (count->toInt() > 0)
        return {};
    auto done = db.exec(insert);
    if (!done)
        return fail(done.error());
    return {};
}

} // namespace

QString schemaFingerprint()
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (const SchemaObject &object : OBJECTS)
        hash.addData(QString::fromUtf16(object.ddl).toUtf8());
    for (const AuditIndex &index : AUDIT_INDEXES)
        hash.addData(QString::fromUtf16(index.ddl).toUtf8());
    return QString::fromLatin1(hash.result().toHex().left(12));
}

Result<bool> tableExists(Database &db, const QString &table)
{
    return exists(db,
                  u"SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ?"_s,
                  {table.toUpper()});
}

Result<bool> generatorExists(Database &db, const QString &generator)
{
    return exists(db,
                  u"SELECT COUNT(*) FROM RDB$GENERATORS WHERE RDB$GENERATOR_NAME = ?"_s,
                  {generator.toUpper()});
}

Result<QStringList> ensureSchema(Database &db)
{
    auto existing = existingObjects(db);
    if (!existing)
        return fail(u"Erro ao verificar o banco de dados: "_s + existing.error());
    QStringList created;
    for (const SchemaObject &object : OBJECTS) {
        if (existing->contains(QString::fromUtf16(object.name)))
            continue;
        const QString ddl = QString::fromUtf16(object.ddl);
        auto done = db.exec(ddl);
        if (!done)
            return fail(
                u"Erro ao criar %1 no banco de dados: %2"_s.arg(QString::fromUtf16(object.name),
                                                                done.error()));
        // DDL must be committed before later objects can refer to it.
        auto committed = db.commit();
        if (!committed)
            return fail(committed.error());
        created.append(QString::fromUtf16(object.name));
    }
    for (const AuditIndex &index : AUDIT_INDEXES) {
        const QString name = QString::fromUtf16(index.name);
        if (existing->contains(name)
            || (index.erpTable && !created.contains(QString::fromUtf16(index.table))))
            continue;
        auto done = db.exec(QString::fromUtf16(index.ddl));
        if (!done)
            return fail(u"Erro ao criar %1 no banco de dados: %2"_s.arg(name, done.error()));
        auto committed = db.commit();
        if (!committed)
            return fail(committed.error());
        created.append(name);
    }
    // The ERP keeps one configuration row; the program reads and updates it.
    auto seeded
        = seedSingleRow(db,
                        u"TABCONFIGEMPRESA"_s,
                        u"INSERT INTO TABCONFIGEMPRESA (IDADESCRIPT, EXECUTANDOSCRIPT) VALUES (0, 0)"_s)
              .and_then([&] {
                  return seedSingleRow(
                      db,
                      u"TABCONFIGEMPRESA4"_s,
                      u"INSERT INTO TABCONFIGEMPRESA4 (HOSTDATASNAP) VALUES (NULL)"_s);
              });
    if (!seeded)
        return fail(u"Erro ao preparar o banco de dados: "_s + seeded.error());
    auto committed = db.commit();
    if (!committed)
        return fail(committed.error());
    return created;
}

Result<std::unique_ptr<Database>> openOrCreate(const ConnectionParams &params, bool createIfMissing)
{
    const bool local = !Database::isServerLocation(params.location);
    Result<std::unique_ptr<Database>> db = fail(QString());
    if (createIfMissing && local && !QFileInfo::exists(params.location.trimmed()))
        db = Database::create(params);
    else
        db = Database::open(params);
    if (!db)
        return db;
    auto ensured = ensureSchema(**db);
    if (!ensured)
        return fail(ensured.error());
    return db;
}

} // namespace db
