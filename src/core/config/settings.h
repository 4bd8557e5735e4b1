#pragma once

#include "common/inifile.h"
#include "common/result.h"

#include <QObject>
#include <QString>

namespace db {
struct ConnectionParams;
}

namespace config {

// Every key of Config.ini the program reads or writes. Their sections, names and defaults are
// declared once, in the table in settings.cpp.
enum class Key {
    // [Base]
    Caminho,
    CaminhoMonitorado,
    CaminhoMonitorado2,
    CaminhoMonitoradoDocs,
    CaminhoDocs,
    CaminhoWinRAR,
    Usuario,
    Senha,
    CharSet,
    BancoAjuda,
    EsperaTravaSegundos, // how long a statement waits for rows another program holds
    // [Pasta]
    Pasta,
    RotinaAutomatica,
    UsarServico,
    RotinaConsultaDestAutomatica,
    NAOCADNOTATRANSP,
    UsarPastaNomeEmpresa,
    CriaDirFTP,
    DeletarArqOrig,
    ServidorCAPTCHA,
    NaoCriarSubPasta,
    UsarDtSaida,
    // [Proxy]
    ProxyHost,
    ProxyPort,
    ProxyUser,
    ProxyPass,
    ProxyAtivado,
    // [DataSnap]
    DataSnapHost,
    DataSnapPortaHTTP,
    DataSnapPorta,
    // [FTP]
    FtpServidor,
    FtpUsuario,
    FtpSenha,
    FtpPorta,
    FtpAtivo,
    FtpCaminhoExterno,
    // [EXCEL]
    ExcelLinhaInicial,
    ExcelColCNPJEmit,
    ExcelColNumero,
    ExcelColSerie,
    ExcelColValorTotal,
    ExcelColDataemissao,
    ExcelColChaveAcesso,
    // [WebServices]
    ArquivoServicosNFe,
    ArquivoServicosCTe,
    ArquivoCA,
    PastaCA,
    IntervaloConsultaDFe,
    ConsultasPorExecucao,      // distribution requests one run may make before it stops
    ReconsultasNSUPorExecucao, // open NSUs asked again by themselves per run
    TempoLimiteRotina,         // seconds one scheduled run may take before it is stopped
    // [Certificados]
    PastaCertificados,
    // [Programas]
    ProgramaQuorvel,
    ProgramaVostrel,
    BibliotecaCaptcha,
    // [frmMensagem]: the message dialog's rotating picture
    NumeroFiguraMensagem,

    Count
};

enum KeyFlag : unsigned {
    NoFlags = 0,
    Secret = 1,         // never logged, shown masked
    BaseRelative = 2,   // the default is a path below the base folder
    BlankIsDefault = 4, // a value that is blank after trimming counts as missing
    IniBoolean = 8,     // written "1"/"0" (any non-zero number reads as on) instead of "S"/"N"
};

struct KeyInfo
{
    Key key;
    const char16_t *section;
    const char16_t *name;
    const char16_t *defaultValue;
    unsigned flags;
};

// Config.ini, read once and written through key by key the moment a value changes. Values that
// are not "S" count as "N".
class Settings final : public QObject
{
    Q_OBJECT

public:
    Settings(const QString &iniPath, QString baseDir, QObject *parent = nullptr);

    // See IniFile::load: a missing file is fine, an unreadable or damaged one is an error and
    // leaves the object refusing to write.
    [[nodiscard]] Result<> load();
    bool fileExists() const { return m_ini.exists(); }
    QString iniPath() const { return m_ini.path(); }
    QString baseDir() const { return m_baseDir; }

    static const KeyInfo &info(Key key);

    QString defaultText(Key key) const;
    bool isSet(Key key) const; // present in the file (and not blank where blank means default)
    QString text(Key key) const;
    bool flag(Key key) const;
    int number(Key key) const; // 0 when not a number
    // For screens and logs: secrets come out masked.
    QString displayText(Key key) const;

    [[nodiscard]] Result<> setText(Key key, const QString &value);
    [[nodiscard]] Result<> setFlag(Key key, bool on);
    [[nodiscard]] Result<> setNumber(Key key, int value);

    // Shorthands for values with rules of their own.
    QString pastaXml() const; // "Pasta"/"Pasta", base + "XMLs" when blank
    db::ConnectionParams connectionParams() const;
    QString defaultDatabasePath() const;

Q_SIGNALS:
    void changed(config::Key key);

private:
    common::IniFile m_ini;
    QString m_baseDir;
};

// The values the data module takes once at start: clicks change the file and the check boxes at
// once, but these only at the next start.
struct StartupFlags
{
    bool rotinaAutomatica = false;
    bool usarServico = false;
    bool rotinaConsultaDestAutomatica = false; // only ever on with the automatic routine
    bool naoCadNotaTransp = false;
    // Company-name folders are created (CriarPasta) only as the file said at start.
    bool usarPastaNomeEmpresa = false;
    QString caminhoMonitorado;
    QString caminhoMonitorado2;

    static StartupFlags take(const Settings &settings);
};

} // namespace config
