#ifndef WINDOWHANDOFF_H
#define WINDOWHANDOFF_H

#include <QList>
#include <QStringList>
#include <QUrl>

class MabrexPic;
class SingleInstance;

// Files that reach the window from outside it: its own command line and later launches.
namespace WindowHandoff {

// Local file URLs, as a drop brings them.
QList<QUrl> urlsOf(const QStringList &paths);

// A later launch's files become rows as a drop's do, and the window comes to the front.
void receive(SingleInstance &instance, MabrexPic &window);

} // namespace WindowHandoff

#endif // WINDOWHANDOFF_H
