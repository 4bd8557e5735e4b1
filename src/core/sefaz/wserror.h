#pragma once

#include <QString>

#include <tl/expected.hpp>

namespace sefaz {

// A failed exchange with the tax authority. Callers branch on the kind: a rejection (cStat) is
// an answer of the service and may call for waiting (656), while a transport failure or a broken
// answer says nothing about the party's documents.
struct WsError
{
    enum class Code {
        Configuration, // the client is not prepared, or the service table lacks the entry
        InvalidInput,  // a value given for the request cannot be sent (bad key, CNPJ, NSU)
        Signing,       // the request could not be signed
        Transport,     // no connection, time-out, TLS or certificate problem, HTTP error
        SoapFault,     // the server answered with a SOAP fault
        BadAnswer,     // the answer is empty, not XML, lacks the expected element, bad docZip
        Rejected,      // a well-formed answer whose cStat is not a success for the operation
    };

    Code code = Code::Transport;
    QString message;
    int cStat = 0; // the answer's status for Rejected, else 0

    bool isRejection() const { return code == Code::Rejected; }
};

template<typename T = void>
using WsResult = tl::expected<T, WsError>;

inline tl::unexpected<WsError> wsFail(WsError::Code code, const QString &message, int cStat = 0)
{
    return tl::unexpected<WsError>(WsError{code, message, cStat});
}

} // namespace sefaz
