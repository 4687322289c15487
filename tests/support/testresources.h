#ifndef TESTRESOURCES_H
#define TESTRESOURCES_H

#include <QtGlobal>

// The program registers its pictures at load time; a test does it before it reads them.
inline void registerQuorbelResources()
{
    Q_INIT_RESOURCE(ic);
    Q_INIT_RESOURCE(zan);
}

#endif // TESTRESOURCES_H
