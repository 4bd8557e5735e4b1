#include "manifest/quillondll.h"

#include "common/textutil.h"
#include "manifest/brivexabi.h"
#include "platform/sharedlibrary.h"

#include <QFile>

using namespace Qt::StringLiterals;

namespace manifest {

namespace {

// The two values every download passes; their meaning is the library's.
constexpr int TENTATIVAS = 3;
constexpr int AUTOMATICO = 1;

} // namespace

QuillonDll::QuillonDll(std::unique_ptr<platform::SharedLibrary> library)
    : m_library(std::move(library))
{}

QuillonDll::~QuillonDll() = default;

Result<std::unique_ptr<QuillonDll>> QuillonDll::carregar(const QString &path)
{
    auto library = platform::loadSharedLibrary(path);
    if (!library) {
        const platform::LoadError &error = library.error();
        if (error.code == platform::LoadError::Code::NotFound)
            return fail(u"Não foi possivel encontrar a DLL. \"%1\""_s.arg(
                platform::sharedLibraryPathFor(path)));
        return fail(u"Erro ao tentar iniciar a DLL.\r"_s + error.message);
    }
    return std::unique_ptr<QuillonDll>(new QuillonDll(std::move(*library)));
}

QString QuillonDll::path() const
{
    return m_library->path();
}

template<typename Fn>
Result<Fn> QuillonDll::function(const char *name) const
{
    auto address = m_library->symbol(name);
    if (!address)
        return fail(address.error());
    // The only way from a looked-up address to a function pointer.
    return reinterpret_cast<Fn>(*address);
}

Result<bool> QuillonDll::BrivexComCertAuto(const QString &chave,
                                           const QString &arquivo,
                                           int servidor)
{
    auto download = function<BrivexComCertAutoFn>("BrivexComCertAuto");
    if (!download)
        return fail(download.error());
    return (*download)(chave.toUtf8().constData(),
                       QFile::encodeName(arquivo).constData(),
                       TENTATIVAS,
                       AUTOMATICO,
                       servidor)
           != 0;
}

Result<bool> QuillonDll::BrivexSemCertAuto(const QString &chave,
                                           const QString &arquivo,
                                           int servidor)
{
    auto download = function<BrivexSemCertAutoFn>("BrivexSemCertAuto");
    if (!download)
        return fail(download.error());
    return (*download)(chave.toUtf8().constData(),
                       QFile::encodeName(arquivo).constData(),
                       TENTATIVAS,
                       AUTOMATICO,
                       servidor)
           != 0;
}

Result<QString> QuillonDll::Msg()
{
    auto message = function<MsgFn>("Msg");
    if (!message)
        return fail(message.error());
    const char *text = (*message)();
    return text ? QString::fromUtf8(text) : QString();
}

Result<> QuillonDll::SetCertificadoDigital(const QString &serial)
{
    auto set = function<SetCertificadoDigitalFn>("SetCertificadoDigital");
    if (!set)
        return fail(set.error());
    (*set)(serial.toUtf8().constData());
    return {};
}

Result<> QuillonDll::Https(bool ligado)
{
    auto https = function<HttpsFn>("Https");
    if (!https)
        return fail(https.error());
    (void) (*https)(ligado ? 1 : 0);
    return {};
}

Result<> QuillonDll::Proxy(const QString &host,
                           int porta,
                           const QString &usuario,
                           const QString &senha)
{
    auto proxy = function<ProxyFn>("Proxy");
    if (!proxy)
        return fail(proxy.error());
    (void) (*proxy)(host.toUtf8().constData(),
                    porta,
                    usuario.toUtf8().constData(),
                    senha.toUtf8().constData());
    return {};
}

QString linkDaMensagem(const QString &mensagem)
{
    return common::TextoEntreTags(mensagem, u"<URL>"_s, u"<URL>"_s);
}

} // namespace manifest
