#pragma once

#include "common/result.h"
#include "documents.h"

#include <QByteArray>
#include <QDate>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

namespace fakesefaz {

// One document held for distribution, at its NSU.
struct DistDocument
{
    qint64 nsu = 0;
    QString schema
        = {}; // as the docZip "schema" attribute: "resNFe_v1.01.xsd", "procCTe_v3.00.xsd"...
    QByteArray xml = {}; // uncompressed UTF-8, no declaration needed
    QString key = {};    // the NF-e / CT-e the document concerns (chNFe, chCTe or Id), may be empty
};

// One element of the SEFAZ-RS integration service's own sequence for a branch and model.
struct RsElement
{
    qint64 nsu = 0;
    QString schema = {}; // any kind and version, "procNFe_v4.00.xsd", "procEventoCTe_v3.00.xsd"...
    QByteArray xml = {}; // the document, no declaration needed
    QString key = {};    // the chAcesso attribute (taken from the document when empty)
    // Served without its "</proc>", as a batch cut by the service would carry it.
    bool withoutEndMarker = false;
};

// What the authority knows about one NF-e: answers by key, situation, events, direct download.
struct NFeRecord
{
    QString key = {};
    QByteArray procXml = {};     // full procNFe (may be empty: only the summary exists)
    QByteArray summaryXml = {};  // resNFe
    std::optional<NFeData> data; // generated NF-e: lets the direct download sign it for real
    int situation = 100;         // 100 authorised, 101 cancelled, 110 denied
    QString issuerCnpj = {};
    QString destCnpj = {};
    QString transporterCnpj = {};
    bool outOfWindow = false; // older than the download window: consChNFe answers 632
    // The direct download answers an HTML page (HTTP 200) that mentions "SignatureValue", as the
    // authority's portal does when it refuses a download.
    bool downloadHtmlPage = false;
};

struct CTeRecord
{
    QString key = {};
    QByteArray procXml = {};
    int situation = 100; // 100 authorised, 101 cancelled
};

struct BranchScenario
{
    QString cnpj = {};
    QMap<qint64, DistDocument> nfe; // NF-e distribution, by NSU
    QMap<qint64, DistDocument> cte; // CT-e distribution, by NSU
    QSet<QString> manifested;       // keys this branch has manifested (full procNFe by key)
    // The SEFAZ-RS integration sequences by model ("55", "65", "57"). A model without one is
    // served the branch's full documents of the distribution, numbered by the service.
    QMap<QString, QMap<qint64, RsElement>> rs;
};

// A programmed misbehaviour. It fires on requests of `service` (empty: any) for `cnpj` (empty:
// any), on the `request`-th such request (0: every one) or, for distribution, on the answers that
// hold NSU `nsu`; at most `times` times (0: without limit).
struct Fault
{
    enum class Kind {
        SoapFault,       // HTTP 500 with a SOAP Fault
        Http500,         // HTTP 500 with an HTML error page
        Garbage,         // HTTP 200 whose body is not XML
        Html,            // HTTP 200 with an HTML page (a proxy or maintenance page)
        Truncated,       // the answer stops halfway and the connection closes
        DropConnection,  // the connection closes without an answer
        PoisonDocZip,    // one docZip of a good batch is not valid gzip
        StuckUltNsu,     // documents are returned but ultNSU does not advance
        Delay,           // the answer comes `delayMs` later
        ForceCStat,      // the service answers `cStat` / `xMotivo`
        ForeignEventKey, // the first retEvento of a batch names a key that was not sent
        ForeignDocument, // a download by key answers with another NF-e's full document
    };
    Kind kind = Kind::SoapFault;
    QString service = {}; // "NFeDistribuicaoDFe", "CTeDistribuicaoDFe", "RecepcaoEvento",
                          // "NfeConsultaProtocolo", "NFCeConsultaProtocolo",
                          // "CTeConsultaProtocolo", "NfeIntegracao", "CTeIntegracao",
                          // "DownloadNFe"
    QString cnpj = {};
    int request = 0;
    qint64 nsu = -1;
    int times = 1;
    int delayMs = 0;
    int cStat = 0;
    QString xMotivo = {};
};

// Generated content for one branch: N documents of every kind, deterministic for a seed and a
// start date.
struct GenerateOptions
{
    QString cnpj = {};
    int count = 100;   // NF-e distribution documents
    int cteCount = -1; // CT-e distribution documents; -1: count / 10
    quint32 seed = 1;
    qint64 firstNsu = 1;
    int gapEvery = 0; // after every `gapEvery` documents skip `gapSize` NSUs (0: contiguous)
    int gapSize = 0;
    QDate startDate = {}; // first issue date; empty: 30 days before today
    QString uf = QStringLiteral("SP");
};

struct Scenario
{
    QMap<QString, BranchScenario> branches; // by CNPJ
    QHash<QString, NFeRecord> nfes;         // by key
    QHash<QString, CTeRecord> ctes;         // by key
    QHash<QString, int> forcedSituation; // key -> cStat the situation query answers (526, 217...)
    QList<Fault> faults;
    int windowSeconds = 3600;     // the one-hour rule; 0 disables it
    int batchSize = 50;           // docZip items per distribution answer
    int keyQueryLimitPerHour = 0; // consChNFe/consNSU per CNPJ per hour before 656; 0: no limit
    bool strictSequence = false;  // a distNSU going back before the last answered ultNSU is 656
    bool distributeAfterManifest = false; // Ciência appends the procNFe to the branch's NSUs

    BranchScenario &branch(const QString &cnpj);
    // Adds a document at an NSU, registering what it says about its NF-e / CT-e.
    void addNFeDocument(const QString &cnpj,
                        qint64 nsu,
                        const QString &schema,
                        const QByteArray &xml);
    void addCTeDocument(const QString &cnpj,
                        qint64 nsu,
                        const QString &schema,
                        const QByteArray &xml);
    // Adds an element to the branch's SEFAZ-RS sequence of a model.
    void addRsElement(const QString &cnpj, const QString &model, const RsElement &element);
    // Appends generated documents for a branch.
    void generate(const GenerateOptions &options);

    // The JSON form (see the README of the tool). Relative "file" entries resolve against `baseDir`.
    [[nodiscard]] static Result<Scenario> fromJson(const QByteArray &json,
                                                   const QString &baseDir = {});
    [[nodiscard]] static Result<Scenario> loadFile(const QString &path);
};

} // namespace fakesefaz
