#pragma once

#include "sefaz/soaptransport.h"

namespace sefaz {

// HTTPS through libcurl, with the client certificate handed over from memory. Stateless: each
// post uses its own handle, so one instance may serve several threads.
class CurlTransport final : public SoapTransport
{
public:
    CurlTransport();
    [[nodiscard]] Result<HttpReply> post(const HttpRequest &request) override;
};

} // namespace sefaz
