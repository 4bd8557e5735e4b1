#pragma once

#include "common/result.h"
#include "db/database.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace db {

// One description of the schema (domains, generators, tables with their columns, indexes), each
// object with the version of the schema that brought it. Two things are made from it: the
// additive repair run at connection (missing objects and columns are created, nothing is ever
// dropped or retyped) and the schema history shipped as the numbered items of "NrvScript.xml",
// item n holding the statements that take the schema from version n-1 to n.

// Widths of the text columns that the program cuts values to, as the tables below declare them
// (schema.cpp). Longer texts are cut, never refused: a message or a path is worth more in part
// than not at all.
namespace width {
inline constexpr int CHAVEACESSO = 50;  // TABLISTACHAVEACESSO, TABNSU, TABNFEDESTINADAS...
inline constexpr int CNPJEMITENTE = 20; // TABLISTACHAVEACESSO
inline constexpr int URL = 500; // TABLISTACHAVEACESSO.URL and .URLPARADOWNLOAD, TABNSU.URLARQUIVONSU
inline constexpr int MENSAGEM = 500; // TABLISTACHAVEACESSO, TABNSU, TABLISTAROTINAAGENDADA
inline constexpr int PROTOCOLOCIENCIA = 30;
inline constexpr int CNPJTRANSPORTADORA = 15;
inline constexpr int XCORRECAO = 1000;     // TABCARTADECORRECAONFE
inline constexpr int NSU_CARTA = 20;       // TABCARTADECORRECAONFE.NSU
inline constexpr int DOCUMENTO_URL = 1000; // TABLISTADOCUMENTOS
inline constexpr int DOCUMENTO_NOME = 255;
inline constexpr int RAZAOSOCIAL = 100; // TABNFEDESTINADAS
inline constexpr int CNPJ = 14;
inline constexpr int IE = 15;
inline constexpr int NSU_DESTINADAS = 100;
inline constexpr int MOTIVO = 500;      // TABNFEDESTINADAS, TABCONSULTADFEBLOQUEIO
inline constexpr int FILIAL_NOME = 115; // TABFILIAL
inline constexpr int FILIAL_FANTASIA = 150;
inline constexpr int FILIAL_SERIAL = 230;        // NFE_SERIAL_CERTIFICADO
inline constexpr int FILIAL_SENHA = 100;         // NFE_SENHA_CERTIFICADO
inline constexpr int TEMPEXCEL_CHAVEACESSO = 44; // TABTEMPIMPORTACAOEXCEL
inline constexpr int TEMPEXCEL_CPFCNPJ = 14;
} // namespace width

// One item of the XML schema script.
struct ScriptItem
{
    int id = 0;
    QString tipo;
    bool ativo = true;
    QString descricao;
    QString script; // statements separated by ";;"
};

// The program's schema history, oldest first.
QList<ScriptItem> schemaHistory();
// The same as the text of "NrvScript.xml".
QByteArray schemaHistoryXml();
// The current version: the id of the last history item.
int schemaVersion();

// A statement of the repair that failed: what it was for, its text and the engine's message.
struct SchemaFailure
{
    QString object;
    QString sql;
    QString message;
};

struct SchemaRepair
{
    QStringList created; // objects (or TABLE.COLUMN) that were missing and were created
    QList<SchemaFailure> failures;
};

// Creates whatever of the schema is missing, one committed statement at a time. A statement that
// fails is rolled back and recorded, and the repair goes on with the next object; an object that
// another program created meanwhile counts as present. With `onlyTables` set, only those tables
// (and the domains) are looked at: the bookkeeping the schema scripts need before they can run.
SchemaRepair repairSchema(Database &db, const QStringList &onlyTables = {});

// What repairSchema would create, without creating anything.
[[nodiscard]] Result<QStringList> missingSchema(Database &db);

// The same for callers that need every object: fails with the first failure's message.
[[nodiscard]] Result<QStringList> ensureSchema(Database &db);

// Opens the database; when `createIfMissing` is set and the location is a local file that does
// not exist yet, creates it with the complete schema. An existing database is opened as it is:
// bringing it up to date is the schema update's work (see schemaupdate.h), which never leaves the
// program disconnected.
[[nodiscard]] Result<std::unique_ptr<Database>> openOrCreate(const ConnectionParams &params,
                                                             bool createIfMissing);

// Changes whenever the schema definition changes (tests cache a bootstrapped file by it).
QString schemaFingerprint();

// Table and generator existence, from the system tables.
[[nodiscard]] Result<bool> tableExists(Database &db, const QString &table);
[[nodiscard]] Result<bool> generatorExists(Database &db, const QString &generator);
[[nodiscard]] Result<bool> columnExists(Database &db, const QString &table, const QString &column);
[[nodiscard]] Result<bool> indexExists(Database &db, const QString &index);

} // namespace db
