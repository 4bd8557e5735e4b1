#pragma once

#include "common/commandline.h"
#include "common/progress.h"
#include "common/result.h"
#include "config/settings.h"
#include "db/database.h"
#include "db/schemaupdate.h"

#include <QStringList>

#include <memory>
#include <optional>

namespace common {
class Logger;
}

namespace config {

// What the program holds from start to end: the settings, the flags taken at start and the one
// database attachment. start() runs the start-up steps; whatever fails is returned for the
// caller to report, and the program goes on disconnected.
class DataModule final
{
public:
    DataModule(Settings &settings, common::Logger &log);

    // 1. clear the flags; 2. a base folder without Config.ini gets one naming the default
    // database, which is then created (the only case in which anything is created); 3. read the
    // file; 4. take the flags; 5. connect; 6. with `schema`, the schema update (its stored
    // procedure updater from the settings, unattended also in service mode, its lines in the
    // activity log unless given); 7. align the key generators. Steps 6 and 7 run for every front
    // end. A damaged Config.ini, or one naming a database that cannot be opened, is an error and
    // nothing is written or created. What the schema update or the alignment could not do never
    // stops the start: it is logged and kept in problems() for the front end to show.
    [[nodiscard]] Result<> start(const common::Progress &progress = {},
                                 std::optional<db::SchemaUpdateOptions> schema = std::nullopt);
    const QStringList &problems() const { return m_problems; }

    Settings &settings() { return m_settings; }
    const StartupFlags &flags() const { return m_flags; }
    db::Database *database() { return m_db.get(); }
    bool connected() const { return m_db != nullptr; }
    bool configurationCreated() const { return m_configurationCreated; }
    bool configurationLoaded() const { return m_configurationLoaded; }

    // Tests hand in a database opened elsewhere.
    void setDatabase(std::unique_ptr<db::Database> database) { m_db = std::move(database); }

private:
    Settings &m_settings;
    common::Logger &m_log;
    StartupFlags m_flags;
    std::unique_ptr<db::Database> m_db;
    bool m_configurationCreated = false;
    bool m_configurationLoaded = false;
    QStringList m_problems;
};

} // namespace config
