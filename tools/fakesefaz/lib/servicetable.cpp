/*
 * Builds the text of an INI service table that maps service names to URLs under a given base URL.
 * For each environment, "P" and "H", it writes the national sections first. Each shared
 * authoriser, and each state that authorises its own documents, then gets a section with the query
 * URLs. Each other state gets a section whose "Usar" entry names its authoriser's section. Lines
 * end in CRLF, and the file is written atomically.
 */
#include "servicetable.h"

#include "authority_p.h"
#include "common/atomicfile.h"
#include "fiscalkeys.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace fakesefaz {

namespace {

// For example, name "X" with {{"a","b"}} appends "[X]\r\na=b\r\n\r\n".
void section(QString &out, const QString &name, const QList<std::pair<QString, QString>> &keys)
{
    out += u'[' + name + u"]\r\n"_s;
    for (const auto &[key, value] : keys)
        out += key + u'=' + value + u"\r\n"_s;
    out += u"\r\n"_s;
}

// The shared authorisers, then every state that authorises its own documents.
QStringList authorisers(QStringList shared,
                        const QStringList &ufs,
                        QString (*authoriserOf)(const QString &))
{
    for (const QString &uf : ufs) {
        if (authoriserOf(uf) == uf)
            shared << uf;
    }
    return shared;
}

QString nfeTable(const QString &base)
{
    QString out;
    out += u"; Tabela de serviços da autoridade fiscal de teste (NF-e e NFC-e)\r\n\r\n"_s;
    const QStringList ufs = allUfs();
    for (const QString &env : {u"P"_s, u"H"_s}) {
        section(out,
                u"NFe_AN_"_s + env,
                {{u"NFeDistribuicaoDFe_1.01"_s,
                  base + u"/NFeDistribuicaoDFe/NFeDistribuicaoDFe.asmx"_s},
                 {u"RecepcaoEvento_1.00"_s, base + u"/NFeRecepcaoEvento4/NFeRecepcaoEvento4.asmx"_s},
                 {u"RecepcaoEvento_4.00"_s, base + u"/NFeRecepcaoEvento4/NFeRecepcaoEvento4.asmx"_s},
                 {u"NfeConsultaDest_1.01"_s, base + u"/NFeConsultaDest/NFeConsultaDest.asmx"_s}});
        // The authoriser's name becomes a path segment of the URL, so each authoriser has distinct
        // endpoints.
        for (const QString &auth : authorisers({u"SVRS"_s, u"SVAN"_s}, ufs, nfeAuthoriser)) {
            section(out,
                    u"NFe_"_s + auth + u'_' + env,
                    {{u"NfeConsultaProtocolo_3.10"_s,
                      base + u"/nfe/"_s + auth + u"/NfeConsulta2.asmx"_s},
                     {u"NFeConsultaProtocolo_4.00"_s,
                      base + u"/nfe/"_s + auth + u"/NFeConsultaProtocolo4.asmx"_s}});
        }
        // Each state whose authoriser is not itself is redirected to that authoriser's section.
        // Together with the loop above, every state gets either its own section or a redirect.
        for (const QString &uf : ufs) {
            const QString auth = nfeAuthoriser(uf);
            if (auth != uf)
                section(out,
                        u"NFe_"_s + uf + u'_' + env,
                        {{u"Usar"_s, u"NFe_"_s + auth + u'_' + env}});
        }
        // NFC-e situation queries go to the NFC-e services, which have authorisers of their own.
        for (const QString &auth : authorisers({u"SVRS"_s}, ufs, nfceAuthoriser))
            section(out,
                    u"NFCe_"_s + auth + u'_' + env,
                    {{u"NfeConsultaProtocolo_4.00"_s,
                      base + u"/nfce/"_s + auth + u"/NFeConsultaProtocolo4.asmx"_s}});
        for (const QString &uf : ufs) {
            const QString auth = nfceAuthoriser(uf);
            if (auth != uf)
                section(out,
                        u"NFCe_"_s + uf + u'_' + env,
                        {{u"Usar"_s, u"NFCe_"_s + auth + u'_' + env}});
        }
    }
    // These sections come after the environment loop, so they appear once rather than once for "P"
    // and once for "H".
    out += u"; Serviços fora da tabela oficial: integração SEFAZ-RS e download direto\r\n"_s;
    section(out,
            u"SefazRS"_s,
            {{u"NfeIntegracao"_s, base + u"/ws/NfeIntegracao/NfeIntegracao.asmx"_s},
             {u"CTeIntegracao"_s, base + u"/ws/CTeIntegracao/CTeIntegracao.asmx"_s}});
    section(out, u"DownloadDireto"_s, {{u"NFe"_s, base + u"/download/nfe/"_s}});
    return out;
}

QString cteTable(const QString &base)
{
    QString out;
    out += u"; Tabela de serviços da autoridade fiscal de teste (CT-e e CT-e OS)\r\n\r\n"_s;
    const QStringList ufs = allUfs();
    for (const QString &env : {u"P"_s, u"H"_s}) {
        section(out,
                u"CTe_AN_"_s + env,
                {{u"CTeDistribuicaoDFe_1.00"_s,
                  base + u"/CTeDistribuicaoDFe/CTeDistribuicaoDFe.asmx"_s}});
        // CT-e OS services are redirected to the CT-e sections, both nationally and for each
        // authoriser below.
        section(out, u"CTeOS_AN_"_s + env, {{u"Usar"_s, u"CTe_AN_"_s + env}});
        for (const QString &auth : authorisers({u"SVRS"_s}, ufs, cteAuthoriser)) {
            section(out,
                    u"CTe_"_s + auth + u'_' + env,
                    {{u"CTeConsultaProtocolo_3.00"_s,
                      base + u"/cte/"_s + auth + u"/CteConsulta.asmx"_s},
                     {u"CTeConsultaProtocolo_4.00"_s,
                      base + u"/cte/"_s + auth + u"/CTeConsultaV4.asmx"_s}});
            section(out,
                    u"CTeOS_"_s + auth + u'_' + env,
                    {{u"Usar"_s, u"CTe_"_s + auth + u'_' + env}});
        }
        for (const QString &uf : ufs) {
            const QString auth = cteAuthoriser(uf);
            // A state that authorises itself already has its sections from the loop above.
            if (auth == uf)
                continue;
            section(out, u"CTe_"_s + uf + u'_' + env, {{u"Usar"_s, u"CTe_"_s + auth + u'_' + env}});
            section(out,
                    u"CTeOS_"_s + uf + u'_' + env,
                    {{u"Usar"_s, u"CTe_"_s + auth + u'_' + env}});
        }
    }
    return out;
}

} // namespace

QByteArray serviceTableIni(const QString &baseUrl, ServiceFamily family)
{
    QString text;
    // NFe writes only the NF-e table, CTe only the CT-e table, and any other family value writes
    // both in that order.
    if (family != ServiceFamily::CTe)
        text += nfeTable(baseUrl);
    if (family != ServiceFamily::NFe)
        text += cteTable(baseUrl);
    return text.toUtf8();
}

Result<> writeServiceTable(const QString &path, const QString &baseUrl, ServiceFamily family)
{
    // The result of the atomic write is passed through unchanged.
    return common::writeFileAtomic(path, serviceTableIni(baseUrl, family));
}

} // namespace fakesefaz
