/*
 * Hands the command line and the built relay endpoint to runHistoryCommand.
 */
#include "historycommand.h"

#include "upload/relayendpoint.h"

int main(int argc, char *argv[])
{
    return runHistoryCommand(argc, argv, RelayEndpoint::build());
}
