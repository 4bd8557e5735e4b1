/*
 * Implements Config.ini access through one constant table that gives each Key its section, name,
 * default and flags, indexed by the enum's value. Reading goes through text, which uses the file's
 * value when isSet and otherwise defaultText; that default may be a path below the base folder or,
 * for one key, derived from another key. flag, number and displayText build on text, and setFlag
 * and setNumber build on setText, which writes through to the file and emits changed.
 * connectionParams and StartupFlags::take turn these values into the database connection and the
 * start-time switches.
 */
#include "config/settings.h"

#include "common/supportlogs.h"
#include "db/database.h"

#include <QDir>

#include <array>

using namespace Qt::StringLiterals;

namespace config {

namespace {

// The engine takes the lock wait as a 16-bit number of seconds.
constexpr int MAX_LOCK_WAIT_SECONDS = 32767;

// clang-format off
constexpr std::array<KeyInfo, std::size_t(Key::Count)> KEYS = {{
    {Key::Caminho,                      u"Base",        u"Caminho",                      u"",          NoFlags},
    {Key::CaminhoMonitorado,            u"Base",        u"CaminhoMonitorado",            u"",          NoFlags},
    {Key::CaminhoMonitorado2,           u"Base",        u"CaminhoMonitorado2",           u"",          NoFlags},
    {Key::CaminhoMonitoradoDocs,        u"Base",        u"CaminhoMonitoradoDocs",        u"",          NoFlags},
    {Key::CaminhoDocs,                  u"Base",        u"CaminhoDocs",                  u"",          NoFlags},
    {Key::CaminhoWinRAR,                u"Base",        u"CaminhoWinRAR",                u"",          NoFlags},
    {Key::Usuario,                      u"Base",        u"Usuario",                      u"SYSDBA",    BlankIsDefault},
    {Key::Senha,                        u"Base",        u"Senha",                        u"tarnwicky", Secret},
    {Key::CharSet,                      u"Base",        u"CharSet",                      u"WIN1252",   BlankIsDefault},
    {Key::BancoAjuda,                   u"Base",        u"BancoAjuda",                   u"C:\\Norvane\\Norvane\\HELP.FDB", NoFlags},
    {Key::EsperaTravaSegundos,          u"Base",        u"EsperaTravaSegundos",          u"5",         BlankIsDefault},
    {Key::Pasta,                        u"Pasta",       u"Pasta",                        u"XMLs",      BaseRelative | BlankIsDefault},
    {Key::RotinaAutomatica,             u"Pasta",       u"RotinaAutomatica",             u"",          NoFlags},
    {Key::UsarServico,                  u"Pasta",       u"UsarServico",                  u"N",         NoFlags},
    // The default follows "RotinaAutomatica" (see defaultText).
    {Key::RotinaConsultaDestAutomatica, u"Pasta",       u"RotinaConsultaDestAutomatica", u"N",         NoFlags},
    {Key::NAOCADNOTATRANSP,             u"Pasta",       u"NAOCADNOTATRANSP",             u"",          NoFlags},
    {Key::UsarPastaNomeEmpresa,         u"Pasta",       u"UsarPastaNomeEmpresa",         u"N",         NoFlags},
    {Key::CriaDirFTP,                   u"Pasta",       u"CriaDirFTP",                   u"N",         NoFlags},
    {Key::DeletarArqOrig,               u"Pasta",       u"DeletarArqOrig",               u"N",         NoFlags},
    {Key::ServidorCAPTCHA,              u"Pasta",       u"ServidorCAPTCHA",              u"2",         NoFlags},
    {Key::NaoCriarSubPasta,             u"Pasta",       u"NaoCriarSubPasta",             u"N",         NoFlags},
    {Key::UsarDtSaida,                  u"Pasta",       u"UsarDtSaida",                  u"N",         NoFlags},
    {Key::ProxyHost,                    u"Proxy",       u"Host",                         u"",          NoFlags},
    {Key::ProxyPort,                    u"Proxy",       u"Port",                         u"",          NoFlags},
    {Key::ProxyUser,                    u"Proxy",       u"User",                         u"",          NoFlags},
    {Key::ProxyPass,                    u"Proxy",       u"Pass",                         u"",          Secret},
    {Key::ProxyAtivado,                 u"Proxy",       u"Ativado",                      u"0",         IniBoolean},
    {Key::DataSnapHost,                 u"DataSnap",    u"Host",                         u"",          NoFlags},
    {Key::DataSnapPortaHTTP,            u"DataSnap",    u"portaHTTP",                    u"8080",      NoFlags},
    {Key::DataSnapPorta,                u"DataSnap",    u"porta",                        u"8081",      NoFlags},
    {Key::FtpServidor,                  u"FTP",         u"SERVIDOR",                     u"",          NoFlags},
    {Key::FtpUsuario,                   u"FTP",         u"FTP_USER",                     u"",          NoFlags},
    {Key::FtpSenha,                     u"FTP",         u"FTP_SENHA",                    u"",          Secret},
    {Key::FtpPorta,                     u"FTP",         u"portaFTP",                     u"",          NoFlags},
    {Key::FtpAtivo,                     u"FTP",         u"ATIVO",                        u"S",         NoFlags},
    {Key::FtpCaminhoExterno,            u"FTP",         u"FTP_CAMINHOEXTERNO",           u"",          NoFlags},
    {Key::ExcelLinhaInicial,            u"EXCEL",       u"LinhaInicial",                 u"",          NoFlags},
    {Key::ExcelColCNPJEmit,             u"EXCEL",       u"ColCNPJEmit",                  u"",          NoFlags},
    {Key::ExcelColNumero,               u"EXCEL",       u"ColNumero",                    u"",          NoFlags},
    {Key::ExcelColSerie,                u"EXCEL",       u"ColSerie",                     u"",          NoFlags},
    {Key::ExcelColValorTotal,           u"EXCEL",       u"ColValorTotal",                u"",          NoFlags},
    {Key::ExcelColDataemissao,          u"EXCEL",       u"ColDataemissao",               u"",          NoFlags},
    {Key::ExcelColChaveAcesso,          u"EXCEL",       u"ColChaveAcesso",               u"",          NoFlags},
    {Key::ArquivoServicosNFe,           u"WebServices", u"ArquivoServicosNFe",           u"",          NoFlags},
    {Key::ArquivoServicosCTe,           u"WebServices", u"ArquivoServicosCTe",           u"",          NoFlags},
    {Key::ArquivoCA,                    u"WebServices", u"ArquivoCA",                    u"",          NoFlags},
    {Key::PastaCA,                      u"WebServices", u"PastaCA",                      u"Certificados/AC", BaseRelative | BlankIsDefault},
    {Key::IntervaloConsultaDFe,                    u"WebServices", u"IntervaloConsultaSegundos",     u"3600",      BlankIsDefault},
    {Key::ConsultasPorExecucao,         u"WebServices", u"ConsultasPorExecucao",         u"2000",      BlankIsDefault},
    {Key::ReconsultasNSUPorExecucao,    u"WebServices", u"ReconsultasNSUPorExecucao",    u"10",        BlankIsDefault},
    {Key::TempoLimiteRotina,            u"Pasta",       u"TempoLimiteRotinaSegundos",    u"10800",     BlankIsDefault},
    {Key::PastaCertificados,            u"Certificados", u"Pasta",                       u"Certificados", BaseRelative | BlankIsDefault},
    {Key::ProgramaQuorvel,              u"Programas",   u"Quorvel",                      u"Quorvel.exe", BaseRelative | BlankIsDefault},
    {Key::ProgramaVostrel,              u"Programas",   u"Vostrel",                      u"Vostrel.exe", BaseRelative | BlankIsDefault},
    {Key::BibliotecaCaptcha,            u"Programas",   u"Brivex",                       u"Brivex.dll",  BaseRelative | BlankIsDefault},
    {Key::NumeroFiguraMensagem,         u"frmMensagem", u"NumeroFigura",                 u"0",         NoFlags},
}};
// clang-format on

constexpr bool tableInOrder()
{
    // Checked at compile time: KEYS[i].key must equal i, because info() finds a key by position,
    // not by search. A missing, extra or reordered row would hand back another key's section and
    // name.
    for (std::size_t i = 0; i < KEYS.size(); ++i) {
        if (std::size_t(KEYS[i].key) != i)
            return false;
    }
    return true;
}
static_assert(tableInOrder(), "the key table must list every key in the order of the enum");

// The table holds raw UTF-16 literals; each lookup converts them into a QString here.
QString str(const char16_t *text)
{
    return QString::fromUtf16(text);
}

} // namespace

Settings::Settings(const QString &iniPath, QString baseDir, QObject *parent)
    : QObject(parent)
    , m_ini(iniPath)
    , m_baseDir(std::move(baseDir))
{
    // Collects the section and name of every key flagged Secret and hands the list to the INI file
    // in the constructor, so it is in place before load() or any write.
    QList<std::pair<QString, QString>> secrets;
    for (const KeyInfo &k : KEYS) {
        if (k.flags & Secret)
            secrets.append({str(k.section), str(k.name)});
    }
    m_ini.setSecretKeys(std::move(secrets));
}

Result<> Settings::load()
{
    return m_ini.load();
}

const KeyInfo &Settings::info(Key key)
{
    // Indexes the table by the enum's value; std::array::at throws std::out_of_range for a value
    // past the table, such as Key::Count.
    return KEYS.at(std::size_t(key));
}

QString Settings::defaultText(Key key) const
{
    const KeyInfo &k = info(key);
    // This key has no fixed default: it defaults to "S" exactly when RotinaAutomatica reads as on,
    // so it follows the automatic routine unless the file names it.
    if (key == Key::RotinaConsultaDestAutomatica)
        return flag(Key::RotinaAutomatica) ? u"S"_s : u"N"_s;
    // BaseRelative defaults are joined to the base folder: with base /srv/q, "XMLs" gives
    // /srv/q/XMLs.
    if (k.flags & BaseRelative)
        return QDir(m_baseDir).filePath(str(k.defaultValue));
    return str(k.defaultValue);
}

bool Settings::isSet(Key key) const
{
    const KeyInfo &k = info(key);
    if (!m_ini.contains(str(k.section), str(k.name)))
        return false;
    // A key present in the file counts as set, except a BlankIsDefault key whose stored value is
    // empty, which falls back to its default.
    return !(k.flags & BlankIsDefault) || !m_ini.value(str(k.section), str(k.name)).isEmpty();
}

QString Settings::text(Key key) const
{
    const KeyInfo &k = info(key);
    // The file's value is used only when isSet; otherwise the default. So a blank Usuario reads as
    // the default user, while a blank RotinaAutomatica stays blank and reads as off.
    return isSet(key) ? m_ini.value(str(k.section), str(k.name)) : defaultText(key);
}

bool Settings::flag(Key key) const
{
    const QString value = text(key);
    // IniBoolean keys read any non-zero integer as on ("2" is on, while "yes" converts to 0 and is
    // off). Other keys are on only for exactly "S", so "s" or "Sim" read as off.
    if (info(key).flags & IniBoolean)
        return value.toInt() != 0;
    return value == u"S"_s;
}

int Settings::number(Key key) const
{
    return text(key).toInt(); // 0 when not a number, as the ERP reads it
}

QString Settings::displayText(Key key) const
{
    const QString value = text(key);
    // Any non-empty secret becomes eight asterisks, which hides its length as well. Because text()
    // supplies defaults, an unset Senha still shows masked, since its default is not empty.
    if ((info(key).flags & Secret) && !value.isEmpty())
        return QString(8, u'*');
    return value;
}

Result<> Settings::setText(Key key, const QString &value)
{
    const KeyInfo &k = info(key);
    // The value is written to the file at once. On failure the error is returned and changed is
    // not emitted, so listeners only hear of values that were stored.
    if (auto written = m_ini.setValue(str(k.section), str(k.name), value); !written)
        return written;
    Q_EMIT changed(key);
    return {};
}

Result<> Settings::setFlag(Key key, bool on)
{
    // Writes in the key's own form, "1"/"0" for IniBoolean keys and "S"/"N" otherwise, so flag()
    // reads back what was set.
    if (info(key).flags & IniBoolean)
        return setText(key, on ? u"1"_s : u"0"_s);
    return setText(key, on ? u"S"_s : u"N"_s);
}

Result<> Settings::setNumber(Key key, int value)
{
    return setText(key, QString::number(value));
}

QString Settings::pastaXml() const
{
    // Trimmed, so spaces around the value in the file do not end up in folder paths.
    return text(Key::Pasta).trimmed();
}

QString Settings::defaultDatabasePath() const
{
    return QDir(m_baseDir).filePath(u"Quillon.fdb"_s);
}

db::ConnectionParams Settings::connectionParams() const
{
    db::ConnectionParams params;
    // An empty Caminho means the embedded database file below the base folder. A relative file
    // path is resolved against the base folder, not the working directory, and a server location
    // is kept as given.
    QString location = text(Key::Caminho).trimmed();
    if (location.isEmpty())
        location = defaultDatabasePath();
    else if (!db::Database::isServerLocation(location) && QDir::isRelativePath(location))
        location = QDir(m_baseDir).filePath(location); // a relative file is below the base
    params.location = location;
    params.user = text(Key::Usuario);
    params.password = text(Key::Senha);
    params.charset = text(Key::CharSet);
    // Lock files go to a subfolder of the temporary folder that common::tempNrvDir gives for this
    // base folder.
    params.lockFolder = common::tempNrvDir(m_baseDir) + u"/Firebird"_s;
    // A value that is not a number of seconds keeps the default wait, never none (every wait would
    // fail at once) nor an endless one.
    bool ok = false;
    const int wait = text(Key::EsperaTravaSegundos).trimmed().toInt(&ok);
    // For example "10" gives a 10-second wait, while "0", "40000" or "abc" leave the connection's
    // own default in place.
    if (ok && wait >= 1 && wait <= MAX_LOCK_WAIT_SECONDS)
        params.lockTimeoutSeconds = wait;
    return params;
}

StartupFlags StartupFlags::take(const Settings &settings)
{
    StartupFlags f;
    f.caminhoMonitorado = settings.text(Key::CaminhoMonitorado);
    f.caminhoMonitorado2 = settings.text(Key::CaminhoMonitorado2);
    f.rotinaAutomatica = settings.flag(Key::RotinaAutomatica);
    f.usarServico = settings.flag(Key::UsarServico);
    // Only on together with RotinaAutomatica, whatever the file says for this key, which matches
    // its default rule in defaultText.
    f.rotinaConsultaDestAutomatica = f.rotinaAutomatica
                                     && settings.flag(Key::RotinaConsultaDestAutomatica);
    f.naoCadNotaTransp = settings.flag(Key::NAOCADNOTATRANSP);
    f.usarPastaNomeEmpresa = settings.flag(Key::UsarPastaNomeEmpresa);
    return f;
}

} // namespace config
