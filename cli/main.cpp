/*
 * Runs the upload command with RelayEndpoint::build() and returns its exit status.
 */
#include "uploadcommand.h"

#include "upload/relayendpoint.h"

int main(int argc, char *argv[])
{
    return runUploadCommand(argc, argv, RelayEndpoint::build());
}
