#pragma once

#include "common/result.h"
#include "sefaz/servicetable.h"

#include <memory>

namespace companies {
struct Branch;
}

namespace sefaz {

class WebServiceClient;

// How a domain gets its web-service clients: made here (so every request goes through the same
// transport) and prepared for a branch before use (its certificate, the service table, the
// trusted authorities, the proxy, the time-outs). The program's own provider reads the settings
// and the certificate store; tests hand in one over a fake transport.
class ClientProvider
{
public:
    virtual ~ClientProvider() = default;

    // A client of `family`, not yet prepared for any branch.
    [[nodiscard]] virtual std::unique_ptr<WebServiceClient> make(Family family) const = 0;

    // Prepares `client` for `branch`; nothing of an earlier preparation survives a failure.
    [[nodiscard]] virtual Result<> prepare(WebServiceClient &client,
                                           const companies::Branch &branch) const = 0;
};

} // namespace sefaz
