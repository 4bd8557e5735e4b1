// A key typed into the key list.

#include "common/fiscalids.h"
#include "common/textutil.h"
#include "distribution/keylist.h"
#include "jobs/jobs.h"
#include "jobs/jobsupport.h"

using namespace Qt::StringLiterals;

namespace jobs {

Outcome enterKey(JobEnvironment &env, const companies::FilialKey &key, const QString &chave)
{
    // The format is checked before any database work, so a malformed key returns an alert without
    // opening the branch.
    if (!common::AccessKey::isWellFormed(chave))
        return Outcome::failure(u"Chave de acesso inválida.@SA chave de acesso tem 44 dígitos, sem "
                                u"letras nem outros sinais."_s,
                                Notice::Alert);
    auto opened = detail::openBranch(env, key);
    if (!opened)
        return Outcome::failure(opened.error());
    auto &[db, filing, branch] = *opened;
    distribution::IncluirChaveArgs args;
    args.chave = chave;
    // The insert and the commit share one transaction. and_then commits only when
    // IncluirChaveAcesso succeeded, and the bool it yields is not used.
    db::Transaction unit(db);
    Result<> stored = distribution::IncluirChaveAcesso(db, branch, args, filing).and_then([&](bool) {
        return unit.commit();
    });
    if (!stored)
        return Outcome::failure(stored.error());
    // A stored key counts as one processed item, and the outcome carries no notice and no message.
    Outcome outcome = Outcome::done({}, Notice::None);
    outcome.processed = 1;
    return outcome;
}

} // namespace jobs
