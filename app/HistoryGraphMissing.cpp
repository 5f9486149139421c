// The application built without Qt Charts: the command says so.
#include "app/HistoryGraph.h"

#include <QMessageBox>

namespace Cartivo::App {

QWidget* showHistoryGraph(QWidget* parent, bool)
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("Cartivo"), QString::fromLatin1(GraphMissingText),
                    QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("graphMissingBox"));
    box.exec();
    return nullptr;
}

} // namespace Cartivo::App
