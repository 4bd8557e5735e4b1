#pragma once

// What the manual and the unattended Ciência (and the situation query) share. Internal to
// src/core/manifest.

#include "manifest/ciencia.h"

namespace manifest::detail {

struct DownloadPolicy
{
    // The manual command stops at a transport failure; the unattended routine records it on the
    // key and goes on.
    bool stopOnTransportFailure = true;
};

// 44 digits of model 55.
bool isNFeKey(const QString &chave);
// Updates the key's row of `branch` (every branch's row of the key when null), committed.
// `assignments` is fixed text of this program ("A = ?, B = ?"); `params` are its values.
[[nodiscard]] Result<> updateKeyRow(db::Database &db,
                                    const companies::Branch *branch,
                                    const QString &chave,
                                    const QString &assignments,
                                    QVariantList params);
// Event and download answers that will never change for the key.
bool isFinalEventRefusal(int cStat);
bool isFinalDownloadRefusal(int cStat);
// One statement in a transaction of its own.
[[nodiscard]] Result<> execCommitted(db::Database &db,
                                     const QString &sql,
                                     const QVariantList &params);

// The event pass, then the download pass, over the keys of one command. The Ciência of
// `eventKeys` goes in batches of at most 19 events numbered 1, 2, 3... and each answer is stored;
// then the distribution service is asked for each of `keys` and each full document of its key is
// filed. The summary's message is the closing one. Fails (without prefix) when a batch is refused
// or cannot be sent, on a database failure, and on a transport failure of a download when the
// policy says so.
[[nodiscard]] Result<CienciaSummary> runCiencia(db::Database &db,
                                                sefaz::WebServiceClient &client,
                                                const companies::Branch &branch,
                                                const QStringList &eventKeys,
                                                const QStringList &keys,
                                                const CienciaOptions &options,
                                                const DownloadPolicy &policy,
                                                const common::Progress &progress);

} // namespace manifest::detail
