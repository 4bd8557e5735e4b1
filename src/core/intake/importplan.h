#pragma once

#include "common/result.h"
#include "distribution/keylist.h"
#include "filing/droppedfile.h"
#include "intake/folderimport.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QVector>

#include <optional>

class QIODevice;

// What the folder imports do with one source file, decided without touching the disk or the
// database: the copies to write (through the folder layout) and the rows to write. The import
// carries the plan out and tests check the decisions on their own.
namespace intake {

// A row of TABLISTACHAVEACESSO of the document's key.
struct ListedKey
{
    int empresa = 0;
    int filial = 0;
    QString url = {}; // stored form, relative to the XML root
    QString origem = {};
    QString cnpjEmitente = {};
};

struct PlannedTarget
{
    QString root = {};   // native root folder
    QString stored = {}; // below the root, in the stored form ("\CNPJ\NFe\SAIDA\202403\key.xml")
};

// What is written to the key's row of one branch. Every statement names the branch.
struct PlannedKeyRow
{
    int branch = -1;           // index into the branches
    int target = -1;           // the copy whose final place becomes the URL, or -1
    bool listed = false;       // the branch lists the key already
    bool fileDocument = false; // the row's document is filed: DOWNLOAD = 1, URL = the copy
    QString origem = {};       // of a new row
    QString cnpjEmitente = {}; // of a new row
    // Values of a new row.
    std::optional<int> notaTransp = {};
    std::optional<double> valorTotal = {};
    QDate dataEmissao = {};
    bool cancelada = false;     // SITUACAO = 101
    bool cartaCorrecao = false; // CCEPOSSUI = 1
};

struct CartaCorrecao
{
    QString chave;
    int nSeq = 0;
    QString xCorrecao;
};

struct FilingPlan
{
    QString marker = {}; // step of the log line ("Bloco:")
    QList<PlannedTarget> targets = {};
    QList<PlannedKeyRow> rows = {};
    std::optional<CartaCorrecao> carta = {};
    QString skip = {};        // not empty: the file is left alone, and why
    bool waitsForKey = false; // left alone because no branch lists the key yet
};

// The company folder name of a branch ("Usar Nome da Empresa na Pasta de XML"): the branch's own
// when it carries one, else its cleaned name. Empty and unused while the level is off.
[[nodiscard]] Result<QString> companyFolderOf(const companies::Branch &branch,
                                              const filing::LayoutOptions &layout);

// One dropped XML document of the monitored folders. `listed` holds the key's rows.
[[nodiscard]] Result<FilingPlan> planXmlDocument(const filing::DroppedDocument &doc,
                                                 const QString &fileName,
                                                 const QVector<companies::Branch> &branches,
                                                 const QList<ListedKey> &listed,
                                                 const XmlSyncSettings &settings);

// The records of a file of the documents folder the import reads.
struct DocumentRecords
{
    QString line1 = {};
    QString line2 = {};
    QString e01 = {}; // first line beginning with "E01"
    QString e12 = {}; // first line beginning with "E12"
};

// Reads those records, stopping as soon as all are known. Lines are bytes (positions count bytes)
// and each is read up to a sane length, so a binary file costs little.
DocumentRecords scanDocumentRecords(QIODevice &device);

// The branch CNPJ a ".TXT" file names on its first line, and the one a printer file names.
QString cnpjArquivoTexto(const DocumentRecords &records);
QString cnpjArquivoECF(const DocumentRecords &records);
// The movement date of a printer file: its "E12" record, else the "E01" start date; invalid when
// neither holds a real date.
QDate dataMovimentoECF(const DocumentRecords &records);

struct PlannedDocumentRow
{
    int branch = -1;
    int target = -1;
};

struct PlannedDocumentKey
{
    int branch = -1;
    int target = -1;
    QString chave; // the file name
    QString cnpj;
    QDate data;
};

struct DocumentFilePlan
{
    QList<PlannedTarget> targets = {};
    QList<PlannedDocumentRow> documents = {}; // TABLISTADOCUMENTOS
    QList<PlannedDocumentKey> keys = {};      // TABLISTACHAVEACESSO
    QStringList notes = {};                   // what was left out, for the log
    QString skip = {};
};

// One file of the documents folder (not an XML, not an archive).
[[nodiscard]] Result<DocumentFilePlan> planDocumentFile(const QString &fileName,
                                                        const DocumentRecords &records,
                                                        const QVector<companies::Branch> &branches,
                                                        const DocumentsSyncSettings &settings);

} // namespace intake
