// A stand-in for the captcha download library, built as a shared library of its own so the tests
// load it exactly as the program loads the real one. What it answers is scripted:
//
//   QUILLON_BRIVEX_SCRIPT  a file of lines "<key or *>\t<answer>\t<value>[\t<message>]", the first
//                          line matching the key wins; answers:
//                            ok        copies the file <value> to the target, returns true
//                                      (Msg: <message>, empty when absent)
//                            vazio     returns true and writes nothing
//                            falha     returns false, Msg = <value>
//                            cancelar  returns false, Msg = "CANCELAR"
//                          A key without a line fails with "Chave sem resposta programada".
//   QUILLON_BRIVEX_LOG     a file each call is appended to, one line per call, fields by tabs.
//
// The script is read at every call, so a test can change the answers between calls.

#include "manifest/brivexabi.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace {

std::string g_message;
std::string g_certificate;

std::vector<std::string> split(const std::string &line)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t'))
        fields.push_back(field);
    return fields;
}

void logCall(const std::string &line)
{
    const char *path = std::getenv("QUILLON_BRIVEX_LOG");
    if (!path || !*path)
        return;
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out << line << '\n';
}

std::vector<std::string> answerFor(const std::string &key)
{
    const char *path = std::getenv("QUILLON_BRIVEX_SCRIPT");
    if (!path || !*path)
        return {};
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields = split(line);
        if (fields.size() >= 2 && (fields[0] == key || fields[0] == "*"))
            return fields;
    }
    return {};
}

bool copyFile(const std::string &from, const std::string &to)
{
    std::ifstream in(from, std::ios::binary);
    if (!in)
        return false;
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out << in.rdbuf();
    return static_cast<bool>(out);
}

int download(const char *function,
             const char *chave,
             const char *arquivo,
             int tentativas,
             int automatico,
             int servidor)
{
    const std::string key = chave ? chave : "";
    const std::string file = arquivo ? arquivo : "";
    // The certificate matters only to the download with certificate.
    const bool withCertificate = std::string(function) == "BrivexComCertAuto";
    logCall(std::string(function) + '\t' + key + '\t' + file + '\t' + std::to_string(tentativas)
            + '\t' + std::to_string(automatico) + '\t' + std::to_string(servidor)
            + (withCertificate ? '\t' + g_certificate : std::string()));
    const std::vector<std::string> answer = answerFor(key);
    const std::string kind = answer.size() >= 2 ? answer[1] : "";
    const std::string value = answer.size() >= 3 ? answer[2] : "";
    if (kind == "ok") {
        g_message = answer.size() >= 4 ? answer[3] : "";
        if (!copyFile(value, file)) {
            g_message = "Falha ao gravar o arquivo " + file;
            return 0;
        }
        return 1;
    }
    if (kind == "vazio") {
        g_message.clear();
        return 1;
    }
    if (kind == "falha") {
        g_message = value;
        return 0;
    }
    if (kind == "cancelar") {
        g_message = "CANCELAR";
        return 0;
    }
    g_message = "Chave sem resposta programada: " + key;
    return 0;
}

} // namespace

extern "C" {

int BrivexComCertAuto(
    const char *chave, const char *arquivo, int tentativas, int automatico, int servidor)
{
    return download("BrivexComCertAuto", chave, arquivo, tentativas, automatico, servidor);
}

int BrivexSemCertAuto(
    const char *chave, const char *arquivo, int tentativas, int automatico, int servidor)
{
    return download("BrivexSemCertAuto", chave, arquivo, tentativas, automatico, servidor);
}

#ifndef BRIVEX_WITHOUT_MSG
const char *Msg(void)
{
    return g_message.c_str();
}
#endif

void SetCertificadoDigital(const char *serial)
{
    g_certificate = serial ? serial : "";
    logCall("SetCertificadoDigital\t" + g_certificate);
}

int Https(int ligado)
{
    logCall("Https\t" + std::to_string(ligado));
    return 0;
}

int Proxy(const char *host, int porta, const char *usuario, const char *senha)
{
    // The password is never written anywhere, not even by the double: only its length.
    logCall(std::string("Proxy\t") + (host ? host : "") + '\t' + std::to_string(porta) + '\t'
            + (usuario ? usuario : "") + '\t'
            + std::to_string(senha ? std::string(senha).size() : 0));
    return 0;
}

} // extern "C"

// The exported functions have exactly the types the program looks them up with.
static_assert(std::is_same_v<decltype(&BrivexComCertAuto), BrivexComCertAutoFn>);
static_assert(std::is_same_v<decltype(&BrivexSemCertAuto), BrivexSemCertAutoFn>);
static_assert(std::is_same_v<decltype(&SetCertificadoDigital), SetCertificadoDigitalFn>);
static_assert(std::is_same_v<decltype(&Https), HttpsFn>);
static_assert(std::is_same_v<decltype(&Proxy), ProxyFn>);
