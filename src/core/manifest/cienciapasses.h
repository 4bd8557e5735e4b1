#pragma once

// The two passes the manual and the unattended Ciência share. Internal to src/core/manifest.

#include "manifest/ciencia.h"

namespace manifest::detail {

struct DownloadPolicy
{
    // The manual command stops at a transport failure; the unattended routine records it on the
    // key and goes on.
    bool stopOnTransportFailure = true;
};

// `text` cut to a column of `size` characters, never through a surrogate pair.
QString cut(const QString &text, qsizetype size);
// 44 digits of model 55.
bool isNFeKey(const QString &chave);

// Sends the Ciência of `keys` in batches of at most 19 events numbered 1, 2, 3... and stores each
// answer. Fails (without prefix) when a batch is refused or cannot be sent.
[[nodiscard]] Result<> runEventPass(db::Database &db,
                                    sefaz::WebServiceClient &client,
                                    const distribution::Branch &branch,
                                    const QStringList &keys,
                                    const CienciaOptions &options,
                                    const common::Progress &progress,
                                    CienciaSummary &summary);

// Asks the distribution service for each key and files each full document of its key. Fails
// (without prefix) on a database failure, and on a transport failure when the policy says so.
[[nodiscard]] Result<> runDownloadPass(db::Database &db,
                                       sefaz::WebServiceClient &client,
                                       const distribution::Branch &branch,
                                       const QStringList &keys,
                                       const CienciaOptions &options,
                                       const DownloadPolicy &policy,
                                       const common::Progress &progress,
                                       CienciaSummary &summary);

QString summaryMessage(const CienciaSummary &summary);

} // namespace manifest::detail
