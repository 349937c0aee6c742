// pdf-to-png -density DPI -quality Q input.pdf output.png
// The PDF converter of the OCR loader: every page of input.pdf becomes output-N.png
// (N from 1, as pdftoppm numbers them). It becomes pdftoppm itself, so that ending this
// process ends the conversion.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: pdf-to-png [-density DPI] [-quality Q] input.pdf output.png\n");
    return 2;
}

bool digits(const std::string& s)
{
    return !s.empty() && s.size() <= 5 && s.find_first_not_of("0123456789") == std::string::npos;
}

// A path that cannot be taken for an option.
std::string plainPath(const std::string& path)
{
    return !path.empty() && path[0] == '-' ? "./" + path : path;
}

} // namespace

int main(int argc, char** argv)
{
    std::string density = "200";
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "-density" || a == "-quality") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (!digits(value))
                return usage();
            if (a == "-density")
                density = value;
            continue; // the PNG pages are lossless whatever the quality
        }
        paths.push_back(a);
    }
    if (paths.size() != 2 || paths[1].size() < 5 || paths[1].compare(paths[1].size() - 4, 4, ".png") != 0)
        return usage();
    const std::string root = plainPath(paths[1].substr(0, paths[1].size() - 4));
    std::vector<std::string> args = {"pdftoppm", "-r", density, "-png", plainPath(paths[0]), root};
    std::vector<char*> pointers;
    for (auto& a : args)
        pointers.push_back(&a[0]);
    pointers.push_back(nullptr);
    ::execvp("pdftoppm", pointers.data());
    std::fprintf(stderr, "pdf-to-png: cannot start pdftoppm: %s\n", std::strerror(errno));
    return 127;
}
