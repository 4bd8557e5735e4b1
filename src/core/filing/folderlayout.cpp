/*
 * Builds the stored form of filed documents' folders and files: root-relative, backslash-separated
 * and beginning with a backslash. It also converts stored paths to and from native paths under the
 * XML root. Each key, CNPJ, year-month and company folder is checked before it reaches a path.
 * storedToNative and nativeToStored refuse "." and ".." parts, so no result leaves the root.
 * CaminhoPastaXML composes the folder and CaminhoArquivoXML appends the file name.
 * LocalizarArquivoXML runs layout variants through both plus storedToNative until one exists;
 * options come in on every call.
 */
#include "filing/folderlayout.h"

#include "common/fiscalids.h"
#include "common/textutil.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace filing {

namespace {

constexpr qsizetype INUTILIZACAO_ID_LENGTH = 41;

// An inutilização id gets "\NFe\INUTILIZACAO" only for model 55, and any other model gets no model
// folder. An access key of unknown model also gets none, so the direction folder then comes first.
QString modelFolder(const QString &key)
{
    // An inutilização id carries its model at 19-20; its 21-22 are the series and must not be
    // read as a model (series 570 would otherwise file under CTe).
    if (key.size() == INUTILIZACAO_ID_LENGTH)
        return key.mid(18, 2) == u"55"_s ? u"\\NFe\\INUTILIZACAO"_s : QString();
    const auto accessKey = common::AccessKey::fromDigits(key);
    switch (accessKey ? accessKey->model() : common::DocModel::Unknown) {
    case common::DocModel::NFe:
        return u"\\NFe"_s;
    case common::DocModel::CTe:
        return u"\\CTe"_s;
    case common::DocModel::NFCe:
        return u"\\NFCe"_s;
    case common::DocModel::CFe:
        return u"\\CFe"_s;
    case common::DocModel::Unknown:
        break;
    }
    return {};
}

// Delphi's Trim: blanks and control characters (anything up to the space) at both ends.
QString trimControls(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Trims anything at or below U+0020 from both ends only: "\t ACME \r" becomes "ACME", and
    // inner spaces stay.
    while (begin < end && text.at(begin).unicode() <= 0x20)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 0x20)
        --end;
    return text.mid(begin, end - begin);
}

QString cleanCompanyName(const QString &name)
{
    QString cleaned = name;
    cleaned.remove(u'/');
    cleaned = trimControls(cleaned);
    cleaned.remove(u'\\');
    return cleaned;
}

bool isUnsafeComponent(const QString &part)
{
    return part == u"."_s || part == u".."_s;
}

} // namespace

Result<> checkKey(const QString &key)
{
    // The 44-digit form goes through AccessKey::isWellFormed; the 41-digit inutilização id is only
    // required to be digits.
    if (common::AccessKey::isWellFormed(key) || common::isDigits(key, INUTILIZACAO_ID_LENGTH))
        return {};
    return fail(u"Chave de acesso inválida: \"%1\" (esperados 44 dígitos, ou 41 de uma "
                u"inutilização)."_s.arg(key));
}

Result<> checkCnpj(const QString &cnpj)
{
    if (common::isDigits(cnpj, 14))
        return {};
    return fail(u"CNPJ inválido: \"%1\" (esperados 14 dígitos)."_s.arg(cnpj));
}

Result<> checkCompanyFolder(const QString &name)
{
    // Also rejects "." and "..", so the name is always a single component inside the root.
    if (name.isEmpty())
        return fail(u"Nome da empresa em branco."_s);
    if (isUnsafeComponent(name) || name.contains(u'/') || name.contains(u'\\'))
        return fail(u"Nome da empresa inválido para nome de pasta: \"%1\"."_s.arg(name));
    return {};
}

Result<QString> CaminhoPastaXML(const DocumentFolder &doc, const LayoutOptions &options)
{
    // The key is checked even when sub-folders are off; the CNPJ and year-month are only checked
    // when they are used.
    if (auto ok = checkKey(doc.key); !ok)
        return fail(ok.error());
    if (options.naoCriarSubPasta)
        return QString();
    if (auto ok = checkCnpj(doc.cnpj); !ok)
        return fail(ok.error());
    if (!doc.yearMonth.isEmpty() && !common::isDigits(doc.yearMonth, 6))
        return fail(
            u"Ano e mês inválidos para a pasta: \"%1\" (esperado aaaaMM)."_s.arg(doc.yearMonth));
    // Empty for an inutilização id, the one other kind of key checkKey lets through.
    const auto accessKey = common::AccessKey::fromDigits(doc.key);

    QString sub;
    if (doc.modelFolders) {
        sub = modelFolder(doc.key);
        // An inutilização id names its issuer right after cUF and the year: cUF(2) AA(2) CNPJ(14).
        const QString keyIssuer = accessKey ? accessKey->issuer() : doc.key.mid(4, 14);
        // The branch is the issuer when the key's issuer or the given issuerCnpj equals cnpj. The
        // issuer with tpNF "0" files under ENTRADA, the issuer with any other tpNF (empty
        // included) under SAIDA, and anyone else under ENTRADA.
        const bool issuer = keyIssuer == doc.cnpj || doc.issuerCnpj == doc.cnpj;
        if (issuer && doc.tpNF == u"0"_s)
            sub += u"\\ENTRADA"_s;
        else if (issuer)
            sub += u"\\SAIDA"_s;
        else
            sub += u"\\ENTRADA"_s;
        if (!doc.authorised)
            sub += u"\\NAO AUTORIZADO"_s;
    }

    QString prefix = u"\\"_s + doc.cnpj;
    // With the company level on, the company folder comes before the CNPJ:
    // "\ACME\12345678000190\...".
    if (options.companyLevel()) {
        if (auto ok = checkCompanyFolder(doc.companyFolder); !ok)
            return fail(ok.error());
        prefix = u"\\"_s + doc.companyFolder + prefix;
    }

    QString period;
    // An explicit yyyyMM wins. An inutilização id gives only its year: cUF "35", AA "24" yields
    // "\2024".
    if (!doc.yearMonth.isEmpty())
        period = u"\\"_s + doc.yearMonth;
    else if (accessKey)
        period = u"\\20"_s + accessKey->yearMonth();
    else
        period = u"\\20"_s + doc.key.mid(2, 2);

    return prefix + sub + period;
}

Result<QString> CaminhoArquivoXML(const DocumentFolder &doc,
                                  const LayoutOptions &options,
                                  const QString &suffix)
{
    // Only a debug assertion: in a release build a separator in the suffix reaches the path
    // unchecked.
    Q_ASSERT(!suffix.contains(u'/') && !suffix.contains(u'\\'));
    auto folder = CaminhoPastaXML(doc, options);
    if (!folder)
        return folder;
    return *folder + u'\\' + doc.key + suffix;
}

QString CriarPastaDialogText(const QString &root, const QString &companyName)
{
    // The name is cleaned as CriarPasta cleans it but not checked, so an empty or ".." name still
    // yields text.
    return u"Erro ao Criar Pasta.\r\rCaminho a ser criado:\r"_s + root + u'/'
           + cleanCompanyName(companyName);
}

Result<QString> companyFolderName(const QString &companyName)
{
    const QString name = cleanCompanyName(companyName);
    if (auto ok = checkCompanyFolder(name); !ok)
        return fail(ok.error());
    return name;
}

Result<QString> CriarPasta(const QString &root,
                           const QString &companyName,
                           const LayoutOptions &options)
{
    auto cleaned = companyFolderName(companyName);
    if (!cleaned)
        return cleaned;
    const QString &name = *cleaned;
    // Only the shared flag creates the folder; with only the Config.ini flag on, the cleaned name
    // is returned and nothing is created. mkpath also creates any missing parents of the path.
    if (options.usarPastaNomeEmpresa) {
        if (root.isEmpty())
            return fail(u"Pasta dos XMLs não informada."_s);
        const QString path = root + u'/' + name;
        if (!QFileInfo::exists(path) && !QDir().mkpath(path))
            return fail(
                u"Não foi possível criar a pasta \"%1\"."_s.arg(QDir::toNativeSeparators(path)));
    }
    return name;
}

Result<QString> LocalizarArquivoXML(const QString &root,
                                    const QString &key,
                                    const QString &companyName,
                                    const QString &cnpj,
                                    const QString &issuerCnpj,
                                    const QString &tpNF,
                                    const LayoutOptions &options)
{
    auto companyFolder = CriarPasta(root, companyName, options);
    if (!companyFolder)
        return fail(companyFolder.error());

    // With sub-folders off, CaminhoPastaXML returns an empty folder for every attempt, so all six
    // candidates are the same file in the root.
    const bool b = options.naoCriarSubPasta;
    struct Try
    {
        bool modelFolders;
        QString tpNF;
    };
    // Order: the configured layout with the given tpNF, then the other layout with it. Then the
    // other layout with "0" and "1", and last the configured layout with "0" and "1". Every
    // attempt is authorised, so "NAO AUTORIZADO" is never searched.
    const Try tries[] = {
        {!b, tpNF},
        {b, tpNF},
        {b, u"0"_s},
        {b, u"1"_s},
        {!b, u"0"_s},
        {!b, u"1"_s},
    };

    QString candidate;
    for (const Try &attempt : tries) {
        const DocumentFolder doc{.key = key,
                                 .cnpj = cnpj,
                                 .tpNF = attempt.tpNF,
                                 .companyFolder = *companyFolder,
                                 .modelFolders = attempt.modelFolders,
                                 .yearMonth = {},
                                 .issuerCnpj = issuerCnpj,
                                 .authorised = true};
        auto stored = CaminhoArquivoXML(doc, options);
        // A bad key or CNPJ ends the search with that error instead of trying further variants.
        if (!stored)
            return stored;
        auto native = storedToNative(root, *stored);
        if (!native)
            return native;
        candidate = *native;
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    // Returns the last variant, the configured layout with tpNF "1", as the place the file would
    // go.
    return candidate;
}

Result<QString> storedToNative(const QString &root, const QString &stored)
{
    if (root.isEmpty())
        return fail(u"Pasta dos XMLs não informada."_s);
    QStringList parts;
    // Both separators split, and empty pieces are dropped. "\\ACME\\\\a.xml" and "ACME/a.xml" both
    // give "ACME/a.xml".
    for (const QString &part : stored.split(u'\\', Qt::SkipEmptyParts)) {
        for (const QString &piece : part.split(u'/', Qt::SkipEmptyParts)) {
            if (isUnsafeComponent(piece))
                return fail(
                    u"Caminho de arquivo inválido (sai da pasta dos XMLs): \"%1\"."_s.arg(stored));
            parts << piece;
        }
    }
    if (parts.isEmpty())
        return QDir::cleanPath(root);
    return QDir::cleanPath(root) + u'/' + parts.join(u'/');
}

Result<QString> nativeToStored(const QString &root, const QString &native)
{
    if (root.isEmpty())
        return fail(u"Pasta dos XMLs não informada."_s);
    const QString base = QDir::cleanPath(QDir::fromNativeSeparators(root));
    const QString path = QDir::cleanPath(QDir::fromNativeSeparators(native));
    // A backslash left in a native name would become a separator in the stored form.
    if (path.contains(u'\\'))
        return fail(u"Nome de arquivo com barra invertida: \"%1\"."_s.arg(native));
    // Both paths were made '/'-separated and cleaned, so "C:\xml\ACME\a.xml" under "C:\xml" gives
    // "ACME/a.xml" and then "\ACME\a.xml".
    const QString relative = QDir(base).relativeFilePath(path);
    if (relative == u"."_s)
        return QString();
    // ".." parts mean the file is outside the root; a result that stays absolute means no relative
    // path to it exists.
    if (relative == u".."_s || relative.startsWith(u"../"_s) || QDir::isAbsolutePath(relative))
        return fail(
            u"O arquivo \"%1\" não está dentro da pasta dos XMLs \"%2\"."_s.arg(native, root));
    return u"\\"_s + QString(relative).replace(u'/', u'\\');
}

} // namespace filing
