// addin-probe: drives one add-in object from the shell, as Tessary would.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "AddInHost.h"

using namespace addinhost;

namespace {

const char* const kUsage =
    "usage: addin-probe [OPTIONS] LIBRARY CLASS [ACTION...]\n"
    "\n"
    "Loads LIBRARY, creates an object of CLASS as Tessary does (GetClassNames, GetClassObject,\n"
    "SetPlatformCapabilities where exported, Init, setMemManager), runs the actions in order,\n"
    "then Done and DestroyObject.\n"
    "\n"
    "Options:\n"
    "  -o, --out PATH     save binary answers to PATH (the second one to PATH.2, and so on)\n"
    "  --caps N           value passed to SetPlatformCapabilities (default 1)\n"
    "  --locale TEXT      call SetLocale with TEXT after Init\n"
    "  -h, --help         this text\n"
    "\n"
    "Actions:\n"
    "  info               GetInfo\n"
    "  names              the class names the library offers\n"
    "  ext                RegisterExtensionAs\n"
    "  list               every property and method with both names\n"
    "  find NAME          FindProp and FindMethod of NAME\n"
    "  get NAME           FindProp, IsPropReadable, GetPropVal\n"
    "  set NAME=VALUE     FindProp, IsPropWritable, SetPropVal\n"
    "  call METHOD [ARG]...  FindMethod, GetNParams, HasRetVal, missing arguments from\n"
    "                     GetParamDefValue, then CallAsFunc or CallAsProc; the arguments\n"
    "                     run up to the next action word\n"
    "Properties and methods are found by their English or Russian name. NAME may also be #N,\n"
    "the index N itself, used without FindProp/FindMethod and without the access checks.\n"
    "\n"
    "Values (VALUE, ARG):\n"
    "  TEXT               plain text is a string (wide, as Tessary passes strings)\n"
    "  str:TEXT           a string; write str:get to pass an action word as text\n"
    "  astr:TEXT          a narrow (8-bit) string\n"
    "  int:N  int64:N     32-bit and 64-bit integers\n"
    "  double:X           a floating-point number\n"
    "  bool:true  bool:false\n"
    "  file:PATH          the bytes of a file, as binary data\n"
    "  empty  null        the empty and the null value\n"
    "\n"
    "Output, one line per answer, in the same value syntax:\n"
    "  GetInfo = 3003\n"
    "  FindProp NAME = INDEX      FindMethod NAME = INDEX\n"
    "  NAME = VALUE               a property read\n"
    "  NAME: ok | failed | not found | not readable | not writable\n"
    "  METHOD: ok | failed | not found, then METHOD = VALUE for the result and\n"
    "  METHOD[I] = VALUE for every parameter the call changed\n"
    "  blob:N bytes -> PATH       binary answers (saved with --out)\n"
    "Callbacks appear where they happen:\n"
    "  AddError: CODE SOURCE DESCRIPTION STATUS\n"
    "  ExternalEvent: SOURCE MESSAGE DATA     Alert: TEXT     Confirm: TEXT     StatusLine: TEXT\n"
    "\n"
    "Exit status: 0 when every action succeeded, 1 when one failed, 2 for bad usage,\n"
    "3 when the library or the object could not be made.\n";

// Serves two purposes: it checks the first word of each action, and it marks where the arguments
// of a call end. A word added here also needs a branch in the action loop of main, otherwise it is
// accepted and does nothing.
bool isAction(const std::string& word)
{
    return word == "info" || word == "names" || word == "ext" || word == "list" || word == "find" ||
           word == "get" || word == "set" || word == "call";
}

// Reads "#N" as a decimal index: "#12" gives 12, while "#" is too short and "#1x" stops at the x,
// so both are left to be treated as names. On false, *index is not touched.
bool indexOf(const std::string& name, long* index)
{
    if (name.size() < 2 || name[0] != '#')
        return false;
    char* end = nullptr;
    long v = std::strtol(name.c_str() + 1, &end, 10);
    if (*end != '\0')
        return false;
    *index = v;
    return true;
}

// Carries the output path and the count of binary answers from one action to the next, so that
// each saved answer gets its own file name.
class Probe {
public:
    std::string outPath;
    // Goes up before the file is written, so a failed write uses up its number as well.
    int saved = 0;

    // Gives the text to print for a value and, for a blob with an output path set, writes the
    // bytes as a side effect. Call it once for each printed answer, because a second call would
    // save the blob again under the next name.
    std::string show(const Value& value)
    {
        if (value.type != TV_BLOB)
            return value.toString();
        std::string text = value.toString();
        if (outPath.empty())
            return text;
        ++saved;
        // With --out a.bin the answers go to a.bin, a.bin.2, a.bin.3 and so on.
        std::string path = saved == 1 ? outPath : outPath + "." + std::to_string(saved);
        std::ofstream out(path, std::ios::binary);
        out.write(value.bytes.data(), static_cast<std::streamsize>(value.bytes.size()));
        // Closing flushes the buffer, so the test below sees a late write error as well as a
        // failed open.
        out.close();
        if (!out)
            return text + " (cannot write " + path + ")";
        return text + " -> " + path;
    }
};

// The flush in std::endl puts each line out at once, so what was said before an add-in brings the
// process down is not lost. The host uses the same function to echo callbacks, which keeps them in
// order with the answers.
void say(const std::string& line)
{
    std::cout << line << std::endl;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    Probe probe;
    ConnectOptions options;
    std::size_t i = 0;
    // Options are read only up to the first word that is not one, so they have to stand before
    // LIBRARY. An option whose value is absent, such as a final --caps, fails its own test and
    // ends in the unknown option branch.
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h" || a == "--help") {
            std::cout << kUsage;
            return 0;
        } else if ((a == "-o" || a == "--out") && i + 1 < args.size()) {
            probe.outPath = args[++i];
        } else if (a == "--caps" && i + 1 < args.size()) {
            char* end = nullptr;
            options.capabilities = static_cast<int>(std::strtol(args[++i].c_str(), &end, 10));
            // The number has to fill the whole word: for "2x" strtol stops at the x and the value
            // is refused.
            if (*end != '\0') {
                std::cerr << "addin-probe: bad --caps value\n";
                return 2;
            }
        } else if (a == "--locale" && i + 1 < args.size()) {
            options.haveLocale = true;
            options.locale = args[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            std::cerr << "addin-probe: unknown option " << a << "\n" << kUsage;
            return 2;
        } else {
            break;
        }
    }
    // The loop leaves i at args.size() at most, so this unsigned subtraction cannot wrap.
    if (args.size() - i < 2) {
        std::cerr << kUsage;
        return 2;
    }
    const std::string libraryPath = args[i++];
    const std::string className = args[i++];

    // Check the whole command line before anything is loaded.
    struct Action {
        std::string word;
        // For set this is cut down to the part before the equals sign; it stays empty for actions
        // that take no name.
        std::string name;
        // Exactly one value for set, any number for call, none for the others.
        std::vector<Value> values;
    };
    // Each value is parsed in this pass too, so a bad last argument ends the run with status 2
    // before the first action has had any effect.
    std::vector<Action> actions;
    while (i < args.size()) {
        Action action;
        action.word = args[i++];
        if (!isAction(action.word)) {
            std::cerr << "addin-probe: unknown action \"" << action.word << "\"\n";
            return 2;
        }
        if (action.word == "find" || action.word == "get" || action.word == "set" || action.word == "call") {
            if (i >= args.size()) {
                std::cerr << "addin-probe: " << action.word << " needs a name\n";
                return 2;
            }
            action.name = args[i++];
        }
        std::string error;
        if (action.word == "set") {
            // Splits at the first equals sign, so the value may contain more of them: "Text=a=b"
            // sets Text to "a=b". A name cannot contain one.
            std::string::size_type eq = action.name.find('=');
            if (eq == std::string::npos) {
                std::cerr << "addin-probe: set needs NAME=VALUE\n";
                return 2;
            }
            Value value;
            if (!parseValue(action.name.substr(eq + 1), &value, &error)) {
                std::cerr << "addin-probe: " << error << "\n";
                return 2;
            }
            action.values.push_back(value);
            // The name is shortened last because the value above is still cut out of the full
            // text.
            action.name = action.name.substr(0, eq);
        } else if (action.word == "call") {
            // Takes words up to the next action: "call Echo str:get get Text" gives Echo one
            // argument and then starts a get. The prefix makes str:get differ from the action
            // word.
            while (i < args.size() && !isAction(args[i])) {
                Value value;
                if (!parseValue(args[i++], &value, &error)) {
                    std::cerr << "addin-probe: " << error << "\n";
                    return 2;
                }
                action.values.push_back(value);
            }
        }
        actions.push_back(action);
    }

    std::string error;
    std::shared_ptr<AddInLibrary> library = AddInLibrary::open(libraryPath, &error);
    if (!library) {
        std::cerr << "addin-probe: " << error << "\n";
        return 3;
    }
    // Declared after library, so on leaving main the object is destroyed before this reference to
    // its library is dropped.
    std::unique_ptr<AddInObject> object = library->create(className, options, &error);
    if (!object) {
        std::cerr << "addin-probe: " << error << "\n";
        return 3;
    }
    // The echo belongs to the object's host, so it can be set only once create has returned an
    // object.
    object->host().setEcho(say);
    // An object may exist without being connected. No action is run on it, and the exit status is
    // the same as for no object at all.
    if (!object->connected()) {
        std::cerr << "addin-probe: " << error << "\n";
        return 3;
    }

    // Cleared when ext, get, set or call does not succeed. The actions after it still run, and
    // only the exit status tells the difference.
    bool allOk = true;
    for (const Action& action : actions) {
        long index = -1;
        // An action without a name has an empty one here, which indexOf turns down.
        const bool byIndex = indexOf(action.name, &index);
        if (action.word == "info") {
            say("GetInfo = " + std::to_string(object->getInfo()));
        } else if (action.word == "names") {
            say("GetClassNames = " + library->classNames());
        } else if (action.word == "ext") {
            bool answer = false;
            HostText name = object->registerExtensionAs(&answer);
            say(std::string("RegisterExtensionAs: ") + (answer ? "ok" : "failed"));
            allOk = allOk && answer;
            if (answer)
                say("RegisterExtensionAs = " + (name.isNull ? std::string("null") : "str:" + name.text));
        } else if (action.word == "list") {
            IComponentBase* c = object->component();
            const long props = c->GetNProps();
            for (long n = 0; n < props; ++n) {
                // Two letters in fixed places: "rw" for both, "r-" for read only, "-w" for write
                // only.
                std::string access = std::string(c->IsPropReadable(n) ? "r" : "-") + (c->IsPropWritable(n) ? "w" : "-");
                say("prop " + std::to_string(n) + ": " + object->propName(n, 0).text + " / " +
                    object->propName(n, 1).text + " " + access);
            }
            const long methods = c->GetNMethods();
            for (long n = 0; n < methods; ++n) {
                say("method " + std::to_string(n) + ": " + object->methodName(n, 0).text + " / " +
                    object->methodName(n, 1).text + " params=" + std::to_string(c->GetNParams(n)) +
                    (c->HasRetVal(n) ? " function" : " procedure"));
            }
        } else if (action.word == "find") {
            say("FindProp " + action.name + " = " + std::to_string(object->findProp(action.name)));
            say("FindMethod " + action.name + " = " + std::to_string(object->findMethod(action.name)));
        } else if (action.word == "get") {
            Value value;
            Status status = byIndex ? object->getPropAt(index, &value) : object->getProp(action.name, &value);
            if (status == Status::Ok)
                say(action.name + " = " + probe.show(value));
            else
                say(action.name + ": " + statusText(status));
            allOk = allOk && status == Status::Ok;
        } else if (action.word == "set") {
            // The parse pass stored one value for each set, so values[0] exists.
            Status status = byIndex ? object->setPropAt(index, action.values[0])
                                    : object->setProp(action.name, action.values[0]);
            say(action.name + ": " + statusText(status));
            allOk = allOk && status == Status::Ok;
        } else if (action.word == "call") {
            // With an index there is no lookup by name, so HasRetVal is asked here and its answer
            // handed to callAt.
            CallResult result = byIndex
                                    ? object->callAt(index, action.values, object->component()->HasRetVal(index))
                                    : object->call(action.name, action.values);
            say(action.name + ": " + statusText(result.status));
            // Tests hasResult and not success, so a result that came with another status than not
            // found is still shown.
            if (result.status != Status::NotFound && result.hasResult)
                say(action.name + " = " + probe.show(result.result));
            for (std::size_t p = 0; p < result.params.size(); ++p) {
                // A parameter beyond the given arguments has nothing to be compared with and is
                // printed in any case; testing that first also keeps values[p] in range. With one
                // argument given and two parameters, [1] is shown every time and [0] only if its
                // text differs.
                bool changed = p >= action.values.size() || result.params[p].toString() != action.values[p].toString();
                if (changed)
                    say(action.name + "[" + std::to_string(p) + "] = " + probe.show(result.params[p]));
            }
            allOk = allOk && result.status == Status::Ok;
        }
    }
    // Closed here, while library still holds the add-in and the echo is still set.
    object->close();
    return allOk ? 0 : 1;
}
