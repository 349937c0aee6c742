// Stand-in wrapper and converter for the loader's tests, steered by the files it is given.
// Wrapper (one argument, the settings file): the image file's content says what to do:
//   "sleep" sleep a minute; "sleep2:T" sleep two seconds, then as "ok:T"; "error:T" write
//   T as the error file; "none" write nothing; "ok:T" write T (HTML results wrapped in a
//   body); a PNG writes "png". $FIXTURE_RELAY names a real wrapper to run instead.
// Converter (-density D -quality Q input.pdf base.png): the PDF's content "sleep" sleeps a
// minute; "pages:A|B|C" writes base-1.png ... with those contents, the last page first.
// Every run appends a line to $FIXTURE_LOG: "wrapper <settings> <settings text>" or
// "convert <pid> <arguments joined by '|'>".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void log(const std::string& line)
{
    if (const char* path = std::getenv("FIXTURE_LOG"))
        std::ofstream(path, std::ios::app) << line << "\n";
}

// UTF-16LE to UTF-8 for the ASCII and Cyrillic texts of the tests.
std::string narrow(const std::string& bytes)
{
    std::string out;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const unsigned c = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string wide(const std::string& ascii)
{
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

std::string setting(const std::string& text, const std::string& key)
{
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, key.size() + 1, key + "=") == 0)
            return line.substr(key.size() + 1);
    return std::string();
}

int wrapper(const std::string& settings)
{
    const std::string text = narrow(read(settings));
    std::string flat = text;
    for (char& c : flat)
        if (c == '\n')
            c = '|';
    log("wrapper " + settings + " " + flat);
    if (const char* relay = std::getenv("FIXTURE_RELAY")) {
        ::execl(relay, relay, settings.c_str(), static_cast<char*>(nullptr));
        return 127;
    }
    const std::string image = read(setting(text, "Image"));
    const std::string result = setting(text, "Result");
    if (image == "sleep") {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    std::remove(settings.c_str());
    std::string body;
    if (image.compare(0, 6, "error:") == 0) {
        std::ofstream(settings + ".err", std::ios::binary) << wide(image.substr(6));
        return 0;
    }
    if (image == "none")
        return 0;
    if (image.compare(0, 7, "sleep2:") == 0) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        body = image.substr(7);
    } else if (image.compare(0, 3, "ok:") == 0) {
        body = image.substr(3);
    } else if (image.compare(0, 4, "\x89PNG") == 0) {
        body = "png";
    }
    const bool html = result.size() > 4 && (result.substr(result.size() - 4) == ".htm" || result.substr(result.size() - 5) == ".html");
    std::ofstream(result, std::ios::binary) << (html ? "<html><body>" + body + "</body></html>" : body);
    return 0;
}

int converter(int argc, char** argv)
{
    std::string joined;
    for (int i = 1; i < argc; ++i)
        joined += (i > 1 ? "|" : "") + std::string(argv[i]);
    char cwd[4096] = "";
    if (!::getcwd(cwd, sizeof cwd))
        cwd[0] = 0;
    log("convert " + std::to_string(::getpid()) + " " + joined + " cwd=" + cwd);
    const std::string pdf = read(argv[argc - 2]);
    std::string base = argv[argc - 1];
    base = base.substr(0, base.size() - 4);
    if (pdf == "sleep") {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    if (pdf.compare(0, 6, "pages:") != 0)
        return 1;
    std::vector<std::string> pages;
    std::istringstream in(pdf.substr(6));
    for (std::string page; std::getline(in, page, '|');)
        pages.push_back(page);
    for (size_t i = pages.size(); i-- > 0;)
        std::ofstream(base + "-" + std::to_string(i + 1) + ".png", std::ios::binary) << pages[i];
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2)
        return wrapper(argv[1]);
    if (argc == 7)
        return converter(argc, argv);
    return 2;
}
