// engine_cli: the openssl command line's engine work where the openssl program cannot run (the
// x86-64 program does not load an i386 engine library). Through libcrypto's own dynamic engine
// loader, as openssl does, with openssl's options and lines:
//   engine_cli engine -t -c ENGINE                 load, list what it implements, try it
//   engine_cli dgst -engine ENGINE -MD -r FILE     the digest MD of FILE by that engine
// ENGINE is a library path or an engine id.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Answers 1 rather than void so that main and its argument loops can leave with "return usage()",
// and the process exits non-zero on a bad command line.
int usage()
{
    std::fprintf(stderr, "usage: engine_cli engine -t -c ENGINE | dgst -engine ENGINE -MD -r FILE\n");
    return 1;
}

// A path goes through the dynamic engine; an id is looked up.
ENGINE* loadEngine(const std::string& which)
{
    // A slash is what marks a path: "./rtengine.so" is loaded from disk, while a bare
    // "rtengine.so" is looked up as an engine id.
    if (which.find('/') == std::string::npos)
        return ENGINE_by_id(which.c_str());
    // "dynamic" is a shell engine that takes on the identity of the library it loads, so the same
    // handle is the real engine afterwards. SO_PATH has to be set before LOAD, which reads it.
    ENGINE* e = ENGINE_by_id("dynamic");
    if (e && (ENGINE_ctrl_cmd_string(e, "SO_PATH", which.c_str(), 0) != 1 ||
              ENGINE_ctrl_cmd_string(e, "LOAD", nullptr, 0) != 1)) {
        // Dropping the half-configured shell leaves null as the one failure answer that callers
        // have to test.
        ENGINE_free(e);
        e = nullptr;
    }
    // This is a structural reference: the caller owes an ENGINE_free, and must call ENGINE_init
    // before using the engine for any work.
    return e;
}

// Appends to what is already in the list, so successive calls for ciphers, digests and key methods
// build one line: two names give "A, B", and a later call continues with ", C".
void addNames(std::string& list, int count, const int* nids)
{
    for (int i = 0; i < count; ++i) {
        // OBJ_nid2sn answers null for a number it does not know, and a std::string must not be
        // built from null.
        const char* name = OBJ_nid2sn(nids[i]);
        list += (list.empty() ? "" : ", ") + std::string(name ? name : "?");
    }
}

int engineCommand(const std::string& which, bool test, bool capabilities)
{
    ENGINE* e = loadEngine(which);
    if (!e) {
        std::printf("%s: cannot load the engine\n", which.c_str());
        return 1;
    }
    std::printf("(%s) %s\n", which.c_str(), ENGINE_get_name(e));
    // An engine loaded by path reports its own id, which differs from the path, so this second
    // line shows what the path turned into. When it was asked for by id the two are equal and the
    // line is left out.
    if (which != ENGINE_get_id(e))
        std::printf("Loaded: (%s) %s\n", ENGINE_get_id(e), ENGINE_get_name(e));
    if (capabilities) {
        std::string list;
        const int* nids = nullptr;
        int count = 0;
        // Called with a null result pointer, an engine's selector callback lists instead of
        // selecting: it points nids at an array the engine owns and returns its length. The array
        // is therefore not freed here. An engine without ciphers has no callback.
        if (ENGINE_CIPHERS_PTR ciphers = ENGINE_get_ciphers(e))
            count = ciphers(e, nullptr, &nids, 0), addNames(list, count, nids);
        if (ENGINE_DIGESTS_PTR digests = ENGINE_get_digests(e))
            count = digests(e, nullptr, &nids, 0), addNames(list, count, nids);
        if (ENGINE_PKEY_METHS_PTR methods = ENGINE_get_pkey_meths(e))
            count = methods(e, nullptr, &nids, 0), addNames(list, count, nids);
        std::printf(" [%s]\n", list.c_str());
    }
    int result = 0;
    if (test) {
        // ENGINE_init takes a functional reference on top of the structural one. ENGINE_finish
        // gives it back when init succeeded; the ENGINE_free below belongs to loadEngine's
        // reference.
        const bool available = ENGINE_init(e) == 1;
        std::printf("     [ %s ]\n", available ? "available" : "unavailable");
        if (available)
            ENGINE_finish(e);
        else
            result = 1;
    }
    ENGINE_free(e);
    return result;
}

int digestCommand(const std::string& which, const std::string& mdName, const std::string& file)
{
    ENGINE* e = loadEngine(which);
    if (!e || ENGINE_init(e) != 1 || ENGINE_set_default(e, ENGINE_METHOD_ALL) != 1) {
        std::fprintf(stderr, "invalid engine \"%s\"\n", which.c_str());
        return 1;
    }
    // Status goes to stderr, which leaves stdout with nothing but the digest line for a caller
    // that parses it.
    std::fprintf(stderr, "Engine \"%s\" set.\n", ENGINE_get_id(e));
    std::fflush(stderr);
    // The name must be OpenSSL's short name, in its exact case. An unknown one maps to the
    // undefined nid, md becomes null and the failure is reported through ok below.
    const EVP_MD* md = ENGINE_get_digest(e, OBJ_sn2nid(mdName.c_str()));
    std::ifstream in(file, std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    const std::string bytes = data.str();
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // The && order matters: md, the opened file and ctx are tested before the calls that use them.
    // Reading went through the stream buffer, so the state of in tells whether the file opened,
    // and an empty file is still digested.
    const bool ok = md && in && ctx && EVP_DigestInit_ex(ctx, md, e) == 1 &&
                    EVP_DigestUpdate(ctx, bytes.data(), bytes.size()) == 1 && EVP_DigestFinal_ex(ctx, value, &size) == 1;
    EVP_MD_CTX_free(ctx);
    // Both references are released before ok is examined, so the failing and the succeeding path
    // share the same cleanup.
    ENGINE_finish(e);
    ENGINE_free(e);
    if (!ok) {
        std::fprintf(stderr, "%s: no digest %s of %s\n", which.c_str(), mdName.c_str(), file.c_str());
        return 1;
    }
    for (unsigned int i = 0; i < size; ++i)
        std::printf("%02x", value[i]);
    std::printf(" *%s\n", file.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string command = argv[1];
    if (command == "engine") {
        bool test = false, capabilities = false;
        std::string which;
        for (int i = 2; i < argc; ++i) {
            if (!std::strcmp(argv[i], "-t"))
                test = true;
            else if (!std::strcmp(argv[i], "-c"))
                capabilities = true;
            else if (argv[i][0] != '-' && which.empty())
                which = argv[i];
            else
                return usage();
        }
        return which.empty() ? usage() : engineCommand(which, test, capabilities);
    }
    if (command == "dgst") {
        std::string which, md, file;
        bool coreutils = false; // -r, the only output form here
        for (int i = 2; i < argc; ++i) {
            // Tested before the generic dash branch, which would take "-engine" for a digest name.
            // If it is the last argument, it does land there as md "engine", and the empty engine
            // name then leads to usage.
            if (!std::strcmp(argv[i], "-engine") && i + 1 < argc)
                which = argv[++i];
            else if (!std::strcmp(argv[i], "-r"))
                coreutils = true;
            else if (argv[i][0] == '-' && md.empty())
                md = argv[i] + 1;
            else if (argv[i][0] != '-' && file.empty())
                file = argv[i];
            else
                return usage();
        }
        // A missing -r is refused rather than assumed, since the output is printed in that form
        // whatever was asked.
        return which.empty() || md.empty() || file.empty() || !coreutils ? usage() : digestCommand(which, md, file);
    }
    return usage();
}
