// Generated scenario content: every kind of distribution document for a branch, with valid keys
// and plausible values, deterministic for a seed and a start date.

#include "common/ufcodes.h"
#include "fiscalkeys.h"
#include "scenario.h"

#include <random>

using namespace Qt::StringLiterals;

namespace fakesefaz {

namespace {

// The kinds of distribution document produced per step. The three Proc kinds differ in the
// branch's role: recipient, issuer or transporter.
enum class Kind {
    Summary,
    ProcToBranch,
    ProcByBranch,
    ProcTransport,
    ResEvento,
    Cce,
    Cancel,
    Ciencia
};

// clang-format off
constexpr std::array<std::pair<Kind, int>, 8> KIND_WEIGHTS = {{
    {Kind::Summary, 30}, {Kind::ProcToBranch, 20}, {Kind::ProcByBranch, 8},
    {Kind::ProcTransport, 7}, {Kind::ResEvento, 10}, {Kind::Cce, 10}, {Kind::Cancel, 8},
    {Kind::Ciencia, 7},
}};
// clang-format on

const QStringList SUPPLIER_NAMES = {
    u"INDÚSTRIA METALÚRGICA SÃO JOÃO LTDA"_s,
    u"FULANO & CIA LTDA"_s,
    u"DISTRIBUIDORA ÁGUA BOA LTDA"_s,
    u"COMERCIO DE FERRAGENS PARANA LTDA"_s,
    u"ATACADO CEARÁ ALIMENTOS S.A."_s,
    u"PAPELARIA \"BOA VISTA\" EIRELI"_s,
    u"QUÍMICA INDUSTRIAL SUL LTDA"_s,
    u"ELETRO PEÇAS MINAS LTDA"_s,
};

// Carriers are given CNPJ roots starting with "7" and suppliers roots starting with "1", so the
// two groups never share a CNPJ.
const QStringList CARRIER_NAMES = {
    u"TRANSPORTES RÁPIDO SUL LTDA"_s,
    u"LOGISTICA CAMINHO BOM LTDA"_s,
    u"EXPRESSO SÃO PAULO TRANSPORTES S.A."_s,
};

// These texts carry quotes, "&" and accented letters, so generated correction events contain
// characters that must be escaped in XML.
const QStringList CORRECTIONS = {
    u"Correção do endereço do destinatário: onde se lê \"Rua A, 10\", leia-se \"Rua B, 12\"."_s,
    u"Inclusao do numero do pedido 4521 nas informacoes complementares da nota."_s,
    u"Alteração da descrição do produto para \"PARAFUSO 3/8 AÇO INOX\" & arruela lisa."_s,
    u"Correcao do peso bruto dos volumes para 1.250,000 kg e do peso liquido para 1.200,000 kg."_s,
};

const QStringList PRODUCTS = {
    u"PARAFUSO SEXTAVADO 3/8 ZINCADO"_s,
    u"CHAPA DE AÇO 2MM"_s,
    u"CAIXA DE PAPELÃO 40X30"_s,
    u"TINTA ACRILICA 18L BRANCO"_s,
    u"ROLAMENTO 6205 2RS"_s,
};

// Fills a Scenario in a single run: the registry of NF-e and CT-e records, plus the branch's NF-e
// and CT-e distribution maps keyed by NSU. Every random choice comes from one generator seeded by
// options.seed, so the order of draws fixes the output. The Generator holds references to the
// scenario and the options, so both must outlive it.
class Generator
{
public:
    Generator(Scenario &scenario, const GenerateOptions &options)
        : m_scenario(scenario)
        , m_options(options)
        , m_rng(options.seed)
        , m_branchUf(options.uf.isEmpty() ? u"SP"_s : options.uf.toUpper())
    {
        // Without a startDate the run depends on today's date, so it is only reproducible when
        // startDate is given.
        const QDate start = options.startDate.isValid() ? options.startDate
                                                        : QDate::currentDate().addDays(-30);
        // 08:00 at UTC-3 is 11:00 UTC; the access keys are dated at that same -3 h offset.
        m_start = QDateTime(start, QTime(8, 0), Qt::UTC).addSecs(3 * 3600);
        m_branch = Party{.cnpj = options.cnpj,
                         .name = u"EMPRESA "_s + options.cnpj + u" LTDA"_s,
                         .ie = ie(options.cnpj),
                         .uf = m_branchUf,
                         .cMun = cityCode(m_branchUf),
                         .xMun = u"MUNICIPIO "_s + m_branchUf};
        // Suppliers and carriers are built in list order from their index and the seed, so the
        // same seed always yields the same counterpart CNPJs.
        for (int i = 0; i < SUPPLIER_NAMES.size(); ++i)
            m_suppliers << company(u"1"_s, i, SUPPLIER_NAMES.at(i));
        for (int i = 0; i < CARRIER_NAMES.size(); ++i)
            m_carriers << company(u"7"_s, i, CARRIER_NAMES.at(i));
        m_nsu = options.firstNsu;
    }

    void run()
    {
        // A negative count is treated as zero.
        const int count = std::max(0, m_options.count);
        // Spread issue times over 30 days whatever the count.
        m_step = count > 0 ? std::max<qint64>(60, 30LL * 24 * 3600 / count) : 3600;
        for (int i = 0; i < count; ++i) {
            m_now = m_start.addSecs(m_step * i);
            // The first eight steps take each kind once, in table order, and only later steps are
            // drawn at random. An event kind may still turn into a summary when no suitable key is
            // left.
            const Kind kind = i < int(KIND_WEIGHTS.size()) ? KIND_WEIGHTS.at(i).first : pickKind();
            emitNFeDocument(kind);
            advanceNsu(i + 1);
        }
        const int cteCount = m_options.cteCount >= 0 ? m_options.cteCount : count / 10;
        // CT-e documents go into their own map, so their NSUs restart at firstNsu instead of
        // continuing after the NF-e ones.
        m_nsu = m_options.firstNsu;
        for (int i = 0; i < cteCount; ++i) {
            // The 1800 s offset places each CT-e half an hour after the NF-e step with the same
            // index.
            m_now = m_start.addSecs(m_step * i + 1800);
            emitCTeDocument(i);
            advanceNsu(i + 1);
        }
    }

private:
    // Returns a value from 0 to n-1. When n <= 0 it returns 0 without drawing, so an empty list
    // does not shift later draws.
    int bounded(int n) { return n <= 0 ? 0 : static_cast<int>(m_rng() % static_cast<quint32>(n)); }

    Kind pickKind()
    {
        // The weights add up to 100. For roll 55: 55 - 30 = 25, 25 - 20 = 5, and 5 < 8, so the
        // result is ProcByBranch. The final return is only a fallback.
        int roll = bounded(100);
        for (const auto &[kind, weight] : KIND_WEIGHTS) {
            if (roll < weight)
                return kind;
            roll -= weight;
        }
        return Kind::Summary;
    }

    // With gapEvery 5 and gapSize 3, the document after the fifth gets NSU n + 4, leaving three
    // numbers unused. Clients see this as a hole in the sequence.
    void advanceNsu(int produced)
    {
        m_nsu += 1;
        if (m_options.gapEvery > 0 && produced % m_options.gapEvery == 0)
            m_nsu += std::max(0, m_options.gapSize);
    }

    static QString ie(const QString &cnpj) { return cnpj.mid(2, 9) + u"11"_s; }
    static QString cityCode(const QString &uf)
    {
        // An abbreviation that UFParaCodigo does not know falls back to code 35.
        return QString::number(common::UFParaCodigo(uf).value_or(35)) + u"00108"_s;
    }

    Party company(const QString &prefix, int index, const QString &name) const
    {
        // prefix (1) + seed % 1000 (3) + index (4) gives an 8-digit root. Seed 42, supplier index
        // 3 gives "10420003", which then gets branch 0001 and its check digits.
        const QString root = prefix + QString::number(m_options.seed % 1000).rightJustified(3, u'0')
                             + QString::number(index).rightJustified(4, u'0');
        static const QStringList ufs = {u"SP"_s, u"PR"_s, u"MG"_s, u"RS"_s, u"SC"_s, u"RJ"_s};
        // States cycle with the index over the six entries, so index 6 uses "SP" again.
        const QString uf = ufs.at(index % ufs.size());
        const QString cnpj = makeCnpj(root, 1);
        return Party{.cnpj = cnpj,
                     .name = name,
                     .ie = ie(cnpj),
                     .uf = uf,
                     .cMun = cityCode(uf),
                     .xMun = u"MUNICIPIO "_s + uf};
    }

    QString nfeProtocol(int cUF)
    {
        // The layout is "1" + cUF + two-digit year + a 10-digit counter. The counter is shared
        // with events and CT-e, so no two protocols in a run are equal.
        return u"1"_s + QString::number(cUF) + QString::number(m_now.date().year() % 100)
               + QString::number(++m_protocols).rightJustified(10, u'0');
    }

    QString eventProtocol()
    {
        return u"891"_s + QString::number(m_now.date().year() % 100)
               + QString::number(++m_protocols).rightJustified(10, u'0');
    }

    NFeData makeNFe(const Party &issuer, const Party &dest, int tpNF)
    {
        NFeData nfe;
        const int cUF = common::UFParaCodigo(issuer.uf).value_or(0);
        // Issue times fall up to an hour before the current step.
        const QDateTime issued = m_now.addSecs(-bounded(3600));
        // The key is dated in the UTC-3 calendar, and numbers run per issuer CNPJ starting at 1.
        // cNF is an 8-digit value from 10000000 to 99999998.
        nfe.key = makeAccessKey({.cUF = cUF,
                                 .issued = issued.toOffsetFromUtc(-3 * 3600).date(),
                                 .cnpj = issuer.cnpj,
                                 .model = 55,
                                 .serie = 1,
                                 .number = ++m_numbers[issuer.cnpj],
                                 .tpEmis = 1,
                                 .cNF = 10000000 + bounded(89999999)});
        nfe.issued = issued;
        nfe.tpNF = tpNF;
        nfe.natOp = tpNF == 0 ? u"Entrada de mercadoria"_s : u"Venda de mercadoria"_s;
        nfe.emitter = issuer;
        nfe.dest = dest;
        // Totals range from 1000 to 5000999 cents.
        nfe.totalCents = 1000 + static_cast<qint64>(m_rng() % 5000000);
        nfe.product = PRODUCTS.at(bounded(PRODUCTS.size()));
        nfe.nProt = nfeProtocol(cUF);
        nfe.authorized = issued.addSecs(60 + bounded(600));
        return nfe;
    }

    // operator[] creates the record on first use and overwrites it on a repeat key. The returned
    // reference points into a QHash and is only valid until the next insertion, which is why
    // callers use it immediately.
    NFeRecord &registerNFe(const NFeData &nfe, int situation)
    {
        NFeRecord &record = m_scenario.nfes[nfe.key];
        record.key = nfe.key;
        record.data = nfe;
        record.situation = situation;
        record.issuerCnpj = nfe.emitter.cnpj;
        record.destCnpj = nfe.dest.cnpj;
        record.transporterCnpj = nfe.transporterCnpj;
        return record;
    }

    void addNFe(const QString &schema, const QByteArray &xml, const QString &key)
    {
        // Documents are keyed by the current NSU; inserting again at the same NSU replaces the
        // earlier document.
        m_scenario.branch(m_branch.cnpj).nfe.insert(m_nsu, DistDocument{m_nsu, schema, xml, key});
    }

    void addCTe(const QString &schema, const QByteArray &xml, const QString &key)
    {
        m_scenario.branch(m_branch.cnpj).cte.insert(m_nsu, DistDocument{m_nsu, schema, xml, key});
    }

    const Party &supplier() { return m_suppliers.at(bounded(m_suppliers.size())); }
    const Party &carrier() { return m_carriers.at(bounded(m_carriers.size())); }

    // An empty list yields an empty string, which emitEvent treats as "no key". remove decides
    // whether the key can be used again by later events.
    QString takeKey(QStringList &keys, bool remove)
    {
        if (keys.isEmpty())
            return {};
        const int index = bounded(keys.size());
        return remove ? keys.takeAt(index) : keys.at(index);
    }

    void emitNFeDocument(Kind kind)
    {
        switch (kind) {
        case Kind::Summary: {
            // About 3% of summaries are denied. These get situation 110 and status 2 in the
            // summary, and they are kept out of m_pending so no later event targets them.
            const bool denied = bounded(100) < 3;
            NFeData nfe = makeNFe(supplier(), m_branch, 1);
            nfe.protocolStatus = denied ? 110 : 100;
            registerNFe(nfe, denied ? 110 : 100);
            addNFe(u"resNFe_v1.01.xsd"_s, buildResNFe(nfe, denied ? 2 : 1), nfe.key);
            if (!denied)
                m_pending << nfe.key;
            return;
        }
        case Kind::ProcToBranch:
        case Kind::ProcByBranch:
        case Kind::ProcTransport: {
            NFeData nfe;
            if (kind == Kind::ProcToBranch) {
                nfe = makeNFe(supplier(), m_branch, 1);
                // Half of the incoming full NF-e name a carrier as transporter.
                if (bounded(2) == 0) {
                    const Party &c = carrier();
                    nfe.transporterCnpj = c.cnpj;
                    nfe.transporterName = c.name;
                }
            } else if (kind == Kind::ProcByBranch) {
                // The branch's own notes are randomly marked with tpNF 0 or 1.
                nfe = makeNFe(m_branch, supplier(), bounded(2));
            } else {
                // Both parties are suppliers, possibly the same one. The branch appears only as
                // transporter, which is what gives it access to the note.
                nfe = makeNFe(supplier(), supplier(), 1);
                nfe.transporterCnpj = m_branch.cnpj;
                nfe.transporterName = m_branch.name;
            }
            NFeRecord &record = registerNFe(nfe, 100);
            const QByteArray xml = buildProcNFe(nfe);
            record.procXml = xml;
            addNFe(u"procNFe_v4.00.xsd"_s, xml, nfe.key);
            if (kind == Kind::ProcToBranch) {
                // A note the branch receives in full is recorded as already manifested and becomes
                // eligible for correction and cancellation events.
                m_scenario.branch(m_branch.cnpj).manifested.insert(nfe.key);
                m_received << nfe.key;
            }
            return;
        }
        case Kind::ResEvento:
        case Kind::Cce:
        case Kind::Cancel:
        case Kind::Ciencia:
            // If no suitable key is available, a summary is emitted instead, so every step still
            // produces one document at this NSU.
            if (!emitEvent(kind))
                emitNFeDocument(Kind::Summary);
            return;
        }
    }

    bool emitEvent(Kind kind)
    {
        QString key;
        // Ciência consumes a pending key, so each summary is acknowledged once. A correction
        // reuses a received key. A cancellation consumes a key from either list. A ResEvento
        // reuses a key from either list.
        if (kind == Kind::Ciencia)
            key = takeKey(m_pending, true);
        else if (kind == Kind::Cce)
            key = takeKey(m_received, false);
        else if (kind == Kind::Cancel)
            key = bounded(2) == 0 ? takeKey(m_received, true) : takeKey(m_pending, true);
        else
            key = bounded(2) == 0 ? takeKey(m_received, false) : takeKey(m_pending, false);
        if (key.isEmpty())
            return false;
        NFeRecord &record = m_scenario.nfes[key];
        NFeEventData event;
        event.key = key;
        event.when = m_now.addSecs(-bounded(600));
        event.registered = event.when.addSecs(5 + bounded(120));
        event.nProt = eventProtocol();
        // The first two digits of an access key are the issuer's cUF.
        const int issuerUf = key.left(2).toInt();
        switch (kind) {
        case Kind::Ciencia:
            event.tpEvento = 210210;
            event.authorCnpj = m_branch.cnpj;
            event.cOrgao = 91;
            m_scenario.branch(m_branch.cnpj).manifested.insert(key);
            break;
        case Kind::Cce:
            event.tpEvento = 110110;
            event.authorCnpj = record.issuerCnpj;
            event.cOrgao = issuerUf;
            // The correction's sequence number is drawn from 1 to 3.
            event.nSeqEvento = 1 + bounded(3);
            event.xCorrecao = CORRECTIONS.at(bounded(CORRECTIONS.size()));
            event.destCnpj = m_branch.cnpj;
            break;
        case Kind::Cancel:
            event.tpEvento = 110111;
            event.authorCnpj = record.issuerCnpj;
            event.cOrgao = issuerUf;
            event.nProtNFe = record.data ? record.data->nProt : QString(15, u'1');
            event.xJust = u"Cancelamento por erro no preenchimento dos dados da nota"_s;
            event.destCnpj = m_branch.cnpj;
            // Situation 101 makes the direct download refuse the note with HTTP 410.
            record.situation = 101;
            break;
        default: {
            // One ResEvento in four is a cancellation summary by the issuer; the rest are events
            // authored by a random carrier. Either way it is stored under the resEvento schema,
            // and the early return skips the procEvento document.
            const bool cancellation = bounded(4) == 0;
            event.tpEvento = cancellation ? 110111 : 610600;
            event.authorCnpj = cancellation ? record.issuerCnpj : carrier().cnpj;
            event.cOrgao = cancellation ? issuerUf : 91;
            if (cancellation)
                record.situation = 101;
            addNFe(u"resEvento_v1.01.xsd"_s, buildResEvento(event), key);
            return true;
        }
        }
        addNFe(u"procEventoNFe_v1.00.xsd"_s, buildProcEventoNFe(event), key);
        return true;
    }

    void emitCTeDocument(int index)
    {
        // Within each ten indices, 7, 8 and 9 produce an event on an earlier CT-e once one exists;
        // every other index produces a new CT-e.
        if (index % 10 >= 7 && !m_ctes.isEmpty()) {
            const QString key = takeKey(m_ctes, false);
            CTeEventData event;
            event.key = key;
            event.tpEvento = bounded(2) == 0 ? 110111 : 110110;
            // Positions 6 to 19 of a key hold the issuer CNPJ and the first two digits hold cUF,
            // following the makeAccessKey layout.
            event.authorCnpj = key.mid(6, 14);
            event.cOrgao = key.left(2).toInt();
            event.when = m_now;
            event.registered = m_now.addSecs(30);
            // This uses the same layout as nfeProtocol, taking cUF from the key's text and drawing
            // on the shared counter.
            event.nProt = u"1"_s + key.left(2) + QString::number(m_now.date().year() % 100)
                          + QString::number(++m_protocols).rightJustified(10, u'0');
            event.nProtCTe = event.nProt;
            if (event.tpEvento == 110111) {
                m_scenario.ctes[key].situation = 101;
                // A cancelled CT-e is dropped from the list so it gets no further events; a
                // corrected one stays in.
                m_ctes.removeAll(key);
            }
            addCTe(u"procEventoCTe_v3.00.xsd"_s, buildProcEventoCTe(event), key);
            return;
        }
        CTeData cte;
        // Roles 0 to 4 have a carrier carry for a supplier to the branch, with toma 3. Roles 5 to
        // 7 have a carrier carry from the branch to a supplier. Roles 8 and 9 have the branch
        // issue between two suppliers.
        const int role = bounded(10);
        // This supplier is drawn before the role checks, and the ternaries below only evaluate the
        // branch they take. The number of draws therefore varies with the role, which affects
        // every later draw.
        const Party other = supplier();
        cte.emitter = role < 8 ? carrier() : m_branch;
        cte.rem = role < 5 ? other : (role < 8 ? m_branch : other);
        cte.dest = role < 5 ? m_branch : supplier();
        cte.toma = role < 5 ? 3 : 0;
        cte.issued = m_now;
        cte.authorized = m_now.addSecs(90);
        // Totals range from 5000 to 504999 cents.
        cte.totalCents = 5000 + static_cast<qint64>(m_rng() % 500000);
        // A CT-e references a received NF-e only when one exists; otherwise nfeKey stays empty.
        if (!m_received.isEmpty())
            cte.nfeKey = takeKey(m_received, false);
        const int cUF = common::UFParaCodigo(cte.emitter.uf).value_or(0);
        cte.key = makeAccessKey({.cUF = cUF,
                                 .issued = m_now.toOffsetFromUtc(-3 * 3600).date(),
                                 .cnpj = cte.emitter.cnpj,
                                 .model = 57,
                                 .serie = 1,
                                 .number = ++m_numbers[u"cte"_s + cte.emitter.cnpj],
                                 .tpEmis = 1,
                                 .cNF = 10000000 + bounded(89999999)});
        cte.nProt = u"1"_s + QString::number(cUF) + QString::number(m_now.date().year() % 100)
                    + QString::number(++m_protocols).rightJustified(10, u'0');
        const QByteArray xml = buildProcCTe(cte);
        // New CT-e start at situation 100; a cancellation event later sets 101.
        m_scenario.ctes.insert(cte.key, CTeRecord{cte.key, xml, 100});
        m_ctes << cte.key;
        addCTe(u"procCTe_v3.00.xsd"_s, xml, cte.key);
    }

    Scenario &m_scenario;
    const GenerateOptions &m_options;
    std::mt19937 m_rng;
    QString m_branchUf;
    QDateTime m_start;
    QDateTime m_now;
    qint64 m_step = 3600;
    Party m_branch;
    QList<Party> m_suppliers;
    QList<Party> m_carriers;
    qint64 m_nsu = 1;
    // This single counter feeds the NF-e, event and CT-e protocols, so they never repeat within a
    // run.
    qint64 m_protocols = 0;
    // Keyed by issuer CNPJ for NF-e and by "cte" + CNPJ for CT-e, so the two number series of one
    // issuer stay apart.
    QHash<QString, qint64> m_numbers;
    // These are the keys a Ciência or cancellation can still consume.
    QStringList m_pending;  // incoming NF-e known only by summary
    QStringList m_received; // incoming NF-e distributed in full
    // CT-e keys still open to events; a cancellation removes its key.
    QStringList m_ctes;
};

} // namespace

// Each call builds a fresh Generator, so protocol and document-number counters restart, and
// records with repeated keys or NSUs replace earlier ones.
void Scenario::generate(const GenerateOptions &options)
{
    Generator(*this, options).run();
}

} // namespace fakesefaz
