// The "Configurações Gerais" tab: every setting of Config.ini in its control, written through
// the moment the user changes it.

#include "gui/settingspage.h"

#include "common/logger.h"
#include "common/messages.h"
#include "common/process.h"
#include "config/datasnap.h"
#include "gui/commandboard.h"
#include "gui/formbuilders.h"
#include "gui/radiogroup.h"
#include "gui/smallforms.h"
#include "jobs/jobs.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace gui::detail;
using config::Key;

namespace gui {

// Edit boxes bound to their key; a caption when the box sits in a plain form row.
struct SettingsPage::EditBinding
{
    // Serves both as the box's object name and as the key novoEdit files the box under in m_edits,
    // which is how the connection and loading code find it again.
    QString name;
    Key key;
    // Empty for the plainEdits entries, whose boxes the constructor lays out by hand; only addRows
    // reads it.
    QString caption = {};
};

namespace {

// Dialog title for every folder picker except the WinRAR one.
const QString TITULO_XML = u"Escolha onde o programa vai salvar os xmls."_s;
const QString TITULO_WINRAR = u"Escolha o caminho de instalação do WinRar."_s;

using EditBinding = SettingsPage::EditBinding;
// Written on every change, with nothing else to do.
const QList<EditBinding> &plainEdits()
{
    // Built once on first call and returned by reference. EditPasta3 is not listed because its
    // change also emits pastaXmlChanged; the FTP and proxy boxes have their own tables.
    static const QList<EditBinding> list = {
        {u"edtPastaMonitorada"_s, Key::CaminhoMonitorado},
        {u"edtPastaMonitorada2"_s, Key::CaminhoMonitorado2},
        {u"edtMonitorarDocs"_s, Key::CaminhoMonitoradoDocs},
        {u"EdtCaminhoDocs"_s, Key::CaminhoDocs},
        {u"edtBancoDados"_s, Key::Caminho},
        {u"edtUsuarioBanco"_s, Key::Usuario},
        {u"edtSenhaBanco"_s, Key::Senha},
        {u"edtHostDataSnap"_s, Key::DataSnapHost},
        {u"edtPortaHTTP"_s, Key::DataSnapPortaHTTP},
        {u"edtPortaTCP"_s, Key::DataSnapPorta},
        {u"edtWinRar"_s, Key::CaminhoWinRAR},
    };
    return list;
}
const QList<EditBinding> &ftpEdits()
{
    // Besides being written on each keystroke, every change here emits ftpSettingsChanged; the
    // captions are the form-row labels addRows uses.
    static const QList<EditBinding> list = {
        {u"edtServidorFTP"_s, Key::FtpServidor, u"Servidor:"_s},
        {u"edtUSERFTP"_s, Key::FtpUsuario, u"Usuário:"_s},
        {u"edtSENHAFTP"_s, Key::FtpSenha, u"Senha:"_s},
        {u"edtPortaFTP"_s, Key::FtpPorta, u"Porta FTP"_s},
        {u"edtCaminhoExternoFTP"_s, Key::FtpCaminhoExterno, u"Caminho Externo:"_s},
    };
    return list;
}
const QList<EditBinding> &proxyEdits()
{
    // These are not written per keystroke: gravarProxy writes all four together, plus the "Usar
    // Proxy" flag, when editing of any one finishes.
    static const QList<EditBinding> list = {
        {u"edtProxyHost"_s, Key::ProxyHost, u"Host:"_s},
        {u"edtProxyPort"_s, Key::ProxyPort, u"Porta:"_s},
        {u"edtProxyUser"_s, Key::ProxyUser, u"Usuário:"_s},
        {u"edtProxySenha"_s, Key::ProxyPass, u"Senha:"_s},
    };
    return list;
}
// Check boxes that write "S"/"N" on click, with nothing else to do.
struct CheckBinding
{
    QString name;
    QString caption;
    Key key;
};
const QList<CheckBinding> &plainChecks()
{
    // chkNotas and chkUsarServico take their initial state from the startup flags rather than the
    // settings; chkNotas also forwards toggled as naoCadNotaTranspChanged.
    static const QList<CheckBinding> list = {
        {u"chkUsarServico"_s, u"Usar Serviço"_s, Key::UsarServico},
        {u"chkNotas"_s, u"Não Cad. NFe a ser transportada"_s, Key::NAOCADNOTATRANSP},
        {u"chkUsarPastaNomeEmpresa"_s,
         u"Usar Nome da Empresa na Pasta de XML"_s,
         Key::UsarPastaNomeEmpresa},
        {u"chkCriaDirFTP"_s, u"Criar Diretórios no FTP"_s, Key::CriaDirFTP},
        {u"chkDeletarArqOrig"_s, u"Deletar Arquivo Original ao Sinc. Pasta"_s, Key::DeletarArqOrig},
        {u"chkNaoCriarSubPasta"_s, u"Não Criar Subdiretórios Locais"_s, Key::NaoCriarSubPasta},
        {u"chkUsarDtSaida"_s, u"Usar Dt. Saída para Salvar XML"_s, Key::UsarDtSaida},
    };
    return list;
}

} // namespace

// One captioned row per box; passwords are typed masked.
void SettingsPage::addRows(QWidget *parent, QFormLayout *form, const QList<EditBinding> &boxes)
{
    for (const EditBinding &b : boxes) {
        auto *box = novoEdit(parent, b.name);
        // Masking is chosen by key, so only the FTP and proxy passwords are hidden among the boxes
        // this builds.
        if (b.key == Key::FtpSenha || b.key == Key::ProxyPass)
            box->setEchoMode(QLineEdit::Password);
        form->addRow(label(parent, b.caption, box), box);
    }
}

// A folder box with its browse button.
QHBoxLayout *SettingsPage::pastaComBotao(QWidget *parent, QLineEdit *box, const QString &buttonName)
{
    auto *line = new QHBoxLayout;
    // Stretch 1 lets the box take the row's width, while the browse button is capped at 40 pixels.
    line->addWidget(box, 1);
    auto *browse = novoBotao(parent, buttonName, u"..."_s);
    browse->setMaximumWidth(40);
    line->addWidget(browse);
    return line;
}

QLineEdit *SettingsPage::novoEdit(QWidget *parent, const QString &name)
{
    auto *box = edit(parent, name);
    // Every box has to be registered here, because all later lookups go by name. A second box
    // under the same name would replace the first in the hash.
    m_edits.insert(name, box);
    return box;
}

QCheckBox *SettingsPage::novoCheck(QWidget *parent, const QString &name, const QString &caption)
{
    auto *box = check(parent, name, caption);
    m_checks.insert(name, box);
    return box;
}

QPushButton *SettingsPage::novoBotao(QWidget *parent, const QString &name, const QString &caption)
{
    auto *b = button(parent, name, caption);
    m_buttons.insert(name, b);
    return b;
}

SettingsPage::SettingsPage(jobs::JobEnvironment &environment,
                           common::Messages &messages,
                           CommandBoard &commands,
                           QWidget *parent)
    : QScrollArea(parent)
    , m_env(environment)
    , m_messages(messages)
    , m_commands(commands)
{
    setObjectName(u"tbsConfiguracoesGerais"_s);
    setWidgetResizable(true);
    auto *tab = new QWidget;
    tab->setObjectName(u"pnlConfiguracoesGerais"_s);
    setWidget(tab);
    auto *columns = new QHBoxLayout(tab);
    auto *left = new QVBoxLayout;
    auto *right = new QVBoxLayout;
    // Equal stretch gives the two columns equal width.
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);

    // Diretórios XML's
    auto *xml = group(tab, u"grpDiretoriosXML"_s, u"Diretórios XML's"_s);
    auto *xmlForm = new QFormLayout(xml);
    // Each tuple holds the box name, the row caption and the browse button's name; the picker
    // table in ligarConfiguracoes pairs these same button names with their boxes.
    for (const auto &[name, caption, browse] :
         {std::tuple{u"EditPasta3"_s, u"Salvar os XMLs em:"_s, u"BitBtn3"_s},
          std::tuple{u"edtPastaMonitorada"_s, u"1- Monitorar os XMLs em:"_s, u"BitBtn2"_s},
          std::tuple{u"edtPastaMonitorada2"_s, u"2- Monitorar os XMLs em:"_s, u"BitBtn6"_s}}) {
        auto *box = novoEdit(xml, name);
        xmlForm->addRow(label(xml, caption, box), pastaComBotao(xml, box, browse));
    }
    left->addWidget(xml);

    // Conexões
    auto *conexoes = group(tab, u"grpConexoes"_s, u"Conexões"_s);
    auto *conLayout = new QVBoxLayout(conexoes);
    auto *banco = new QFormLayout;
    auto *bancoBox = novoEdit(conexoes, u"edtBancoDados"_s);
    banco->addRow(label(conexoes, u"Banco de Dados:"_s, bancoBox),
                  pastaComBotao(conexoes, bancoBox, u"BitBtn7"_s));
    auto *usuario = novoEdit(conexoes, u"edtUsuarioBanco"_s);
    auto *senha = novoEdit(conexoes, u"edtSenhaBanco"_s);
    // Built outside addRows, so it is masked here.
    senha->setEchoMode(QLineEdit::Password);
    auto *credenciais = new QHBoxLayout;
    credenciais->addWidget(usuario);
    credenciais->addWidget(label(conexoes, u"Senha:"_s, senha));
    credenciais->addWidget(senha);
    banco->addRow(label(conexoes, u"Usuário:"_s, usuario), credenciais);
    conLayout->addLayout(banco);

    auto *dataSnap = group(conexoes, u"grpDataSnap"_s, u"Data Snap"_s);
    auto *ds = new QFormLayout(dataSnap);
    auto *host = novoEdit(dataSnap, u"edtHostDataSnap"_s);
    auto *portaHttp = novoEdit(dataSnap, u"edtPortaHTTP"_s);
    auto *portaTcp = novoEdit(dataSnap, u"edtPortaTCP"_s);
    ds->addRow(label(dataSnap, u"Host:"_s, host), host);
    auto *portas = new QHBoxLayout;
    portas->addWidget(portaHttp);
    portas->addWidget(label(dataSnap, u"Porta TCP/IP"_s, portaTcp));
    portas->addWidget(portaTcp);
    // Only registered here; ligarConfiguracoes connects its click to testarTCP.
    portas->addWidget(novoBotao(dataSnap, u"btnTestarTCP"_s, u"&Testar TCP"_s));
    ds->addRow(label(dataSnap, u"Porta HTTP"_s, portaHttp), portas);
    conLayout->addWidget(dataSnap);

    auto *ftp = group(conexoes, u"grpFTP"_s, u"FTP"_s);
    auto *ftpLayout = new QHBoxLayout(ftp);
    auto *ftpForm = new QFormLayout;
    addRows(ftp, ftpForm, ftpEdits());
    ftpLayout->addLayout(ftpForm, 1);
    auto *ftpRight = new QVBoxLayout;
    // Index 0 ("Ativo") is shown until CarregarConfiguracoes sets the index from Key::FtpAtivo.
    m_rdgFTPTipo = new RadioGroup(u"rdgFTPTipo"_s, u"Tipo"_s, {u"Ativo"_s, u"Passivo"_s}, ftp);
    m_rdgFTPTipo->setItemIndex(0);
    ftpRight->addWidget(m_rdgFTPTipo);
    // The names given to newCommand must match the ones ligarComandos binds to jobs, or the button
    // runs nothing.
    ftpRight->addWidget(m_commands.newCommand(ftp, u"cxButton5_OLD"_s, u"&Testar FTP"_s));
    ftpLayout->addLayout(ftpRight);
    conLayout->addWidget(ftp);

    auto *proxy = group(conexoes, u"grpProxy"_s, u" Proxy "_s);
    auto *px = new QFormLayout(proxy);
    addRows(proxy, px, proxyEdits());
    px->addRow(novoCheck(proxy, u"chkUsarProxy"_s, u"Usar Proxy"_s));
    px->addRow(novoCheck(proxy, u"chkUsarHttps"_s, u"Usar Site da NFe em HTTPs"_s));
    conLayout->addWidget(proxy);
    left->addWidget(conexoes);
    left->addStretch();

    // Parametros Gerais
    auto *parametros = group(tab, u"grpParametrosGerais"_s, u"Parametros Gerais"_s);
    auto *par = new QVBoxLayout(parametros);
    m_chkRotinaAutomatica = novoCheck(parametros, u"chkRotinaAutomatica"_s, u"Rotina Automática"_s);
    m_chkConsultaDownload = novoCheck(parametros,
                                      u"chkConsultaDownloadAutomatico"_s,
                                      u"Consulta e Download Automáticos"_s);
    // Stays disabled until loading or a click on "Rotina Automática" enables it.
    m_chkConsultaDownload->setEnabled(false);
    par->addWidget(m_chkRotinaAutomatica);
    par->addWidget(m_chkConsultaDownload);
    // The plain checks follow the two automatic-routine boxes, in table order.
    for (const CheckBinding &b : plainChecks())
        par->addWidget(novoCheck(parametros, b.name, b.caption));
    right->addWidget(parametros);

    // Diretórios Documentos
    auto *docs = group(tab, u"grpDiretoriosDocumentos"_s, u"Diretórios Documentos"_s);
    auto *docsForm = new QFormLayout(docs);
    for (const auto &[name, caption, browse] :
         {std::tuple{u"edtMonitorarDocs"_s, u"Monitorar Docs.  em:"_s, u"BitBtn4"_s},
          std::tuple{u"EdtCaminhoDocs"_s, u"Copiar para:"_s, u"BitBtn5"_s}}) {
        auto *box = novoEdit(docs, name);
        docsForm->addRow(label(docs, caption, box), pastaComBotao(docs, box, browse));
    }
    right->addWidget(docs);

    // No index is set here; CarregarConfiguracoes sets it from Key::ServidorCAPTCHA.
    m_rdgServidorCapcha = new RadioGroup(u"rdgServidorCapcha"_s,
                                         u"Servidor de Capctha"_s,
                                         {u"Servidor 1"_s, u"Servidor 2"_s, u"Servidor 3"_s},
                                         tab);
    right->addWidget(m_rdgServidorCapcha);

    auto *outros = group(tab, u"grpOutros"_s, u"Outros"_s);
    auto *outrosForm = new QFormLayout(outros);
    auto *winrar = novoEdit(outros, u"edtWinRar"_s);
    outrosForm->addRow(label(outros, u"Caminho do Winrar"_s, winrar),
                       pastaComBotao(outros, winrar, u"BitBtn1"_s));
    right->addWidget(outros);

    auto *validar = new QHBoxLayout;
    // Both buttons belong to the command board; this page only places them.
    validar->addWidget(
        m_commands.newCommand(tab, u"btnCorrigeOrigemDoc"_s, u"Validar NFes cadastradas."_s));
    validar->addWidget(m_commands.newCommand(tab, u"cxButton3"_s, u"Validar Arquivos"_s));
    right->addLayout(validar);
    right->addStretch();
    // Must come after all controls are built: it looks every control up by name, and QHash::value
    // returns a null pointer for a name not yet inserted.
    ligarConfiguracoes();
}

void SettingsPage::gravar(Key key, const QString &value)
{
    // Filling the controls fires textChanged as well, and this guard keeps those values from being
    // written back.
    if (m_carregando)
        return;
    // The result is true when the value was written and otherwise carries the error text.
    auto written = m_env.settings().setText(key, value);
    if (written || m_erroGravacaoMostrado)
        return;
    // Once per run: a read-only or damaged file would otherwise complain at every keystroke.
    m_erroGravacaoMostrado = true;
    // The flag is set here and never cleared, so after the first failure, later failures are
    // neither logged nor shown.
    m_env.log().GravarLog(written.error());
    m_messages.MensagemErro(u"Erro ao gravar as configurações.@S"_s + written.error());
}

void SettingsPage::gravarFlag(Key key, bool on)
{
    // Keys flagged IniBoolean are stored as "1"/"0" and all others as "S"/"N": a checked box
    // writes "1" for a flagged key and "S" otherwise.
    if (config::Settings::info(key).flags & config::IniBoolean)
        gravar(key, on ? u"1"_s : u"0"_s);
    else
        gravar(key, on ? u"S"_s : u"N"_s);
}

void SettingsPage::ligarConfiguracoes()
{
    // textChanged also fires on programmatic setText, which is why gravar checks m_carregando.
    for (const EditBinding &b : plainEdits()) {
        auto *box = m_edits.value(b.name);
        connect(box, &QLineEdit::textChanged, this, [this, key = b.key](const QString &text) {
            gravar(key, text);
        });
    }
    for (const EditBinding &b : ftpEdits()) {
        auto *box = m_edits.value(b.name);
        connect(box, &QLineEdit::textChanged, this, [this, key = b.key](const QString &text) {
            // Checked here as well as in gravar, so loading the FTP boxes does not emit
            // ftpSettingsChanged.
            if (m_carregando)
                return;
            gravar(key, text);
            Q_EMIT ftpSettingsChanged();
        });
    }
    // Index 0 ("Ativo") stores "S" and index 1 stores "N"; loading reads the key back with flag()
    // to choose the index.
    connect(m_rdgFTPTipo, &RadioGroup::itemClicked, this, [this](int index) {
        gravar(Key::FtpAtivo, index == 0 ? u"S"_s : u"N"_s);
        Q_EMIT ftpSettingsChanged();
    });
    for (const CheckBinding &b : plainChecks()) {
        // clicked fires only on user clicks, never on setChecked, so loading does not write these
        // keys.
        connect(m_checks.value(b.name), &QCheckBox::clicked, this, [this, key = b.key](bool on) {
            gravarFlag(key, on);
        });
    }

    // toggled, unlike clicked, also fires on setChecked, so this signal is emitted while loading
    // as well.
    connect(m_checks.value(u"chkNotas"_s),
            &QCheckBox::toggled,
            this,
            &SettingsPage::naoCadNotaTranspChanged);

    auto *pasta = m_edits.value(u"EditPasta3"_s);
    connect(pasta, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (m_carregando)
            return;
        gravar(Key::Pasta, text);
        // Sends the folder as the settings report it after the write, not the typed text.
        Q_EMIT pastaXmlChanged(m_env.settings().pastaXml());
    });

    // Switching the routine forces the download option to the same state and writes both keys.
    // setChecked does not emit clicked, so the download handler below does not run.
    connect(m_chkRotinaAutomatica, &QCheckBox::clicked, this, [this](bool on) {
        gravarFlag(Key::RotinaAutomatica, on);
        m_chkConsultaDownload->setChecked(on);
        m_chkConsultaDownload->setEnabled(on);
        gravarFlag(Key::RotinaConsultaDestAutomatica, on);
    });
    // Checking only writes the key. Unchecking is confirmed first, and only while the routine is
    // on.
    connect(m_chkConsultaDownload, &QCheckBox::clicked, this, [this](bool on) {
        if (on) {
            gravarFlag(Key::RotinaConsultaDestAutomatica, true);
            return;
        }
        // With the routine off, the box is disabled anyway and the key was already written as off.
        if (!m_chkRotinaAutomatica->isChecked())
            return;
        // Declining the question re-checks the box and writes nothing, so the key keeps its "on"
        // value.
        if (m_messages.MensagemPergunta(
                u"Ao Desativar essa opção as tarefas agendadas para\rConsulta Destinadas e "
                u"Donwload de Documentos serão DESATIVADOS,\r\rDeseja Continuar?"_s))
            gravarFlag(Key::RotinaConsultaDestAutomatica, false);
        else
            m_chkConsultaDownload->setChecked(true);
    });

    // The button's index is stored as a number: "Servidor 2" writes "1".
    connect(m_rdgServidorCapcha, &RadioGroup::itemClicked, this, [this](int index) {
        gravar(Key::ServidorCAPTCHA, QString::number(index));
    });

    // editingFinished, rather than textChanged, so the four boxes are written and forwarded once
    // per edit, not once per keystroke.
    for (const EditBinding &b : proxyEdits())
        connect(m_edits.value(b.name),
                &QLineEdit::editingFinished,
                this,
                &SettingsPage::gravarProxy);
    connect(m_checks.value(u"chkUsarProxy"_s),
            &QCheckBox::clicked,
            this,
            &SettingsPage::gravarProxy);
    // Nothing is written to the settings for this box; the change is only forwarded, and only
    // while the window is shown.
    connect(m_checks.value(u"chkUsarHttps"_s), &QCheckBox::clicked, this, [this](bool on) {
        if (window()->isVisible())
            Q_EMIT usarHttpsChanged(on);
    });

    // Host and HTTP port are validated and stored together, so either box finishing an edit stores
    // both.
    for (const QString &name : {u"edtHostDataSnap"_s, u"edtPortaHTTP"_s})
        connect(m_edits.value(name),
                &QLineEdit::editingFinished,
                this,
                &SettingsPage::gravarHostDataSnap);
    connect(m_buttons.value(u"btnTestarTCP"_s),
            &QPushButton::clicked,
            this,
            &SettingsPage::testarTCP);

    // Folder pickers: a choice replaces the box's text, which writes the key.
    for (const auto &[buttonName, boxName, title] :
         {std::tuple{u"BitBtn3"_s, u"EditPasta3"_s, TITULO_XML},
          std::tuple{u"BitBtn2"_s, u"edtPastaMonitorada"_s, TITULO_XML},
          std::tuple{u"BitBtn6"_s, u"edtPastaMonitorada2"_s, TITULO_XML},
          std::tuple{u"BitBtn4"_s, u"edtMonitorarDocs"_s, TITULO_XML},
          std::tuple{u"BitBtn5"_s, u"EdtCaminhoDocs"_s, TITULO_XML},
          std::tuple{u"BitBtn1"_s, u"edtWinRar"_s, TITULO_WINRAR}}) {
        auto *box = m_edits.value(boxName);
        connect(m_buttons.value(buttonName), &QPushButton::clicked, this, [this, box, title] {
            // A cancelled dialog returns an empty string, which leaves the box as it was.
            // Otherwise setText fires textChanged, and that handler writes the key.
            const QString chosen = EscolherPasta(title, box->text()).trimmed();
            if (!chosen.isEmpty())
                box->setText(chosen);
        });
    }
    // Beside the database box the browser picks a database file.
    connect(m_buttons.value(u"BitBtn7"_s), &QPushButton::clicked, this, [this] {
        auto *box = m_edits.value(u"edtBancoDados"_s);
        // The box's text is the dialog's starting point; the chosen path is stored with native
        // separators, so on Windows "C:/dados/base.fdb" becomes "C:\dados\base.fdb".
        const QString chosen = QFileDialog::getOpenFileName(this,
                                                            u"Banco de Dados:"_s,
                                                            box->text(),
                                                            u"Firebird (*.fdb *.FDB);;*"_s);
        if (!chosen.isEmpty())
            box->setText(QDir::toNativeSeparators(chosen));
    });
}

QString SettingsPage::pastaXmlMostrada() const
{
    // Reads the box itself, which can differ from the settings' pastaXml() while the user is
    // typing.
    return m_edits.value(u"EditPasta3"_s)->text();
}

bool SettingsPage::rotinaAutomatica() const
{
    return m_chkRotinaAutomatica->isChecked();
}

bool SettingsPage::consultaDownloadAutomatico() const
{
    return m_chkConsultaDownload->isChecked();
}

bool SettingsPage::naoCadNotaTransp() const
{
    return m_checks.value(u"chkNotas"_s)->isChecked();
}

QString SettingsPage::EscolherPasta(const QString &titulo, const QString &inicial)
{
    // Returns an empty string when the dialog is cancelled.
    return QFileDialog::getExistingDirectory(this, titulo, inicial, QFileDialog::ShowDirsOnly);
}

void SettingsPage::gravarProxy()
{
    // Also reached from the "Usar Proxy" click, so loading must not trigger a write.
    if (m_carregando)
        return;
    for (const EditBinding &b : proxyEdits())
        gravar(b.key, m_edits.value(b.name)->text());
    // Written after the four boxes, then forwarded through passarProxy.
    gravarFlag(Key::ProxyAtivado, m_checks.value(u"chkUsarProxy"_s)->isChecked());
    passarProxy();
}

void SettingsPage::passarProxy()
{
    // While the window is hidden nothing is forwarded; the keys are still written by gravarProxy.
    if (!window()->isVisible())
        return;
    // An unchecked box forwards empty values and port 0. A port box holding no number also
    // forwards 0, because toInt fails.
    if (m_checks.value(u"chkUsarProxy"_s)->isChecked())
        Q_EMIT proxyChanged(m_edits.value(u"edtProxyHost"_s)->text(),
                            m_edits.value(u"edtProxyPort"_s)->text().toInt(),
                            m_edits.value(u"edtProxyUser"_s)->text(),
                            m_edits.value(u"edtProxySenha"_s)->text());
    else
        Q_EMIT proxyChanged(QString(), 0, QString(), QString());
}

void SettingsPage::gravarHostDataSnap()
{
    if (m_carregando)
        return;
    const QString host = m_edits.value(u"edtHostDataSnap"_s)->text();
    const QString porta = m_edits.value(u"edtPortaHTTP"_s)->text();
    // An address that cannot be built is only reported; neither Config.ini nor the database is
    // touched.
    auto address = config::montarEnderecoDataSnap(host, porta);
    if (!address) {
        m_messages.MensagemAlerta(address.error());
        return;
    }
    if (!m_env.database())
        return; // nothing to store it in; the key in Config.ini is kept
    // Stored in the database, not through gravar.
    if (auto stored = config::GravarHostDataSnap(*m_env.database(), host, porta); !stored)
        m_messages.MensagemErro(stored.error());
}

void SettingsPage::testarTCP()
{
    const QString program = m_env.settings().text(Key::ProgramaQuorvel);
    // A missing file also fails this test, so both cases get the same hint about the Config.ini
    // key.
    if (!QFileInfo(program).isExecutable()) {
        m_messages.MensagemAlerta(u"Programa não encontrado: "_s + QDir::toNativeSeparators(program)
                                  + u"@SInforme o caminho do programa na chave \"Quorvel\" da "
                                    u"seção \"Programas\" do Config.ini."_s);
        return;
    }
    // Started detached with the single argument "TS", with the program's own folder as the working
    // directory.
    if (!common::startDetachedProgram(program, {u"TS"_s}, QFileInfo(program).absolutePath()))
        m_messages.MensagemErro(u"Não foi possível iniciar "_s + QDir::toNativeSeparators(program));
}

void SettingsPage::CarregarConfiguracoes(F_Carregando *loading)
{
    // The dialog is shown and painted before the slow filling below.
    loading->mostrar(u"Carregando DLL..."_s);
    loading->setTexto(u"Carregando"_s);
    // Filling the controls must not write them back nor ask anything.
    m_carregando = true;
    const config::Settings &s = m_env.settings();
    // Copies the setting's text into the named box. textChanged fires, but m_carregando stops any
    // write.
    const auto setText = [this, &s](const QString &name, Key key) {
        m_edits.value(name)->setText(s.text(key));
    };
    for (const EditBinding &b : proxyEdits())
        setText(b.name, b.key);
    m_checks.value(u"chkUsarProxy"_s)->setChecked(s.flag(Key::ProxyAtivado));
    // Loaded through pastaXml() rather than Key::Pasta's raw text, matching what pastaXmlChanged
    // sends.
    m_edits.value(u"EditPasta3"_s)->setText(s.pastaXml());
    for (const EditBinding &b : plainEdits())
        setText(b.name, b.key);
    for (const EditBinding &b : ftpEdits())
        setText(b.name, b.key);
    // A true FtpAtivo selects index 0 ("Ativo"), mirroring what the radio handler writes.
    m_rdgFTPTipo->setItemIndex(s.flag(Key::FtpAtivo) ? 0 : 1);

    // These four boxes come from the flags read at startup, not from the current settings.
    const config::StartupFlags &startFlags = m_env.flags();
    m_chkRotinaAutomatica->setChecked(startFlags.rotinaAutomatica);
    m_chkConsultaDownload->setChecked(startFlags.rotinaConsultaDestAutomatica);
    m_chkConsultaDownload->setEnabled(startFlags.rotinaAutomatica);
    m_checks.value(u"chkNotas"_s)->setChecked(startFlags.naoCadNotaTransp);
    m_checks.value(u"chkUsarServico"_s)->setChecked(startFlags.usarServico);
    // Skips the two boxes already set from the startup flags, so the settings cannot override
    // them.
    for (const CheckBinding &b : plainChecks()) {
        if (b.key != Key::NAOCADNOTATRANSP && b.key != Key::UsarServico)
            m_checks.value(b.name)->setChecked(s.flag(b.key));
    }
    // The stored number is used directly as the button index, matching what the click handler
    // writes.
    m_rdgServidorCapcha->setItemIndex(s.number(Key::ServidorCAPTCHA));
    // From here on, user edits are written again.
    m_carregando = false;

    m_env.log().GravarLog(u"Parametros Preenchidos."_s);
    loading->fechar();
}

} // namespace gui
