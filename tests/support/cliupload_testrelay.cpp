// quorbel-upload's own code, sending to the relay that a test or a benchmark names in this
// process's environment. Test builds only: the product reads nothing from its environment but
// the proxy variables.
//   QUORBEL_TEST_RELAY_PORT  port of the loopback relay (required)
//   QUORBEL_TEST_RELAY_CA    PEM file its certificate must chain to (required)
//   QUORBEL_TEST_RELAY_HOST  its host name (default localhost)
//   QUORBEL_TEST_HISTORY_BUSY_MS  how long the history waits for a lock (default the product's)
#include "cli/uploadcommand.h"
#include "upload/relayendpoint.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char *argv[])
{
    const char *port = std::getenv("QUORBEL_TEST_RELAY_PORT");
    const char *ca = std::getenv("QUORBEL_TEST_RELAY_CA");
    const char *host = std::getenv("QUORBEL_TEST_RELAY_HOST");
    std::ifstream caFile(ca ? ca : "");
    if (!port || !caFile) {
        std::fprintf(stderr,
            "%s: QUORBEL_TEST_RELAY_PORT and a readable QUORBEL_TEST_RELAY_CA are needed\n",
            argv[0]);
        return 3;
    }
    RelayEndpoint relay;
    relay.host = QString::fromLatin1(host && *host ? host : "localhost");
    relay.port = std::atoi(port);
    const std::string pem {std::istreambuf_iterator<char>(caFile), {}};
    relay.pinnedCaPem = QByteArray::fromStdString(pem);
    // Closed first, as the product opens nothing before: with stdout closed, the CA file would
    // hold its number and hide what the program does about it.
    caFile.close();
    std::optional<int> busyMs;
    if (const char *busy = std::getenv("QUORBEL_TEST_HISTORY_BUSY_MS"))
        busyMs = std::atoi(busy);
    return runUploadCommand(argc, argv, relay, busyMs);
}
