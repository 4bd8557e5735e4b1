// The NSU accounting of a branch.

#include "common/messagetext.h"
#include "distribution/nsureport.h"
#include "jobs/jobs.h"
#include "jobs/jobsupport.h"

using namespace Qt::StringLiterals;

namespace jobs {

Outcome nsuReport(JobEnvironment &env, const companies::FilialKey &key)
{
    auto opened = detail::openBranch(env, key);
    if (!opened)
        return Outcome::failure(opened.error());
    auto &[db, filing, branch] = *opened;
    // The report is read by the branch's company and branch codes, taken from the freshly loaded
    // branch.
    auto accounts = distribution::RelatorioNSU(db, branch.empresa, branch.filial);
    if (!accounts)
        return Outcome::failure(accounts.error());
    // The open counts of all accounts are summed, and any open NSU turns the notice into an alert.
    // For example, accounts with 0 and 3 give 3 and Alert, while 0 and 0 give Information.
    qint64 open = 0;
    for (const distribution::NsuAccount &account : std::as_const(*accounts))
        open += account.open;
    Outcome outcome = Outcome::done(common::withDetail(u"NSUs de "_s + detail::describe(branch),
                                                       distribution::linhasRelatorioNSU(*accounts)),
                                    open == 0 ? Notice::Information : Notice::Alert);
    // The accounts are also attached as details, next to the printed lines.
    outcome.details = NsuReportDetails{*accounts};
    return outcome;
}

} // namespace jobs
