#ifndef SCOPEDENV_H
#define SCOPEDENV_H

#include <QByteArray>
#include <QtGlobal>

// Sets an environment variable for one scope (a null value unsets it) and puts the old value
// back.
class ScopedEnv
{
public:
    ScopedEnv(const char *name, const QByteArray &value)
        : name(name), had(qEnvironmentVariableIsSet(name)), old(qgetenv(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (had)
            qputenv(name, old);
        else
            qunsetenv(name);
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    const char *name;
    bool had;
    QByteArray old;
};

// Sends uploads through the proxy at `url` for one scope, whatever no_proxy said before.
class ScopedProxy
{
public:
    explicit ScopedProxy(const QByteArray &url)
        : proxy("https_proxy", url)
        , noProxy("no_proxy", QByteArray())
        , upperNoProxy("NO_PROXY", QByteArray())
    { }

private:
    ScopedEnv proxy;
    ScopedEnv noProxy;
    ScopedEnv upperNoProxy;
};

#endif // SCOPEDENV_H
