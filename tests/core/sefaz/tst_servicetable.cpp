#include "common/atomicfile.h"
#include "common/ufcodes.h"
#include "sefaz/servicetable.h"
#include "support/testutil.h"

#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace Qt::StringLiterals;
using sefaz::Environment;
using sefaz::Family;
using sefaz::ServiceTable;

namespace {

const QStringList STATES = {u"AC"_s, u"AL"_s, u"AP"_s, u"AM"_s, u"BA"_s, u"CE"_s, u"DF"_s,
                            u"ES"_s, u"GO"_s, u"MA"_s, u"MT"_s, u"MS"_s, u"MG"_s, u"PA"_s,
                            u"PB"_s, u"PR"_s, u"PE"_s, u"PI"_s, u"RJ"_s, u"RN"_s, u"RS"_s,
                            u"RO"_s, u"RR"_s, u"SC"_s, u"SP"_s, u"SE"_s, u"TO"_s};

} // namespace

class tst_ServiceTable final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void nationalEntries_data()
    {
        QTest::addColumn<Family>("family");
        QTest::addColumn<Environment>("environment");
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("path");
        const std::pair<Environment, const char *> environments[]
            = {{Environment::Production, "production"}, {Environment::Homologation, "homologation"}};
        for (const auto &[environment, name] : environments) {
            QTest::addRow("NF-e distribution, %s", name)
                << Family::NFe << environment << u"NFeDistribuicaoDFe"_s << u"1.01"_s
                << u"/NFeDistribuicaoDFe/NFeDistribuicaoDFe.asmx"_s;
            QTest::addRow("CT-e distribution, %s", name)
                << Family::CTe << environment << u"CTeDistribuicaoDFe"_s << u"1.00"_s
                << u"/CTeDistribuicaoDFe/CTeDistribuicaoDFe.asmx"_s;
            QTest::addRow("event reception, %s", name)
                << Family::NFe << environment << u"RecepcaoEvento"_s << u"1.00"_s
                << u"/NFeRecepcaoEvento4/NFeRecepcaoEvento4.asmx"_s;
            QTest::addRow("destinadas query, %s", name)
                << Family::NFe << environment << u"NfeConsultaDest"_s << u"1.01"_s
                << u"/NFeConsultaDest/NFeConsultaDest.asmx"_s;
        }
    }
    void nationalEntries()
    {
        QFETCH(Family, family);
        QFETCH(Environment, environment);
        QFETCH(QString, service);
        QFETCH(QString, version);
        QFETCH(QString, path);
        const auto table = ServiceTable::load();
        QVERIFY_RESULT(table);
        const auto url = table->url(family, u"AN"_s, environment, service, version);
        QVERIFY_RESULT(url);
        const QUrl parsed(*url);
        QCOMPARE(parsed.scheme(), u"https"_s);
        QCOMPARE(parsed.path(), path);
    }

    // Every state answers the situation queries of both layout generations, through its own
    // section or through the one its "Usar" names.
    void everyStateHasSituationEntries()
    {
        const auto table = ServiceTable::load();
        QVERIFY_RESULT(table);
        for (const Environment environment : {Environment::Production, Environment::Homologation}) {
            for (const QString &uf : STATES) {
                for (const QString &version : {u"3.10"_s, u"4.00"_s}) {
                    const auto url = table->url(Family::NFe,
                                                uf,
                                                environment,
                                                u"NfeConsultaProtocolo"_s,
                                                version);
                    QVERIFY_RESULT(url);
                }
                // NFC-e keys go to the NFC-e services (4.00 only).
                QVERIFY_RESULT(
                    table->url(Family::NFCe, uf, environment, u"NfeConsultaProtocolo"_s, u"4.00"_s));
                for (const QString &version : {u"3.00"_s, u"4.00"_s}) {
                    const auto url = table->url(Family::CTe,
                                                uf,
                                                environment,
                                                u"CTeConsultaProtocolo"_s,
                                                version);
                    QVERIFY_RESULT(url);
                }
            }
        }
    }

    void usarRedirects_data()
    {
        QTest::addColumn<Family>("family");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("sameAs");
        QTest::newRow("NF-e SC uses SVRS")
            << Family::NFe << u"sc"_s << u"NfeConsultaProtocolo"_s << u"SVRS"_s;
        QTest::newRow("NF-e PA uses SVAN")
            << Family::NFe << u"PA"_s << u"NfeConsultaProtocolo"_s << u"SVAN"_s;
        QTest::newRow("CT-e PE uses SP")
            << Family::CTe << u"PE"_s << u"CTeConsultaProtocolo"_s << u"SP"_s;
        QTest::newRow("CT-e BA uses SVRS")
            << Family::CTe << u"BA"_s << u"CTeConsultaProtocolo"_s << u"SVRS"_s;
    }
    void usarRedirects()
    {
        QFETCH(Family, family);
        QFETCH(QString, state);
        QFETCH(QString, service);
        QFETCH(QString, sameAs);
        const auto table = ServiceTable::load();
        QVERIFY_RESULT(table);
        const auto redirected
            = table->url(family, state, Environment::Production, service, u"4.00"_s);
        const auto target = table->url(family, sameAs, Environment::Production, service, u"4.00"_s);
        QVERIFY_RESULT(redirected);
        QVERIFY_RESULT(target);
        QCOMPARE(*redirected, *target);
    }

    void lookupErrorsNameSectionAndKey_data()
    {
        QTest::addColumn<QString>("authoriser");
        QTest::addColumn<QString>("service");
        QTest::addColumn<QStringList>("mentions");
        QTest::newRow("missing section")
            << u"XX"_s << u"NfeConsultaProtocolo"_s << QStringList{u"[NFe_XX_P]"_s};
        QTest::newRow("missing key") << u"SP"_s << u"NfeDownloadNF"_s
                                     << QStringList{u"NfeDownloadNF_4.00"_s, u"[NFe_SP_P]"_s};
        QTest::newRow("missing key behind Usar")
            << u"AC"_s << u"NfeDownloadNF"_s
            << QStringList{u"NfeDownloadNF_4.00"_s, u"[NFe_SVRS_P]"_s, u"[NFe_AC_P]"_s};
        QTest::newRow("Usar is followed only once")
            << u"ZZ"_s << u"NfeConsultaProtocolo"_s
            << QStringList{u"NfeConsultaProtocolo_4.00"_s, u"[NFe_YY_P]"_s};
    }
    void lookupErrorsNameSectionAndKey()
    {
        QFETCH(QString, authoriser);
        QFETCH(QString, service);
        QFETCH(QStringList, mentions);
        auto table = ServiceTable::load();
        QVERIFY_RESULT(table);
        QVERIFY_RESULT(table->overlay(Family::NFe,
                                      u"[NFe_ZZ_P]\nUsar=NFe_YY_P\n[NFe_YY_P]\nUsar=NFe_SP_P\n"_s));
        const auto url
            = table->url(Family::NFe, authoriser, Environment::Production, service, u"4.00"_s);
        QVERIFY(!url);
        for (const QString &mention : mentions)
            QVERIFY2(url.error().contains(mention), qPrintable(url.error()));
    }

    void overrideFileReplacesAndExtends()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString nfePath = dir.filePath(u"nfe.ini"_s);
        const QString ctePath = dir.filePath(u"cte.ini"_s);
        // Keys and sections compare without case; "Usar=" empty lets a state get its own entry.
        QVERIFY_RESULT(common::writeFileAtomic(
            nfePath,
            "; local test endpoints\r\n"
            "[nfe_an_p]\r\n"
            "nfedistribuicaodfe_1.01 = https://127.0.0.1:9443/NFeDistribuicaoDFe/x.asmx\r\n"
            "[NFe_AC_P]\r\nUsar=\r\n"
            "NfeConsultaProtocolo_4.00=https://ac.example/consulta4\r\n"
            "[NFe_XY_H]\r\nNovoServico_1.00=https://novo.example/ws\r\n"));
        QVERIFY_RESULT(common::writeFileAtomic(
            ctePath, "[CTe_AN_P]\nCTeDistribuicaoDFe_1.00=https://127.0.0.1:9443/cte\n"));

        const auto table = ServiceTable::load(nfePath, ctePath);
        QVERIFY_RESULT(table);
        auto url = table->url(Family::NFe,
                              u"AN"_s,
                              Environment::Production,
                              u"NFeDistribuicaoDFe"_s,
                              u"1.01"_s);
        QVERIFY_RESULT(url);
        QCOMPARE(*url, u"https://127.0.0.1:9443/NFeDistribuicaoDFe/x.asmx"_s);
        // Keys the override does not name stay as shipped.
        url = table->url(Family::NFe,
                         u"AN"_s,
                         Environment::Production,
                         u"RecepcaoEvento"_s,
                         u"1.00"_s);
        QVERIFY_RESULT(url);
        QVERIFY(url->endsWith(u"/NFeRecepcaoEvento4/NFeRecepcaoEvento4.asmx"_s));
        url = table->url(Family::NFe,
                         u"AC"_s,
                         Environment::Production,
                         u"NfeConsultaProtocolo"_s,
                         u"4.00"_s);
        QVERIFY_RESULT(url);
        QCOMPARE(*url, u"https://ac.example/consulta4"_s);
        url = table->url(Family::NFe,
                         u"XY"_s,
                         Environment::Homologation,
                         u"NovoServico"_s,
                         u"1.00"_s);
        QVERIFY_RESULT(url);
        url = table->url(Family::CTe,
                         u"AN"_s,
                         Environment::Production,
                         u"CTeDistribuicaoDFe"_s,
                         u"1.00"_s);
        QVERIFY_RESULT(url);
        QCOMPARE(*url, u"https://127.0.0.1:9443/cte"_s);
    }

    void badOverrideFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("create");
        QTest::newRow("missing file") << QByteArray() << false;
        QTest::newRow("key outside a section") << QByteArray("Chave=valor\n") << true;
        QTest::newRow("line without =") << QByteArray("[NFe_AN_P]\nlixo\n") << true;
        QTest::newRow("broken section") << QByteArray("[NFe_AN_P\n") << true;
    }
    void badOverrideFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, create);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"override.ini"_s);
        if (create)
            QVERIFY_RESULT(common::writeFileAtomic(path, content));
        const auto table = ServiceTable::load(path);
        QVERIFY(!table);
        QVERIFY2(table.error().contains(path), qPrintable(table.error()));
    }

    // The override written for a local server sends every entry there, path kept.
    void redirectedOverride()
    {
        QTemporaryDir dir;
        const QString nfePath = dir.filePath(u"nfe.ini"_s);
        const QString ctePath = dir.filePath(u"cte.ini"_s);
        QVERIFY_RESULT(
            sefaz::writeRedirectedOverrides(nfePath, ctePath, u"https://127.0.0.1:8443"_s));
        const auto shipped = ServiceTable::load();
        const auto local = ServiceTable::load(nfePath, ctePath);
        QVERIFY_RESULT(shipped);
        QVERIFY_RESULT(local);

        int compared = 0;
        for (const Family family : {Family::NFe, Family::CTe}) {
            for (const auto &section : shipped->sections(family)) {
                const QStringList parts = section.name.split(u'_');
                for (const auto &entry : section.entries) {
                    if (entry.key == u"Usar"_s)
                        continue;
                    Result<QString> original = fail(QString());
                    Result<QString> moved = fail(QString());
                    if (parts.size() == 3) {
                        const Family sectionFamily = parts.at(0) == u"NFCe"_s ? Family::NFCe
                                                                              : family;
                        const Environment environment = parts.at(2) == u"H"_s
                                                            ? Environment::Homologation
                                                            : Environment::Production;
                        const QString service = entry.key.section(u'_', 0, 0);
                        const QString version = entry.key.section(u'_', 1);
                        original = shipped->url(sectionFamily,
                                                parts.at(1),
                                                environment,
                                                service,
                                                version);
                        moved
                            = local->url(sectionFamily, parts.at(1), environment, service, version);
                    } else {
                        original = shipped->value(family, section.name, entry.key);
                        moved = local->value(family, section.name, entry.key);
                    }
                    QVERIFY_RESULT(original);
                    QVERIFY_RESULT(moved);
                    const QUrl from(*original);
                    const QUrl to(*moved);
                    QCOMPARE(to.host(), u"127.0.0.1"_s);
                    QCOMPARE(to.port(), 8443);
                    QCOMPARE(to.path(), from.path());
                    ++compared;
                }
            }
        }
        QVERIFY(compared >= 90);
    }
};

QTEST_GUILESS_MAIN(tst_ServiceTable)
#include "tst_servicetable.moc"
