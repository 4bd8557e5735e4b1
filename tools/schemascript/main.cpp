// Writes the schema history, made from the schema description, as the "NrvScript.xml" shipped
// beside the program. Run by the build.

#include "db/schema.h"

#include <QCoreApplication>
#include <QSaveFile>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        QTextStream(stderr) << "usage: quillon-schemascript OUTPUT.xml" << Qt::endl;
        return 2;
    }
    QSaveFile file(arguments.at(1));
    if (!file.open(QIODevice::WriteOnly) || file.write(db::schemaHistoryXml()) < 0
        || !file.commit()) {
        QTextStream(stderr) << arguments.at(1) << ": " << file.errorString() << Qt::endl;
        return 1;
    }
    return 0;
}
