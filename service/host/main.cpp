// CartivoService: the cart's background service (see CommandLine.h).
#include "service/host/Assembly.h"
#include "service/host/CommandLine.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    return Cartivo::Service::runCommandLine(args, Cartivo::Service::assembleServiceComponents);
}
