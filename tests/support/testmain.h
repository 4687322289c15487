#ifndef TESTMAIN_H
#define TESTMAIN_H

#include <QApplication>
#include <QByteArray>
#include <QtTest>

#include "userdata.h"

#include <unistd.h>
#include <vector>

// Like QTEST_MAIN, but the test log goes to a copy of standard output taken at start, so a
// TraceCapture that takes over standard output neither swallows a failure nor sees the log.
#define QUORBEL_TEST_MAIN(TestClass)                                                               \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        keepUserDataAside();                                                                       \
        QApplication app(argc, argv);                                                              \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestClass test;                                                                            \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        std::vector<char *> args(argv, argv + argc);                                               \
        QByteArray logFlag("-o");                                                                  \
        QByteArray logTarget = "/dev/fd/" + QByteArray::number(dup(1)) + ",txt";                   \
        args.push_back(logFlag.data());                                                            \
        args.push_back(logTarget.data());                                                          \
        return QTest::qExec(&test, int(args.size()), args.data());                                 \
    }

#endif // TESTMAIN_H
