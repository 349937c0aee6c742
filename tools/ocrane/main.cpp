// Ocrane: recognises the image named in the settings file given as the only argument.
#include <string>
#include <vector>

#include "Ocrane.h"

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return ocrane::run(arguments);
}
