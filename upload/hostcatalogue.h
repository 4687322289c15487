#ifndef HOSTCATALOGUE_H
#define HOSTCATALOGUE_H

#include <QString>
#include <QStringList>

// The public image hosts the relay can store on: the label the user picks, the code the relay
// knows.
namespace HostCatalogue {

// The eight labels in the order a host combo box offers them; the first is the default.
QStringList labels();
// The eight codes, in the same order.
QStringList codes();

// The code of a label, matched exactly; an empty text for a label outside the catalogue.
QString codeOf(const QString &label);
// The label of a code, matched exactly; an empty text for a code outside the catalogue.
QString labelOf(const QString &code);

} // namespace HostCatalogue

#endif // HOSTCATALOGUE_H
