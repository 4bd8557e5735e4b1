#include "db/schema.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamWriter>

#include <functional>

using namespace Qt::StringLiterals;

namespace db {

namespace {

struct VersionDef
{
    int id;
    const char16_t *descricao;
};

struct DomainDef
{
    const char16_t *name;
    int since;
    const char16_t *type;
};

struct GeneratorDef
{
    const char16_t *name;
    int since;
};

// The table as its first version made it: the column list and constraints of CREATE TABLE.
struct TableDef
{
    const char16_t *name;
    int since;
    const char16_t *body;
};

// A column added to a table after the table's first version.
struct ColumnDef
{
    const char16_t *table;
    int since;
    const char16_t *definition;
};

// The rows of a table that a unique index on its natural key would refuse: of the rows sharing a
// key, all but the most complete one (highest `score`, an expression on the row "X", then the
// lowest `id`). Databases in use may hold such rows, written by two runs at once before the index
// existed.
struct DuplicatesDef
{
    const char16_t *table;
    const char16_t *id;
    const char16_t *keys; // comma-separated columns
    const char16_t *score;
};

struct IndexDef
{
    const char16_t *name;
    int since;
    const char16_t *ddl;
    // For a unique index: the duplicates removed right before it is created.
    const DuplicatesDef *duplicates = nullptr;
};

// clang-format off
// Every version of the schema, each with what it brought. The history items are numbered by these
// ids, so a version, once shipped, never changes: later changes get a new version.
const VersionDef VERSIONS[] = {
    {1, u"Tabelas, índices e generators da primeira versão"},
    {2, u"Trava ExecutandoScript com o momento e a conexão de quem a tomou, para que expire"},
    {3, u"Índices das importações de pastas: a chave de cada filial e os próximos códigos"},
    {4, u"Índices das auditorias"},
    {5, u"NSUs em aberto com o último erro; recusas definitivas de Ciência e de download por chave"},
    {6, u"Reservas de execução de rotinas entre instâncias e chave única de geração das tarefas"},
    {7, u"Chaves únicas de NSUs, chaves de acesso, cartas de correção e NF-e destinadas, sem as linhas repetidas"},
};

// The ERP domains the scripts name.
const DomainDef DOMAINS[] = {
    {u"INTEIRO", 1, u"INTEGER"},
    {u"DATAHORA", 1, u"TIMESTAMP"},
    {u"VCAR200", 1, u"VARCHAR(200)"},
    {u"VCAR5000", 1, u"VARCHAR(5000)"},
};

const GeneratorDef GENERATORS[] = {
    {u"GEN_CHAVEACESSOXML", 1},
    {u"GEN_NSU", 1},
    {u"GEN_NSUSEFAZRS", 1},
    {u"GEN_IDMASTER", 1},
    {u"GEN_CARTACORRECAO", 5},
};

// The ERP tables (only the columns this program touches) and the program's own tables, in
// creation order. Text columns are WIN1252 (the database default).
const TableDef TABLES[] = {
    {u"TABEMPRESAS", 1, u"CODIGO INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(115), FANTAISA VARCHAR(150)"},
    {u"TABFILIAL", 1, u"CODIGOEMPRESA INTEGER NOT NULL, CODIGO INTEGER NOT NULL, NOME VARCHAR(115), FANTASIA VARCHAR(150), UF VARCHAR(2), CNPJ VARCHAR(14), NFE_SERIAL_CERTIFICADO VARCHAR(230), NFE_SENHA_CERTIFICADO VARCHAR(100), STATUSEMPRESA INTEGER, STATUSEMPRESADOWNLOADXML INTEGER, PRIMARY KEY (CODIGOEMPRESA, CODIGO)"},
    {u"TABCONFIGEMPRESA", 1, u"CODIGOPESSOABANCONORVANE VARCHAR(20), IDADESCRIPT INTEGER, EXECUTANDOSCRIPT INTEGER, NOMEARQUIVOLOGERRO VARCHAR(500), TAMANHOARQUIVOLOGERRO INTEGER"},
    {u"TABCONFIGEMPRESA4", 1, u"HOSTDATASNAP VARCHAR(500)"},
    {u"TABPESSOAS", 1, u"CODIGO INTEGER NOT NULL PRIMARY KEY, CNPJCPF VARCHAR(14)"},
    {u"TABENTRADASAIDA", 1, u"IDMASTER VARCHAR(28) NOT NULL PRIMARY KEY, NFECHAVEACESSO VARCHAR(50), CODIGOPESSOA INTEGER, NUMERODOCUMENTOFISCAL VARCHAR(16), DATAEMISSAO DATE, VALORTOTAL DOUBLE PRECISION, NFESTATUS INTEGER, CODIGOEMPRESA INTEGER, CODIGOFILIAL INTEGER, TIPO VARCHAR(1), EFETIVADA INTEGER"},
    {u"TABREGISTROFISCAL", 1, u"IDMASTER VARCHAR(28) NOT NULL PRIMARY KEY, DOCUMENTOFISCALSERIE VARCHAR(4), CODIGOTIPODOCUMENTOFISCAL INTEGER"},
    {u"TABREGISTROFISCALDETALHE", 1, u"IDMASTER VARCHAR(28)"},
    {u"TABTIPODOCUMENTO", 1, u"CODIGO INTEGER NOT NULL PRIMARY KEY, MODELOSINTEGRA VARCHAR(2)"},

    {u"TABLISTACHAVEACESSO", 1, u"CODIGO_CHAVEACESSO INTEGER NOT NULL PRIMARY KEY, CHAVEACESSO VARCHAR(50), CODIGOEMPRESA INTEGER, CODIGOFILIAL INTEGER, CNPJEMITENTE VARCHAR(20), SERIE VARCHAR(3), NUMERODOCUMENTO INTEGER, DATA DATE, DOWNLOAD SMALLINT, UPLOAD SMALLINT, CCEPOSSUI SMALLINT, URL VARCHAR(500), NOTATRANSP SMALLINT, ORIGEM INTEGER, SITUACAO INTEGER, MENSAGEM VARCHAR(500), DATAEMISSAO DATE, DATASAIDA DATE, VALORTOTAL DOUBLE PRECISION, UPLOADFTP INTEGER, PROTOCOLOCIENCIA VARCHAR(30), URLPARADOWNLOAD VARCHAR(500), CNPJTRANSPORTADORA VARCHAR(15)"},
    {u"TABNSU", 1, u"CODIGO_NSU INTEGER NOT NULL PRIMARY KEY, NSU VARCHAR(20), CODIGOEMPRESA SMALLINT, CODIGOFILIAL INTEGER, STATUSNSU SMALLINT, WEBSERVICE INTEGER, TPEVENTO INTEGER, CHAVEACESSO VARCHAR(50), DATA DATE, URLARQUIVONSU VARCHAR(500)"},
    {u"TABNSUSEFAZRS", 1, u"CODIGO_NSU INTEGER NOT NULL PRIMARY KEY, NSU VARCHAR(20), CODIGOEMPRESA INTEGER, CODIGOFILIAL INTEGER, STATUSNSU SMALLINT, DATA DATE, WEBSERVICE INTEGER"},
    {u"TABNFEDESTINADAS", 1, u"IDMASTER VARCHAR(28) NOT NULL PRIMARY KEY, CHAVEACESSO VARCHAR(50) NOT NULL, CNPJ VARCHAR(14), RAZAOSOCIAL VARCHAR(100), IE VARCHAR(15), TIPOOPERACAO INTEGER, DATAEMISSAO DATE, TOTALNOTA NUMERIC(18,4), SITUACAONFE INTEGER, SITUACAOMANIFESTO INTEGER, MOTIVO VARCHAR(500), RETORNOCIENCIA VARCHAR(10000), RETORNOCONFIRMACAO VARCHAR(10000), RETORNODESCONHECIMENTO VARCHAR(10000), RETORNONAOREALIZADA VARCHAR(10000), DATAINCLUSAO DATE, XML VARCHAR(10000), NOTAFISCAL INTEGER, SITUACAO INTEGER, URL VARCHAR(500), CODIGOEMPRESA INTEGER, CODIGOFILIAL INTEGER, NSU VARCHAR(100), NUMEROLOTE INTEGER, SEQUENCIALOTE INTEGER"},
    {u"TABCARTADECORRECAONFE", 1, u"CODIGO INTEGER NOT NULL PRIMARY KEY, CHAVEACESSO VARCHAR(50), NSEQ INTEGER, NSU VARCHAR(20), XCORRECAO VARCHAR(1000)"},
    {u"TABLISTADOCUMENTOS", 1, u"CODIGO INTEGER NOT NULL PRIMARY KEY, URL VARCHAR(1000), UPLOAD INTEGER, NOME VARCHAR(255), CODIGOEMPRESA INTEGER, CODIGOFILIAL INTEGER"},
    {u"TABROTINA", 1, u"CODIGO INTEGER NOT NULL PRIMARY KEY, DESCRICAO VARCHAR(50)"},
    {u"TABAGENDAROTINA", 1, u"CODIGO INTEGER NOT NULL PRIMARY KEY, CODIGO_ROTINA INTEGER, HORA TIME, DOMINGO SMALLINT, SEGUNDA SMALLINT, TERCA SMALLINT, QUARTA SMALLINT, QUINTA SMALLINT, SEXTA SMALLINT, SABADO SMALLINT, STATUS SMALLINT"},
    {u"TABLISTAROTINAAGENDADA", 1, u"CODIGO INTEGER NOT NULL PRIMARY KEY, CODIGO_AGENDAROTINA INTEGER, DATA TIMESTAMP, STATUS SMALLINT, CODIGOEMPRESA INTEGER, CODIGOFILIAL INTEGER, MENSAGEM VARCHAR(500), CONCLUSAO TIMESTAMP"},
    {u"TABTEMPIMPORTACAOEXCEL", 1, u"ID INTEGER NOT NULL, IDMASTER VARCHAR(30) NOT NULL, CHAVEACESSO VARCHAR(44), NUMERO INTEGER, SERIE INTEGER, CPFCNPJ VARCHAR(14), DATAEMISSAO DATE, VALORTOTAL DOUBLE PRECISION, NFESTATUS INTEGER, PRIMARY KEY (ID, IDMASTER)"},
    {u"TABESTABELECIMENTOREADXML", 1, u"IDMASTER VARCHAR(28) NOT NULL PRIMARY KEY, CODIGOEMPRESA INTEGER, CODIGOFILIAL INTEGER, CHAVECERTIFICADO VARCHAR(100)"},
    {u"TABMODIFICACOESNOBANCO", 1, u"CODIGO INTEIRO NOT NULL, DATAHORRA DATAHORA, TIPO VCAR200, DESCRICAO VCAR200, SCRIPT VCAR5000, CONSTRAINT PK_TABMODIFICACOESNOBANCO PRIMARY KEY (CODIGO)"},
    {u"TABULTIMAEXECUCAO", 1, u"ID INTEGER NOT NULL PRIMARY KEY, TEXTO VARCHAR(1000)"},
    // When each branch may next ask each distribution service: the authority blocks a CNPJ for
    // an hour when asked too early, and every workstation must see the same clock.
    // Which instance is running which routine for which branch, until when: several instances
    // share one database, and a routine must never run twice at once for a branch. A live
    // instance pushes EXPIRA forward; a crashed one's rows expire and are taken over.
    {u"TABEXECUCAOROTINA", 6, u"CHAVE VARCHAR(80) NOT NULL PRIMARY KEY, INSTANCIA VARCHAR(200), TOKEN VARCHAR(40), CODIGOEXECUCAO INTEGER, INICIO TIMESTAMP, EXPIRA TIMESTAMP"},
    {u"TABCONSULTADFEBLOQUEIO", 1, u"CODIGOEMPRESA INTEGER NOT NULL, CODIGOFILIAL INTEGER NOT NULL, WEBSERVICE INTEGER NOT NULL, PROXIMACONSULTA TIMESTAMP, MOTIVO VARCHAR(500), CSTAT INTEGER, PRIMARY KEY (CODIGOEMPRESA, CODIGOFILIAL, WEBSERVICE)"},
};

const ColumnDef COLUMNS[] = {
    // Who holds ExecutandoScript and since when, so that a flag left by a program that died
    // expires instead of blocking every later start.
    {u"TABCONFIGEMPRESA", 2, u"EXECUTANDOSCRIPTDESDE TIMESTAMP"},
    {u"TABCONFIGEMPRESA", 2, u"EXECUTANDOSCRIPTCONEXAO BIGINT"},
    // Why an NSU of the ledger is still open (STATUSNSU 0): its item could not be filed. The
    // next runs ask it again by itself and the NSU report shows it until it is filed.
    {u"TABNSU", 5, u"MENSAGEM VARCHAR(500)"},
    // The cStat with which the authority refused a key's Ciência or its download for good (a
    // cancelled or denied NF-e, a duplicate or conclusive event, outside the window): the key is
    // not sent again. Empty while it may still succeed.
    {u"TABLISTACHAVEACESSO", 5, u"RECUSACIENCIA INTEGER"},
    {u"TABLISTACHAVEACESSO", 5, u"RECUSADOWNLOAD INTEGER"},
    // Entry, day, hour and branch of a generated run: unique, so that two instances generating at
    // the same moment (or a clock set back) never create a run twice.
    {u"TABLISTAROTINAAGENDADA", 6, u"CHAVEGERACAO VARCHAR(60)"},
};

// What makes a row of the ledger, of the key list and of the events the row it is. Of duplicates,
// the filed row (or the one with its file, its protocol, its text) is kept.
const DuplicatesDef NSU_DUPLICATES = {u"TABNSU", u"CODIGO_NSU", u"CODIGOEMPRESA, CODIGOFILIAL, WEBSERVICE, NSU",
    u"IIF(X.STATUSNSU = 1, 8, 0) + IIF(COALESCE(X.URLARQUIVONSU, '') <> '', 4, 0) + IIF(X.STATUSNSU = 2, 2, 0) + IIF(COALESCE(X.MENSAGEM, '') <> '', 1, 0)"};
const DuplicatesDef NSUSEFAZRS_DUPLICATES = {u"TABNSUSEFAZRS", u"CODIGO_NSU", u"CODIGOEMPRESA, CODIGOFILIAL, WEBSERVICE, NSU",
    u"IIF(X.STATUSNSU = 1, 1, 0)"};
const DuplicatesDef LISTACHAVE_DUPLICATES = {u"TABLISTACHAVEACESSO", u"CODIGO_CHAVEACESSO", u"CHAVEACESSO, CODIGOEMPRESA, CODIGOFILIAL",
    u"IIF(X.DOWNLOAD = 1, 8, 0) + IIF(COALESCE(X.PROTOCOLOCIENCIA, '') <> '', 4, 0) + IIF(COALESCE(X.URL, '') <> '', 2, 0) + IIF(X.UPLOAD = 1, 1, 0)"};
const DuplicatesDef CARTACORRECAO_DUPLICATES = {u"TABCARTADECORRECAONFE", u"CODIGO", u"CHAVEACESSO, NSEQ",
    u"IIF(COALESCE(X.XCORRECAO, '') <> '', 1, 0)"};
const DuplicatesDef DESTINADAS_DUPLICATES = {u"TABNFEDESTINADAS", u"IDMASTER", u"CHAVEACESSO",
    u"IIF(COALESCE(X.SITUACAOMANIFESTO, 0) <> 0, 2, 0) + IIF(COALESCE(X.URL, '') <> '', 1, 0)"};

// Indexes on every look-up the program makes.
const IndexDef INDEXES[] = {
    {u"IDX_ENTRADASAIDA_EMPRESA", 1, u"CREATE INDEX IDX_ENTRADASAIDA_EMPRESA ON TABENTRADASAIDA (CODIGOEMPRESA, CODIGOFILIAL, DATAEMISSAO)"},
    {u"IDX_ENTRADASAIDA_CHAVE", 1, u"CREATE INDEX IDX_ENTRADASAIDA_CHAVE ON TABENTRADASAIDA (NFECHAVEACESSO)"},
    {u"IDX_REGFISCALDETALHE_ID", 1, u"CREATE INDEX IDX_REGFISCALDETALHE_ID ON TABREGISTROFISCALDETALHE (IDMASTER)"},
    {u"IDX_LISTACHAVE_CHAVE", 1, u"CREATE INDEX IDX_LISTACHAVE_CHAVE ON TABLISTACHAVEACESSO (CHAVEACESSO)"},
    {u"IDX_LISTACHAVE_EMPRESA", 1, u"CREATE INDEX IDX_LISTACHAVE_EMPRESA ON TABLISTACHAVEACESSO (CODIGOEMPRESA, CODIGOFILIAL, DATA)"},
    {u"IDX_NSU_EMPRESA", 1, u"CREATE INDEX IDX_NSU_EMPRESA ON TABNSU (CODIGOEMPRESA, CODIGOFILIAL, WEBSERVICE, NSU)"},
    {u"IDX_NSU_CHAVE", 1, u"CREATE INDEX IDX_NSU_CHAVE ON TABNSU (CHAVEACESSO)"},
    {u"IDX_NSUSEFAZRS_EMPRESA", 1, u"CREATE INDEX IDX_NSUSEFAZRS_EMPRESA ON TABNSUSEFAZRS (CODIGOEMPRESA, CODIGOFILIAL, WEBSERVICE, NSU)"},
    {u"IDX_DESTINADAS_CHAVE", 1, u"CREATE INDEX IDX_DESTINADAS_CHAVE ON TABNFEDESTINADAS (CHAVEACESSO)"},
    {u"IDX_DESTINADAS_EMPRESA", 1, u"CREATE INDEX IDX_DESTINADAS_EMPRESA ON TABNFEDESTINADAS (CODIGOEMPRESA, CODIGOFILIAL, DATAEMISSAO)"},
    {u"IDX_CARTACORRECAO_CHAVE", 1, u"CREATE INDEX IDX_CARTACORRECAO_CHAVE ON TABCARTADECORRECAONFE (CHAVEACESSO, NSEQ)"},
    {u"IDX_LISTADOCUMENTOS_URL", 1, u"CREATE INDEX IDX_LISTADOCUMENTOS_URL ON TABLISTADOCUMENTOS (URL)"},
    {u"IDX_ROTINAAGENDADA_DATA", 1, u"CREATE INDEX IDX_ROTINAAGENDADA_DATA ON TABLISTAROTINAAGENDADA (DATA, STATUS)"},
    {u"IDX_ROTINAAGENDADA_AGENDA", 1, u"CREATE INDEX IDX_ROTINAAGENDADA_AGENDA ON TABLISTAROTINAAGENDADA (CODIGO_AGENDAROTINA)"},
    // Folder imports. A key's row of one branch is looked up by key, company and branch: with only
    // the single-column indexes, and the statistics of indexes made on an empty table, Firebird
    // ANDs the key index with the (company, branch, date) one and reads a quarter of the table
    // for each document. The next code of a document or letter of correction is max(CODIGO) + 1,
    // which Firebird reads from a descending index only.
    {u"IDX_LISTACHAVE_CHAVEFILIAL", 3, u"CREATE INDEX IDX_LISTACHAVE_CHAVEFILIAL ON TABLISTACHAVEACESSO (CHAVEACESSO, CODIGOEMPRESA, CODIGOFILIAL)"},
    {u"IDX_LISTADOCUMENTOS_CODIGO_DESC", 3, u"CREATE DESCENDING INDEX IDX_LISTADOCUMENTOS_CODIGO_DESC ON TABLISTADOCUMENTOS (CODIGO)"},
    {u"IDX_CARTACORRECAO_CODIGO_DESC", 3, u"CREATE DESCENDING INDEX IDX_CARTACORRECAO_CODIGO_DESC ON TABCARTADECORRECAONFE (CODIGO)"},
    // The audits' passes are joins and NOT EXISTS over these columns. The work table's indexes
    // lead with the looked-up value, not the run: an index that matched on the run alone would be
    // combined into every look-up and make it walk the whole run.
    {u"IDX_DESTINADAS_EMISSAO", 4, u"CREATE INDEX IDX_DESTINADAS_EMISSAO ON TABNFEDESTINADAS (DATAEMISSAO)"},
    {u"IDX_LISTACHAVE_EMITENTE", 4, u"CREATE INDEX IDX_LISTACHAVE_EMITENTE ON TABLISTACHAVEACESSO (CNPJEMITENTE, NUMERODOCUMENTO)"},
    {u"UQ_ROTINAAGENDADA_GERACAO", 6, u"CREATE UNIQUE INDEX UQ_ROTINAAGENDADA_GERACAO ON TABLISTAROTINAAGENDADA (CHAVEGERACAO)"},
    {u"IDX_ROTINAAGENDADA_STATUS", 6, u"CREATE INDEX IDX_ROTINAAGENDADA_STATUS ON TABLISTAROTINAAGENDADA (STATUS)"},
    {u"IDX_TEMPEXCEL_CHAVE", 4, u"CREATE INDEX IDX_TEMPEXCEL_CHAVE ON TABTEMPIMPORTACAOEXCEL (CHAVEACESSO, IDMASTER)"},
    {u"IDX_TEMPEXCEL_EMITENTE", 4, u"CREATE INDEX IDX_TEMPEXCEL_EMITENTE ON TABTEMPIMPORTACAOEXCEL (CPFCNPJ, NUMERO, IDMASTER)"},
    {u"IDX_PESSOAS_CNPJCPF", 4, u"CREATE INDEX IDX_PESSOAS_CNPJCPF ON TABPESSOAS (CNPJCPF)"},
    {u"IDX_ENTRADASAIDA_PESSOA", 4, u"CREATE INDEX IDX_ENTRADASAIDA_PESSOA ON TABENTRADASAIDA (CODIGOPESSOA)"},
    {u"IDX_ENTRADASAIDA_EMPRESADATA", 4, u"CREATE INDEX IDX_ENTRADASAIDA_EMPRESADATA ON TABENTRADASAIDA (CODIGOEMPRESA, DATAEMISSAO)"},
    // Natural keys: two runs at once (two workstations, or a branch's run started twice) write
    // each row once, whatever their timing.
    {u"UQ_NSU_FILIALNSU", 7, u"CREATE UNIQUE INDEX UQ_NSU_FILIALNSU ON TABNSU (CODIGOEMPRESA, CODIGOFILIAL, WEBSERVICE, NSU)", &NSU_DUPLICATES},
    {u"UQ_NSUSEFAZRS_FILIALNSU", 7, u"CREATE UNIQUE INDEX UQ_NSUSEFAZRS_FILIALNSU ON TABNSUSEFAZRS (CODIGOEMPRESA, CODIGOFILIAL, WEBSERVICE, NSU)", &NSUSEFAZRS_DUPLICATES},
    {u"UQ_LISTACHAVE_FILIALCHAVE", 7, u"CREATE UNIQUE INDEX UQ_LISTACHAVE_FILIALCHAVE ON TABLISTACHAVEACESSO (CHAVEACESSO, CODIGOEMPRESA, CODIGOFILIAL)", &LISTACHAVE_DUPLICATES},
    {u"UQ_CARTACORRECAO_CHAVESEQ", 7, u"CREATE UNIQUE INDEX UQ_CARTACORRECAO_CHAVESEQ ON TABCARTADECORRECAONFE (CHAVEACESSO, NSEQ)", &CARTACORRECAO_DUPLICATES},
    {u"UQ_DESTINADAS_CHAVE", 7, u"CREATE UNIQUE INDEX UQ_DESTINADAS_CHAVE ON TABNFEDESTINADAS (CHAVEACESSO)", &DESTINADAS_DUPLICATES},
};

// The ERP keeps one configuration row in each of these; the program reads and updates it.
const struct
{
    const char16_t *table;
    const char16_t *insert;
} SEEDS[] = {
    {u"TABCONFIGEMPRESA", u"INSERT INTO TABCONFIGEMPRESA (IDADESCRIPT, EXECUTANDOSCRIPT) VALUES (0, 0)"},
    {u"TABCONFIGEMPRESA4", u"INSERT INTO TABCONFIGEMPRESA4 (HOSTDATASNAP) VALUES (NULL)"},
};
// clang-format on

QString str(const char16_t *text)
{
    return QString::fromUtf16(text);
}

// The items of a CREATE TABLE body, cut at the commas outside parentheses ("NUMERIC(18,4)").
QStringList bodyItems(const QString &body)
{
    QStringList items;
    int depth = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i < body.size(); ++i) {
        const QChar c = body.at(i);
        if (c == u'(')
            ++depth;
        else if (c == u')')
            --depth;
        else if (c == u',' && depth == 0) {
            items << body.mid(start, i - start).trimmed();
            start = i + 1;
        }
    }
    items << body.mid(start).trimmed();
    items.removeAll(QString());
    return items;
}

bool isConstraint(const QString &item)
{
    static const QRegularExpression
        constraint(u"^(PRIMARY\\s+KEY|CONSTRAINT|UNIQUE|FOREIGN\\s+KEY|CHECK)\\b"_s,
                   QRegularExpression::CaseInsensitiveOption);
    return constraint.match(item).hasMatch();
}

QString columnName(const QString &definition)
{
    return definition.section(u' ', 0, 0, QString::SectionSkipEmpty).toUpper();
}

// A column added to a table that already holds rows: nullable and no key of its own, whatever
// its first definition says, so the statement cannot fail on the rows already there.
QString addableDefinition(const QString &definition)
{
    static const QRegularExpression keyWords(u"\\s+(NOT\\s+NULL|PRIMARY\\s+KEY)\\b"_s,
                                             QRegularExpression::CaseInsensitiveOption);
    return QString(definition).remove(keyWords).trimmed();
}

QString addColumnSql(const QString &table, const QString &definition)
{
    return u"ALTER TABLE "_s + table + u" ADD "_s + addableDefinition(definition);
}

QStringList columnsOf(const TableDef &table, int upTo)
{
    QStringList columns;
    for (const QString &item : bodyItems(str(table.body))) {
        if (!isConstraint(item))
            columns << item;
    }
    for (const ColumnDef &column : COLUMNS) {
        if (str(column.table) == str(table.name) && column.since <= upTo)
            columns << str(column.definition);
    }
    return columns;
}

QString createTableSql(const TableDef &table, int upTo)
{
    QStringList items = columnsOf(table, upTo);
    for (const QString &item : bodyItems(str(table.body))) {
        if (isConstraint(item))
            items << item;
    }
    return u"CREATE TABLE "_s + str(table.name) + u" ("_s + items.join(u", "_s) + u')';
}

// Deletes the rows a unique index would refuse. Comparing with the best row of each key, never
// with a row already chosen for removal, keeps it right however the engine walks the table, and
// running it again finds nothing.
QString removeDuplicatesSql(const DuplicatesDef &dup)
{
    const QString id = str(dup.id);
    const QString score = str(dup.score);
    const QString better = QString(score).replace(u"X."_s, u"B."_s);
    const QString worse = QString(score).replace(u"X."_s, u"T."_s);
    QString sql = u"DELETE FROM "_s + str(dup.table) + u" T WHERE EXISTS (SELECT 1 FROM "_s
                  + str(dup.table) + u" B WHERE "_s;
    for (const QString &key : str(dup.keys).split(u',')) {
        const QString column = key.trimmed();
        sql += u"B."_s + column + u" = T."_s + column + u" AND "_s;
    }
    sql += u"B."_s + id + u" <> T."_s + id + u" AND (("_s + better + u") > ("_s + worse
           + u") OR (("_s + better + u") = ("_s + worse + u") AND B."_s + id + u" < T."_s + id
           + u")))"_s;
    return sql;
}

QString indexTable(const IndexDef &index)
{
    static const QRegularExpression on(u"\\bON\\s+(\\w+)"_s,
                                       QRegularExpression::CaseInsensitiveOption);
    return on.match(str(index.ddl)).captured(1).toUpper();
}

// What the database has: domains, generators, relations, indexes and the columns of each
// relation, read with one question per kind.
struct Catalogue
{
    QSet<QString> domains;
    QSet<QString> generators;
    QSet<QString> tables;
    QSet<QString> indexes;
    QHash<QString, QSet<QString>> columns;
};

Result<Catalogue> readCatalogue(Database &db)
{
    Catalogue catalogue;
    const struct
    {
        QSet<QString> *into;
        const char16_t *sql;
    } names[] = {
        {&catalogue.domains,
         u"SELECT TRIM(RDB$FIELD_NAME) FROM RDB$FIELDS WHERE RDB$FIELD_NAME NOT STARTING WITH "
         u"'RDB$'"},
        {&catalogue.generators,
         u"SELECT TRIM(RDB$GENERATOR_NAME) FROM RDB$GENERATORS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) "
         u"= 0"},
        {&catalogue.tables,
         u"SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = "
         u"0"},
        {&catalogue.indexes,
         u"SELECT TRIM(RDB$INDEX_NAME) FROM RDB$INDICES WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"},
    };
    for (const auto &kind : names) {
        auto rows = db.query(str(kind.sql));
        if (!rows)
            return fail(rows.error());
        for (int r = 0; r < rows->size(); ++r)
            kind.into->insert(rows->value(r, 0).toString().toUpper());
    }
    auto columns = db.query(
        u"SELECT TRIM(F.RDB$RELATION_NAME), TRIM(F.RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS F "
        u"JOIN RDB$RELATIONS R ON R.RDB$RELATION_NAME = F.RDB$RELATION_NAME "
        u"WHERE COALESCE(R.RDB$SYSTEM_FLAG, 0) = 0"_s);
    if (!columns)
        return fail(columns.error());
    for (int r = 0; r < columns->size(); ++r) {
        catalogue.columns[columns->value(r, 0).toString().toUpper()].insert(
            columns->value(r, 1).toString().toUpper());
    }
    return catalogue;
}

Result<bool> exists(Database &db, const QString &sql, const QVariantList &params)
{
    auto value = db.scalar(sql, params);
    if (!value)
        return fail(value.error());
    return value->isValid() && value->toInt() > 0;
}

Result<bool> domainExists(Database &db, const QString &domain)
{
    return exists(db,
                  u"SELECT COUNT(*) FROM RDB$FIELDS WHERE RDB$FIELD_NAME = ?"_s,
                  {domain.toUpper()});
}

// Runs one statement of the repair in a unit of its own. When it fails, the object may have been
// created meanwhile by another program starting at the same moment: that counts as done.
void apply(Database &db,
           const QString &object,
           const QString &sql,
           const std::function<Result<bool>()> &presentNow,
           SchemaRepair &repair,
           bool dryRun)
{
    if (dryRun) {
        repair.created << object;
        return;
    }
    auto done = db.exec(sql);
    if (done) {
        // DDL must be committed before later objects can refer to it.
        auto committed = db.commit();
        if (committed) {
            repair.created << object;
            return;
        }
        done = fail(committed.error());
    }
    (void) db.rollback();
    auto present = presentNow();
    if (present && *present)
        return;
    repair.failures << SchemaFailure{object, sql, done.error()};
}

void seed(Database &db, const QString &table, const QString &insert, SchemaRepair &repair)
{
    auto count = db.scalar(u"SELECT COUNT(*) FROM "_s + table);
    if (!count) {
        repair.failures << SchemaFailure{table, u"SELECT COUNT(*) FROM "_s + table, count.error()};
        return;
    }
    if (count->toInt() > 0)
        return;
    auto done = db.exec(insert).and_then([&](qint64) { return db.commit(); });
    if (!done) {
        (void) db.rollback();
        repair.failures << SchemaFailure{table, insert, done.error()};
    }
}

} // namespace

QList<ScriptItem> schemaHistory()
{
    QList<ScriptItem> items;
    for (const VersionDef &version : VERSIONS) {
        const int v = version.id;
        QStringList statements;
        for (const DomainDef &domain : DOMAINS) {
            if (domain.since == v)
                statements << u"CREATE DOMAIN "_s + str(domain.name) + u" AS "_s + str(domain.type);
        }
        for (const GeneratorDef &generator : GENERATORS) {
            if (generator.since == v)
                statements << u"CREATE GENERATOR "_s + str(generator.name);
        }
        for (const TableDef &table : TABLES) {
            if (table.since == v)
                statements << createTableSql(table, v);
        }
        for (const ColumnDef &column : COLUMNS) {
            if (column.since == v)
                statements << addColumnSql(str(column.table), str(column.definition));
        }
        for (const IndexDef &index : INDEXES) {
            if (index.since != v)
                continue;
            if (index.duplicates)
                statements << removeDuplicatesSql(*index.duplicates);
            statements << str(index.ddl);
        }
        items << ScriptItem{v, QString(), true, str(version.descricao), statements.join(u";;\n"_s)};
    }
    return items;
}

QByteArray schemaHistoryXml()
{
    QByteArray out;
    QXmlStreamWriter writer(&out);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeComment(
        u" Histórico do esquema do banco de dados: cada item leva o banco da versão anterior à "
        u"sua. Comandos separados por ;; "_s);
    writer.writeStartElement(u"NrvScript"_s);
    for (const ScriptItem &item : schemaHistory()) {
        writer.writeStartElement(u"Item"_s);
        writer.writeAttribute(u"ID"_s, QString::number(item.id));
        writer.writeAttribute(u"Tipo"_s, item.tipo);
        writer.writeAttribute(u"Ativo"_s, item.ativo ? u"1"_s : u"0"_s);
        writer.writeAttribute(u"Descricao"_s, item.descricao);
        writer.writeCharacters(u'\n' + item.script + u'\n');
        writer.writeEndElement();
    }
    writer.writeEndElement();
    writer.writeEndDocument();
    return out;
}

int schemaVersion()
{
    return std::end(VERSIONS)[-1].id;
}

QString schemaFingerprint()
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (const ScriptItem &item : schemaHistory())
        hash.addData(item.script.toUtf8());
    for (const auto &row : SEEDS)
        hash.addData(str(row.insert).toUtf8());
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

Result<bool> columnExists(Database &db, const QString &table, const QString &column)
{
    return exists(db,
                  u"SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = ? AND "
                  u"RDB$FIELD_NAME = ?"_s,
                  {table.toUpper(), column.toUpper()});
}

Result<bool> indexExists(Database &db, const QString &index)
{
    return exists(db,
                  u"SELECT COUNT(*) FROM RDB$INDICES WHERE RDB$INDEX_NAME = ?"_s,
                  {index.toUpper()});
}

namespace {

SchemaRepair runRepair(Database &db, const QStringList &onlyTables, bool dryRun)
{
    SchemaRepair repair;
    auto catalogue = readCatalogue(db);
    if (!catalogue) {
        repair.failures << SchemaFailure{u"RDB$RELATIONS"_s,
                                         u"SELECT ... FROM RDB$RELATIONS"_s,
                                         catalogue.error()};
        return repair;
    }
    const int current = schemaVersion();
    const auto wanted = [&](const QString &table) {
        return onlyTables.isEmpty() || onlyTables.contains(table, Qt::CaseInsensitive);
    };

    for (const DomainDef &domain : DOMAINS) {
        const QString name = str(domain.name);
        if (!catalogue->domains.contains(name)) {
            apply(
                db,
                name,
                u"CREATE DOMAIN "_s + name + u" AS "_s + str(domain.type),
                [&] { return domainExists(db, name); },
                repair,
                dryRun);
        }
    }
    if (onlyTables.isEmpty()) {
        for (const GeneratorDef &generator : GENERATORS) {
            const QString name = str(generator.name);
            if (!catalogue->generators.contains(name)) {
                apply(
                    db,
                    name,
                    u"CREATE GENERATOR "_s + name,
                    [&] { return generatorExists(db, name); },
                    repair,
                    dryRun);
            }
        }
    }
    for (const TableDef &table : TABLES) {
        const QString name = str(table.name);
        if (!wanted(name))
            continue;
        if (!catalogue->tables.contains(name)) {
            apply(
                db,
                name,
                createTableSql(table, current),
                [&] { return tableExists(db, name); },
                repair,
                dryRun);
            continue;
        }
        // An existing table (the ERP's, or one of an older release) only gains the columns it
        // lacks; a column that is there keeps its type, whatever this description says.
        const QSet<QString> &has = catalogue->columns.value(name);
        for (const QString &definition : columnsOf(table, current)) {
            const QString column = columnName(definition);
            if (has.contains(column))
                continue;
            apply(
                db,
                name + u'.' + column,
                addColumnSql(name, definition),
                [&] { return columnExists(db, name, column); },
                repair,
                dryRun);
        }
    }
    for (const IndexDef &index : INDEXES) {
        const QString name = str(index.name);
        if (catalogue->indexes.contains(name) || !wanted(indexTable(index)))
            continue;
        if (index.duplicates && !dryRun) {
            const QString sql = removeDuplicatesSql(*index.duplicates);
            auto removed = db.exec(sql).and_then([&](qint64) { return db.commit(); });
            if (!removed) {
                (void) db.rollback();
                repair.failures << SchemaFailure{name, sql, removed.error()};
                continue;
            }
        }
        apply(
            db, name, str(index.ddl), [&] { return indexExists(db, name); }, repair, dryRun);
    }
    if (!dryRun) {
        for (const auto &row : SEEDS) {
            if (wanted(str(row.table)))
                seed(db, str(row.table), str(row.insert), repair);
        }
    }
    return repair;
}

} // namespace

SchemaRepair repairSchema(Database &db, const QStringList &onlyTables)
{
    return runRepair(db, onlyTables, false);
}

Result<QStringList> missingSchema(Database &db)
{
    const SchemaRepair found = runRepair(db, {}, true);
    if (!found.failures.isEmpty())
        return fail(found.failures.first().message);
    return found.created;
}

Result<QStringList> ensureSchema(Database &db)
{
    const SchemaRepair repair = repairSchema(db);
    if (!repair.failures.isEmpty()) {
        const SchemaFailure &first = repair.failures.first();
        return fail(u"Erro ao criar %1 no banco de dados: %2"_s.arg(first.object, first.message));
    }
    return repair.created;
}

Result<std::unique_ptr<Database>> openOrCreate(const ConnectionParams &params, bool createIfMissing)
{
    const bool local = !Database::isServerLocation(params.location);
    if (!createIfMissing || !local || QFileInfo::exists(params.location.trimmed()))
        return Database::open(params);
    auto db = Database::create(params);
    if (!db)
        return db;
    auto ensured = ensureSchema(**db);
    if (!ensured)
        return fail(ensured.error());
    return db;
}

} // namespace db
