#pragma once

// The C interface of the captcha download library ("Programas"/"Brivex"). The program loads the
// library at run time and looks each function up by name at each call; any library exporting
// these six functions with these types can stand in for it.
//
// Strings are UTF-8 and NUL-terminated. The text Msg returns belongs to the library and stays
// valid until the next call into it; NULL counts as an empty message. Booleans are int (0 false,
// anything else true).

#ifdef __cplusplus
extern "C" {
#endif

// Downloads the XML of `chave` into the file `arquivo` (its folder exists) through the captcha
// server `servidor` (0, 1 or 2), with the certificate made current by SetCertificadoDigital.
// `tentativas` and `automatico` are passed as 3 and 1. Returns true when the file was written.
typedef int (*BrivexComCertAutoFn)(
    const char *chave, const char *arquivo, int tentativas, int automatico, int servidor);
// The same without a certificate.
typedef int (*BrivexSemCertAutoFn)(
    const char *chave, const char *arquivo, int tentativas, int automatico, int servidor);
// The last message: "CANCELAR" when the user cancelled a captcha; it may carry a download link
// between two "<URL>" marks.
typedef const char *(*MsgFn)(void);
// The certificate (serial number) of the next download with certificate.
typedef void (*SetCertificadoDigitalFn)(const char *serial);
// Whether the authority's query pages are reached over HTTPS. The result is not used.
typedef int (*HttpsFn)(int ligado);
// The proxy of the library's connections (empty texts and port 0: none). The result is not used.
typedef int (*ProxyFn)(const char *host, int porta, const char *usuario, const char *senha);

#ifdef __cplusplus
}
#endif
