// quorbel-history's own code, re-uploading to and trusting the relay that a test or a benchmark
// names in this process's environment (as quorbel-upload-testrelay does). Test builds only.
//   QUORBEL_TEST_RELAY_PORT  port of the loopback relay (required)
//   QUORBEL_TEST_RELAY_CA    PEM file its certificate must chain to (required)
//   QUORBEL_TEST_CHECK_LIMIT_MS  each link's bound in check (default the product's), so that a
//                                test of a host that never answers need not wait for it
#include "historycli/historycommand.h"
#include "upload/relayendpoint.h"

#include <QFile>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    const char *port = std::getenv("QUORBEL_TEST_RELAY_PORT");
    QFile ca(QString::fromLocal8Bit(std::getenv("QUORBEL_TEST_RELAY_CA")));
    if (!port || !ca.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr,
            "%s: QUORBEL_TEST_RELAY_PORT and a readable QUORBEL_TEST_RELAY_CA are needed\n",
            argv[0]);
        return 3;
    }
    RelayEndpoint relay;
    relay.host = QStringLiteral("localhost");
    relay.port = std::atoi(port);
    relay.pinnedCaPem = ca.readAll();
    ca.close();
    const char *limit = std::getenv("QUORBEL_TEST_CHECK_LIMIT_MS");
    const std::chrono::milliseconds checkLimit = limit && std::atoi(limit) > 0
        ? std::chrono::milliseconds(std::atoi(limit))
        : std::chrono::milliseconds(LinkChecker::kPerLink);
    return runHistoryCommand(argc, argv, relay, checkLimit);
}
