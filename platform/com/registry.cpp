// The per-user registry: one folder per key, the values of a key in its ".values" file.
#include "winreg.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace com = winstandin::com;

namespace {

const char kValuesFile[] = ".values";

// What a non-predefined HKEY points to. It holds a path and no open file, so the key's folder can
// be deleted while the handle lives; calls then find the folder missing.
struct Key {
    std::string folder;
};

// Held around the folder and file work of the Reg functions, so that a read, change and write of
// one ".values" file is not mixed with another thread's. It is not recursive: the helpers below
// expect the caller to hold it and do not take it themselves.
std::mutex& registryLock()
{
    static std::mutex lock;
    return lock;
}

// Capitals are left out on purpose: key names are folded before they get here, and value names
// allow capitals separately. '%' is not plain either, so a literal one is written as %25 and
// decoding stays unambiguous.
bool isPlain(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' || c == '{' ||
           c == '}';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// UTF-8 back to UTF-16; false for bytes that are not UTF-8.
bool wideOf(const std::string& text, std::u16string& out)
{
    out.clear();
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length n and the top bits of the code point; each following byte
        // adds six more.
        uint32_t cp;
        size_t n;
        if (c < 0x80) {
            cp = c, n = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F, n = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F, n = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07, n = 4;
        } else {
            return false;
        }
        if (i + n > text.size())
            return false;
        for (size_t k = 1; k < n; ++k) {
            const unsigned char d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Indexed by n, the smallest code point that needs that many bytes. Longer spellings are
        // refused, so a name has one encoding: C0 80 gives cp 0, below 0x80, and fails. Surrogate
        // values are refused too.
        static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        // Split into a surrogate pair: for U+1F600 the rest is 0xF600, whose upper bits 0x3D give
        // D83D and whose lower ten bits 0x200 give DE00.
        if (cp >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += n;
    }
    return true;
}

bool decodeName(const std::string& folder, std::u16string& name, bool capitals);

// Folds ASCII letters only; names that differ in the case of an accented letter stay different.
char16_t fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool sameName(const std::u16string& a, const std::u16string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

// The parts are written as keyFolderName would write them, so opening Software\Classes under
// HKEY_CURRENT_USER reaches the same folder as HKEY_CLASSES_ROOT. Any other handle gives an empty
// string, on which isPredefined relies.
std::string predefinedFolder(HKEY key)
{
    const std::string root = com::registryRoot();
    if (key == HKEY_CLASSES_ROOT)
        return root + "/hkcu/software/classes";
    if (key == HKEY_CURRENT_USER)
        return root + "/hkcu";
    if (key == HKEY_LOCAL_MACHINE)
        return root + "/hklm";
    return std::string();
}

bool isPredefined(HKEY key) { return !predefinedFolder(key).empty(); }

// The folder of a key handle; empty for a handle that is none.
std::string folderOf(HKEY key)
{
    if (!key)
        return std::string();
    if (isPredefined(key))
        return predefinedFolder(key);
    // Anything that is neither null nor predefined is taken for a live Key, so the handle must
    // come from newHandle and not have been closed.
    return reinterpret_cast<Key*>(key)->folder;
}

// A subkey path "a\b\c" below the folder; false for an empty part or a name too long.
bool subFolder(const std::string& base, LPCWSTR subKey, std::string& out)
{
    // With a null or empty subKey the result is the base folder itself. Callers that must not act
    // on the key itself have to check for that, as RegDeleteKeyW does.
    out = base;
    if (!subKey || !*subKey)
        return true;
    std::u16string part;
    // Ends one part and adds it to the path. "a\b" gives base/a/b; "a\\b", a leading or a trailing
    // backslash leaves an empty part and fails.
    const auto take = [&]() {
        if (part.empty() || part.size() > 255)
            return false;
        out += "/" + com::keyFolderName(part);
        part.clear();
        return true;
    };
    for (LPCWSTR p = subKey; *p; ++p) {
        if (*p == u'\\') {
            if (!take())
                return false;
        } else {
            part.push_back(*p);
        }
    }
    // The last part has no backslash after it, so it is added here.
    return take();
}

bool isFolder(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Every folder of the path below the registry root, private to the user.
bool makeFolders(const std::string& path)
{
    // Starts past the leading '/', so "/a/b" makes "/a" and then "/a/b". Missing folders above the
    // registry root are made as well.
    size_t at = 1;
    for (;;) {
        const size_t slash = path.find('/', at);
        const std::string part = path.substr(0, slash);
        // EEXIST also comes up when a plain file has that name, which is why the end of the path
        // is checked with isFolder.
        if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return isFolder(path);
        at = slash + 1;
    }
}

// A values file that cannot be opened counts as a key without values and is a success; false means
// that the text did not parse.
bool readValues(const std::string& folder, std::vector<com::RegistryValue>& values)
{
    values.clear();
    std::ifstream in(folder + "/" + kValuesFile, std::ios::binary);
    if (!in)
        return true;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return com::parseValues(text, values);
}

// Written aside and renamed, so that a reader never sees half a file.
bool writeValues(const std::string& folder, const std::vector<com::RegistryValue>& values)
{
    const std::string path = folder + "/" + kValuesFile;
    // In the same folder, so that the rename stays within one file system and replaces the old
    // file in one step. The name is fixed, so two writers of one key must not run together; the
    // registry lock keeps threads apart.
    const std::string temp = path + ".new";
    const std::string text = com::formatValues(values);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    // write may take only part of the text, so it goes on from done until all is out.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            ::close(fd);
            ::unlink(temp.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // close can report a late write error, so the old file is replaced only after it succeeds.
    if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

std::vector<std::string> subfolders(const std::string& folder)
{
    std::vector<std::string> out;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return out;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        std::u16string key;
        // Leaves out ".", ".." and folders whose names are no encoded key name, such as one with a
        // capital letter.
        if (name[0] != '.' && com::keyNameOfFolder(name, key) && isFolder(folder + "/" + name))
            out.push_back(name);
    }
    ::closedir(dir);
    // readdir has no fixed order; sorting lets the indexes of RegEnumKeyExW mean the same from
    // call to call while the subkeys do not change.
    std::sort(out.begin(), out.end());
    return out;
}

// Works from the deepest folder up, as rmdir takes only empty folders. A failure stops it, and
// what was already removed stays removed.
bool removeTree(const std::string& folder)
{
    for (const std::string& sub : subfolders(folder))
        if (!removeTree(folder + "/" + sub))
            return false;
    ::unlink((folder + "/" + kValuesFile).c_str());
    // The unlink before this may fail merely because the key had no values; if anything is left in
    // the folder, rmdir fails and reports it.
    return ::rmdir(folder.c_str()) == 0;
}

// Null and "" both give the empty name, which stands for the default value.
std::u16string valueName(LPCWSTR name)
{
    std::u16string out;
    for (; name && *name; ++name)
        out.push_back(*name);
    return out;
}

HKEY newHandle(const std::string& folder)
{
    Key* key = new (std::nothrow) Key{folder};
    return reinterpret_cast<HKEY>(key);
}

// The folder of a subkey below a key handle.
LSTATUS keyFolder(HKEY key, LPCWSTR subKey, std::string& folder)
{
    const std::string base = folderOf(key);
    if (base.empty())
        return ERROR_INVALID_HANDLE;
    return subFolder(base, subKey, folder) ? ERROR_SUCCESS : ERROR_BADKEY;
}

} // namespace

namespace winstandin {
namespace com {

std::string registryRoot()
{
    // Read again on each call. A changed variable moves the predefined keys at once, while handles
    // already open keep the full path they were given.
    const char* dir = std::getenv("TESSARY_REGISTRY");
    if (dir && *dir)
        return dir;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.tessary-registry";
}

// Folding comes first, so names that differ only in ASCII case share a folder. "My Key" becomes
// "my%20key"; a '/' becomes %2F and so cannot start another folder level.
std::string keyFolderName(const std::u16string& name)
{
    static const char digits[] = "0123456789ABCDEF";
    std::u16string folded;
    for (char16_t c : name)
        folded.push_back(fold(c));
    std::string out;
    for (unsigned char c : utf8(folded)) {
        if (isPlain(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    // "." and ".." are no folder names of ours.
    if (out == "." || out == "..")
        out = out == "." ? "%2E" : "%2E%2E";
    return out;
}

bool keyNameOfFolder(const std::string& folder, std::u16string& name) { return decodeName(folder, name, false); }

} // namespace com
} // namespace winstandin

namespace {

// Key folders are folded to lower case; value names keep their capitals.
bool decodeName(const std::string& folder, std::u16string& name, bool capitals)
{
    std::string bytes;
    for (size_t i = 0; i < folder.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(folder[i]);
        if (c == '%') {
            // Both digits must lie within the text, so a name ending in "%" or "%4" is refused.
            if (i + 2 >= folder.size())
                return false;
            const int high = hexValue(folder[i + 1]), low = hexValue(folder[i + 2]);
            if (high < 0 || low < 0)
                return false;
            bytes.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else if (isPlain(c) || (capitals && c >= 'A' && c <= 'Z')) {
            bytes.push_back(static_cast<char>(c));
        } else {
            return false;
        }
    }
    // An empty name is refused; parseValues handles the default value's "@" before it calls this.
    return !bytes.empty() && wideOf(bytes, name);
}

} // namespace

namespace winstandin {
namespace com {

// Stops at the first bad line, leaving the values read before it in the vector, so the result must
// be used only on true. Empty text is valid and gives no values.
bool parseValues(const std::string& text, std::vector<RegistryValue>& values)
{
    values.clear();
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        // Splitting at blanks works because a space inside a name is stored as %20.
        std::istringstream fields(line);
        std::string name, type, hex, extra;
        if (!(fields >> name >> type))
            return false;
        // May find nothing, which is how a value without data is stored; hex then stays empty.
        fields >> hex;
        if (fields >> extra)
            return false;
        RegistryValue value;
        // A value really named "@" is stored as %40, so it is not confused with the default value.
        if (name != "@" && !decodeName(name, value.name, true))
            return false;
        // 4294967295, the largest DWORD, has ten digits. Limiting the length keeps strtoull far
        // from overflow, and the range check below does the rest.
        if (type.empty() || type.size() > 10 || type.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const unsigned long long t = std::strtoull(type.c_str(), nullptr, 10);
        if (t > 0xFFFFFFFFull || hex.size() % 2)
            return false;
        value.type = static_cast<DWORD>(t);
        for (size_t i = 0; i < hex.size(); i += 2) {
            const int high = hexValue(hex[i]), low = hexValue(hex[i + 1]);
            if (high < 0 || low < 0)
                return false;
            value.data.push_back(static_cast<uint8_t>(high * 16 + low));
        }
        // Names must differ by more than ASCII case, because lookups ignore it and would find only
        // the first. Two "@" lines fail here too.
        for (const RegistryValue& other : values)
            if (sameName(other.name, value.name))
                return false;
        values.push_back(std::move(value));
    }
    return true;
}

// The inverse of parseValues: "Path Two" of type 4 with the bytes 01 00 00 00 becomes "Path%20Two
// 4 01000000". Any change of the form has to be made in both.
std::string formatValues(const std::vector<RegistryValue>& values)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const RegistryValue& value : values) {
        // The name keeps its case: it goes through the percent form unfolded.
        std::string name;
        if (value.name.empty()) {
            name = "@";
        } else {
            for (unsigned char c : utf8(value.name)) {
                if (isPlain(c) || (c >= 'A' && c <= 'Z')) {
                    name.push_back(static_cast<char>(c));
                } else {
                    name.push_back('%');
                    name.push_back("0123456789ABCDEF"[c >> 4]);
                    name.push_back("0123456789ABCDEF"[c & 15]);
                }
            }
        }
        out += name + " " + std::to_string(value.type) + " ";
        for (uint8_t b : value.data) {
            out.push_back(digits[b >> 4]);
            out.push_back(digits[b & 15]);
        }
        out += "\n";
    }
    return out;
}

} // namespace com
} // namespace winstandin

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES, PHKEY result,
                        DWORD* disposition)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::string folder;
    if (LSTATUS rv = keyFolder(key, subKey, folder))
        return rv;
    std::lock_guard<std::mutex> guard(registryLock());
    // Asked before the folders are made, as afterwards a new key could not be told from an old
    // one.
    const bool existed = isFolder(folder);
    if (!existed && !makeFolders(folder))
        return ERROR_CANTWRITE;
    *result = newHandle(folder);
    if (!*result)
        return ERROR_NOT_ENOUGH_MEMORY;
    if (disposition)
        *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    return ERROR_SUCCESS;
}

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM, PHKEY result)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::string folder;
    if (LSTATUS rv = keyFolder(key, subKey, folder))
        return rv;
    std::lock_guard<std::mutex> guard(registryLock());
    if (!isFolder(folder))
        return ERROR_FILE_NOT_FOUND;
    *result = newHandle(folder);
    return *result ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
}

LSTATUS RegCloseKey(HKEY key)
{
    if (!key)
        return ERROR_INVALID_HANDLE;
    // The predefined handles are fixed numbers and not allocated, so only others are deleted.
    // After that the handle must not be used again.
    if (!isPredefined(key))
        delete reinterpret_cast<Key*>(key);
    return ERROR_SUCCESS;
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD size)
{
    const std::string folder = folderOf(key);
    if (folder.empty())
        return ERROR_INVALID_HANDLE;
    if (size && !data)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> guard(registryLock());
    // A predefined key can be used without being created first, so its folder may not exist yet.
    // For other handles a missing folder is an error and is not made again.
    if (isPredefined(key) && !makeFolders(folder))
        return ERROR_CANTWRITE;
    std::vector<com::RegistryValue> values;
    if (!isFolder(folder))
        return ERROR_BADKEY;  // deleted since it was opened
    if (!readValues(folder, values))
        values.clear();  // a damaged file is replaced
    const std::u16string wanted = valueName(name);
    // Carries the caller's spelling of the name, so replacing "path" through "Path" also changes
    // the capitals stored.
    com::RegistryValue value{wanted, type, std::vector<uint8_t>(data, data + size)};
    auto it = std::find_if(values.begin(), values.end(),
                           [&](const com::RegistryValue& v) { return sameName(v.name, wanted); });
    if (it == values.end())
        values.push_back(value);
    else
        *it = value;
    return writeValues(folder, values) ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, DWORD*, DWORD* type, BYTE* data, DWORD* size)
{
    const std::string folder = folderOf(key);
    if (folder.empty())
        return ERROR_INVALID_HANDLE;
    if (data && !size)
        return ERROR_INVALID_PARAMETER;
    std::vector<com::RegistryValue> values;
    {
        // The lock covers only the reading; the search below works on this call's own copy.
        std::lock_guard<std::mutex> guard(registryLock());
        if (!readValues(folder, values))
            return ERROR_FILE_NOT_FOUND;
    }
    const std::u16string wanted = valueName(name);
    for (const com::RegistryValue& value : values) {
        if (!sameName(value.name, wanted))
            continue;
        if (type)
            *type = value.type;
        const DWORD needed = static_cast<DWORD>(value.data.size());
        // On entry *size is the room in data. With 4 for a value of 10 bytes nothing is copied,
        // *size becomes 10 and the type is already set. A null data skips this and just asks for
        // the size.
        if (data && *size < needed) {
            *size = needed;
            return ERROR_MORE_DATA;
        }
        if (data && needed)
            std::memcpy(data, value.data.data(), needed);
        if (size)
            *size = needed;
        return ERROR_SUCCESS;
    }
    return ERROR_FILE_NOT_FOUND;
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name)
{
    const std::string folder = folderOf(key);
    if (folder.empty())
        return ERROR_INVALID_HANDLE;
    std::lock_guard<std::mutex> guard(registryLock());
    std::vector<com::RegistryValue> values;
    // Unlike RegSetValueExW, an unreadable values file is left as it is and reported as not found.
    if (!readValues(folder, values))
        return ERROR_FILE_NOT_FOUND;
    const std::u16string wanted = valueName(name);
    const auto it = std::find_if(values.begin(), values.end(),
                                 [&](const com::RegistryValue& v) { return sameName(v.name, wanted); });
    if (it == values.end())
        return ERROR_FILE_NOT_FOUND;
    values.erase(it);
    // Removing the last value leaves an empty file, which reads back as no values.
    return writeValues(folder, values) ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey)
{
    std::string folder;
    if (LSTATUS rv = keyFolder(key, subKey, folder))
        return rv;
    // Without a subkey name, folder is the open key itself, which this call must not remove.
    if (!subKey || !*subKey)
        return ERROR_BADKEY;
    std::lock_guard<std::mutex> guard(registryLock());
    if (!isFolder(folder))
        return ERROR_FILE_NOT_FOUND;
    // Checked before the values file is unlinked, so a refused delete leaves the key's values in
    // place.
    if (!subfolders(folder).empty())
        return ERROR_ACCESS_DENIED;
    ::unlink((folder + "/" + kValuesFile).c_str());
    return ::rmdir(folder.c_str()) == 0 ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey)
{
    std::string folder;
    if (LSTATUS rv = keyFolder(key, subKey, folder))
        return rv;
    std::lock_guard<std::mutex> guard(registryLock());
    if (!isFolder(folder))
        return ERROR_FILE_NOT_FOUND;
    // The path is the open key's own here, so its folder is kept and the handle stays usable.
    if (!subKey || !*subKey) {
        // The key itself stays, emptied of subkeys and values.
        for (const std::string& sub : subfolders(folder))
            if (!removeTree(folder + "/" + sub))
                return ERROR_ACCESS_DENIED;
        ::unlink((folder + "/" + kValuesFile).c_str());
        return ERROR_SUCCESS;
    }
    return removeTree(folder) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* nameLength, DWORD*, LPWSTR, DWORD*, void*)
{
    const std::string folder = folderOf(key);
    if (folder.empty())
        return ERROR_INVALID_HANDLE;
    if (!name || !nameLength)
        return ERROR_INVALID_PARAMETER;
    std::vector<std::string> subs;
    {
        std::lock_guard<std::mutex> guard(registryLock());
        // Listed afresh on each call, so deleting while counting up skips keys: with a, b, c,
        // after a is deleted at index 0, index 1 is c. Delete at index 0 again, or count down.
        subs = subfolders(folder);
    }
    if (index >= subs.size())
        return ERROR_NO_MORE_ITEMS;
    std::u16string text;
    // The result needs no check, as subfolders keeps only names that decode.
    com::keyNameOfFolder(subs[index], text);
    // *nameLength counts the terminator on entry but not on return: "abc" needs 4 and comes back
    // as 3. When the room is too small, it is left unchanged.
    if (*nameLength <= text.size())
        return ERROR_MORE_DATA;
    std::copy(text.begin(), text.end(), name);
    name[text.size()] = 0;
    *nameLength = static_cast<DWORD>(text.size());
    return ERROR_SUCCESS;
}
