// A software GOST token behind the Cryptoki interface. Tokens live in the folder named by
// TESSARY_TOKEN_DIR: every subfolder "slot<N>" is a reader, and its file "token", when
// present, is the token in it. PINs are kept only as salted PBKDF2 hashes; private keys are
// sealed under a token key that is kept wrapped under each PIN. Every change is made under
// the token's lock on the files as they are on disk then, so several processes can share a
// token; every file we write is readable by its owner alone.

#include "certificate_info.h"
#include "cryptoki_types.h"
#include "gost_crypto.h"
#include "token_store.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// Implements a Cryptoki module whose tokens are folders and files on disk. Calls that touch slots
// or sessions take one process-wide mutex, resolve a handle to its Session and Slot, and work on
// in-memory copies that are read again when a file's stamp has changed. Writes to the token file
// go through changeToken and writes to the object file through rewriteObjects; both hold the
// slot's file lock and start from what is on disk. C_Login puts the unwrapped token key into the
// slot, store seals new private keys under it, and signing unseals one key for one use.
// C_Initialize must come first, then a session, and an Init call before its Update, Final or
// one-call form.
#define TOKEN_EXPORT extern "C" __attribute__((visibility("default")))

using namespace cryptoki;

namespace {

// The count is not part of the PIN records, which hold only a salt and a result. Changing it makes
// the PIN hashes and wrapped token keys already on disk fail to match.
constexpr int kPbkdf2Iterations = 20000;
// The PIN limits are in bytes and are checked where a PIN is set or a token initialised. C_Login
// and the old PIN of C_SetPIN are not held to them, so a wrong length there simply counts as a
// wrong PIN.
constexpr CK_ULONG kMinPin = 6;
constexpr CK_ULONG kMaxPin = 32;
// Inclusive: scanSlots tries the ids 0 to 99, that is 100 folder names.
constexpr CK_ULONG kMaxSlot = 99;
// Counted per slot and within this process, since gSessions knows nothing of other processes.
constexpr CK_ULONG kMaxSessions = 16;
// The tenth wrong PIN in a row locks that PIN. The counters are in the token file, so they outlast
// the process and are shared with others using the token.
constexpr unsigned kPinTries = 10;
constexpr CK_RV CKR_SESSION_COUNT = 0xB1;
constexpr CK_FLAGS CKF_USER_PIN_COUNT_LOW = 0x10000, CKF_USER_PIN_FINAL_TRY = 0x20000,
                   CKF_USER_PIN_LOCKED = 0x40000, CKF_SO_PIN_COUNT_LOW = 0x100000,
                   CKF_SO_PIN_FINAL_TRY = 0x200000, CKF_SO_PIN_LOCKED = 0x400000;

// What C_GetMechanismInfo reports, with key sizes in bits and zeros for digests, which take no
// key. Starting an operation does not consult this table: mechanismBits, C_DigestInit and
// C_GenerateKeyPair name their mechanisms themselves, so a new row needs support there too.
struct MechanismRow {
    CK_MECHANISM_TYPE type;
    CK_ULONG minKey;
    CK_ULONG maxKey;
    CK_FLAGS flags;
};

// The TC26 GOST R 34.10-2012 / 34.11-2012 set.
const MechanismRow kMechanisms[] = {
    {CKM_GOSTR3410_KEY_PAIR_GEN, 256, 256, CKF_GENERATE_KEY_PAIR},
    {CKM_GOSTR3410_512_KEY_PAIR_GEN, 512, 512, CKF_GENERATE_KEY_PAIR},
    {CKM_GOSTR3410, 256, 256, CKF_SIGN | CKF_VERIFY},
    {CKM_GOSTR3410_512, 512, 512, CKF_SIGN | CKF_VERIFY},
    {CKM_GOSTR3410_WITH_GOSTR3411_12_256, 256, 256, CKF_SIGN | CKF_VERIFY},
    {CKM_GOSTR3410_WITH_GOSTR3411_12_512, 512, 512, CKF_SIGN | CKF_VERIFY},
    {CKM_GOSTR3411_12_256, 0, 0, CKF_DIGEST},
    {CKM_GOSTR3411_12_512, 0, 0, CKF_DIGEST},
};

// An object: its attributes, and for keys the OpenSSL form, which no attribute ever shows:
// the SubjectPublicKeyInfo of a public key in the clear, a private key's DER sealed under
// the token key (in the clear only for session objects).
struct Object {
    // Raw value bytes by type. Booleans are one byte, and numbers have the size and byte order of
    // CK_ULONG in this process; ulongBytes writes that form and ulongOf reads it.
    std::map<CK_ATTRIBUTE_TYPE, std::string> attributes;
    // Emptied once the sealed form has been made, so a token object's private key is here only
    // while it comes from an older file and has not been sealed yet.
    std::string keyData;
    // Sealed with the object's uid as associated data, so it opens only together with the uid it
    // was sealed for.
    std::string sealed;
    std::string uid; // of token objects: the line's id in the object file
    bool onToken = false;
    // Stays 0 for token objects. Session handles start at 1, so closing a session cannot match a
    // token object by its owner.
    CK_SESSION_HANDLE owner = 0; // session objects die with their session
};

// What identifies one version of a file: a rename gives a new inode.
struct FileStamp {
    // A stamp with default values stands for a file that is missing or was not read.
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    // Nanoseconds since the epoch, so that two writes within one second still differ where the
    // file system records finer times.
    long long modified = 0;
    // Two stamps of a missing file compare equal. Callers that skip a read on equality therefore
    // also ask whether the token is present or the file exists.
    bool operator==(const FileStamp& o) const
    {
        return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
               modified == o.modified;
    }
};

// One reader as this process sees it: a cache of the token and object files, plus login state and
// secrets that stay in memory. Code that holds gLock may change it; what is on disk also needs a
// SlotLock.
struct Slot {
    CK_SLOT_ID id = 0;
    std::string folder;
    // True when the token file could be read. An empty file counts, and is a token that is not
    // initialised yet.
    bool present = false;
    gosttoken::TokenFile token;
    // Login belongs to the slot, so all sessions this process has on it share one state, including
    // those opened later.
    int loggedIn = -1; // CKU_SO, CKU_USER, or -1
    // Token objects and session objects share this map. mergeObjects rebuilds the former from the
    // file and carries the latter over.
    std::map<CK_OBJECT_HANDLE, Object> objects;
    std::string tokenKey; // unwrapped while a user or the SO who could unwrap it is logged in
    std::string soPin;    // while the SO is logged in: wraps the key of a token made by an older module
    FileStamp tokenStamp, objectsStamp;
    // The open descriptor of the ".lock" file while the lock is held, and -1 otherwise or when
    // locking failed.
    int lockFd = -1;
    // How many SlotLock objects are alive for this slot; only the outermost one locks and unlocks.
    int lockDepth = 0;
};

// One digest, sign or verify operation; data collected for the multi-part forms.
struct Operation {
    // Cleared by assigning a fresh Operation, which drops the collected data and the key handle
    // with it.
    bool active = false;
    CK_MECHANISM_TYPE mechanism = 0;
    // A handle and not a pointer, because a merge of the object file rebuilds the objects while an
    // operation may stay open. It is looked up again when the operation finishes.
    CK_OBJECT_HANDLE key = 0;
    std::string data;
};

struct Session {
    CK_SLOT_ID slot;
    CK_FLAGS flags;
    bool finding = false;
    // Handles matched by C_FindObjectsInit and not handed out yet; C_FindObjects takes them from
    // the front.
    std::vector<CK_OBJECT_HANDLE> found;
    Operation digest, sign, verify;
};

// Guards all the state below. It is not recursive, so the helpers expect it to be held and do not
// lock it, and an exported function must not call another one that takes it.
std::mutex gLock;
bool gInitialised = false;
// A std::map keeps its elements in place, so a Slot pointer or reference stays valid until the map
// is cleared at initialisation or finalisation. Slots are found only by scanSlots, so a folder
// added later appears after the next C_Initialize.
std::map<CK_SLOT_ID, Slot> gSlots;
std::map<CK_SESSION_HANDLE, Session> gSessions;
// Not reset by C_Finalize, so a handle from before it does not name a session opened afterwards.
// Starting at 1 leaves 0 free as no handle.
CK_SESSION_HANDLE gNextSession = 1;
// Shared by all slots and never taken back, so a handle is not reused within the process. store
// relies on 0 meaning that no object was found.
CK_OBJECT_HANDLE gNextObject = 1;

// Cryptoki text fields are blank-padded and have no terminator. "Tessary" in a field of 32 gives 7
// bytes and 25 spaces; longer text is cut at size bytes.
void padInto(CK_UTF8CHAR* out, std::size_t size, const std::string& text)
{
    std::memset(out, ' ', size);
    std::memcpy(out, text.data(), std::min(size, text.size()));
}

std::string toHex(const unsigned char* data, std::size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        // High half first: the byte 0xA7 gives 'a' and then '7'.
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// Accepts just what toHex writes: an even number of lowercase digits, so "A7" is refused. Empty
// text succeeds with no bytes. After a failure out may hold the bytes decoded before the bad
// digit.
bool fromHex(const std::string& text, std::vector<unsigned char>& out)
{
    if (text.size() % 2)
        return false;
    out.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        auto v = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            return -1;
        };
        int hi = v(text[i]), lo = v(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        // For "a7" hi is 10 and lo is 7, giving 10 * 16 + 7 = 167.
        out.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return true;
}

// Fills exactly 32 bytes at out. Both the stored PIN hash and the key that wraps the token key
// come from here, and they differ only through their salts.
bool derive(const unsigned char* pin, std::size_t pinLength, const unsigned char* salt, std::size_t saltLength,
            unsigned char* out)
{
    return PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(pin), static_cast<int>(pinLength), salt,
                             static_cast<int>(saltLength), kPbkdf2Iterations, EVP_sha256(), 32, out) == 1;
}

// Builds "salt:hash" in hex: 32 digits, a colon and 64 digits, 97 characters in all. The salt is
// new each time, so setting the same PIN twice gives different records.
bool hashPin(const unsigned char* pin, std::size_t length, std::string& record)
{
    unsigned char salt[16], hash[32];
    if (RAND_bytes(salt, sizeof salt) != 1 || !derive(pin, length, salt, sizeof salt, hash))
        return false;
    record = toHex(salt, sizeof salt) + ":" + toHex(hash, sizeof hash);
    OPENSSL_cleanse(hash, sizeof hash);
    return true;
}

bool pinMatches(const std::string& record, const unsigned char* pin, std::size_t length)
{
    std::size_t colon = record.find(':');
    std::vector<unsigned char> salt, expected;
    // A malformed record answers like a wrong PIN. The size is checked because the comparison
    // below reads 32 bytes from expected.
    if (colon == std::string::npos || !fromHex(record.substr(0, colon), salt) ||
        !fromHex(record.substr(colon + 1), expected) || expected.size() != 32)
        return false;
    unsigned char hash[32];
    if (!derive(pin, length, salt.data(), salt.size(), hash))
        return false;
    // Compares in constant time, so the time taken does not tell how many leading bytes agree.
    bool same = CRYPTO_memcmp(hash, expected.data(), 32) == 0;
    OPENSSL_cleanse(hash, sizeof hash);
    return same;
}

// The token key under a key derived from a PIN: "salt:sealed key" in hex, bound to the role.
bool wrapTokenKey(const std::string& tokenKey, const unsigned char* pin, std::size_t length, const char* role,
                  std::string& record)
{
    // The salt must not be the one of the PIN hash: with equal salts the hash kept readable in the
    // token file would be the wrapping key itself.
    unsigned char salt[16], kek[32];
    if (RAND_bytes(salt, sizeof salt) != 1 || !derive(pin, length, salt, sizeof salt, kek))
        return false;
    std::string sealed;
    bool ok = gosttoken::seal(std::string(reinterpret_cast<char*>(kek), 32), role, tokenKey, sealed);
    OPENSSL_cleanse(kek, sizeof kek);
    // The sealed key is 12 + 32 + 16 = 60 bytes, so the record has 32 + 1 + 120 = 153 characters.
    if (ok)
        record = toHex(salt, sizeof salt) + ":" +
                 toHex(reinterpret_cast<const unsigned char*>(sealed.data()), sealed.size());
    return ok;
}

// Reverses wrapTokenKey. The role must be the one used for wrapping, since it is the associated
// data: a record made for "so" does not open as "user". A wrong PIN shows up as a failed unseal,
// because it derives another key.
bool unwrapTokenKey(const std::string& record, const unsigned char* pin, std::size_t length, const char* role,
                    std::string& tokenKey)
{
    std::size_t colon = record.find(':');
    std::vector<unsigned char> salt, sealed;
    if (colon == std::string::npos || !fromHex(record.substr(0, colon), salt) ||
        !fromHex(record.substr(colon + 1), sealed))
        return false;
    unsigned char kek[32];
    if (!derive(pin, length, salt.data(), salt.size(), kek))
        return false;
    // The length is checked too, because the result is used as an AES-256 key, which has 32 bytes.
    bool ok = gosttoken::unseal(std::string(reinterpret_cast<char*>(kek), 32), role,
                                std::string(sealed.begin(), sealed.end()), tokenKey) &&
              tokenKey.size() == 32;
    OPENSSL_cleanse(kek, sizeof kek);
    return ok;
}

bool newTokenKey(std::string& key)
{
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return false;
    key.assign(reinterpret_cast<char*>(bytes), sizeof bytes);
    OPENSSL_cleanse(bytes, sizeof bytes);
    return true;
}

// A fingerprint that can be kept in the clear and tells whether a key in memory belongs to the
// token on disk. It is the first 16 bytes of a SHA-256 over a fixed prefix and the key, as 32 hex
// digits, or empty when hashing fails.
std::string keyIdOf(const std::string& tokenKey)
{
    unsigned char digest[32];
    const std::string text = "token key id:" + tokenKey;
    if (EVP_Digest(text.data(), text.size(), digest, nullptr, EVP_sha256(), nullptr) != 1)
        return std::string();
    return toHex(digest, 16);
}

// Gives 32 hex digits, or an empty string when the random generator fails; store must refuse the
// empty one, because the uid ties an object to its line and to its sealed key.
std::string newUid()
{
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return std::string();
    return toHex(bytes, sizeof bytes);
}

// Set by scanSlots from the environment. While it is empty there are no slots and moduleLog writes
// nothing.
std::string gTokenDir;
// What this process has put in the log already: once, not at every C_Initialize.
std::set<std::string> gReported;

// True the first time a text is met for a slot. The folder is part of the entry, so equal lines in
// two slots are each reported.
bool firstReport(const Slot& slot, const std::string& what)
{
    // Keeps the memory bounded. After the set is emptied, a problem that still exists can be
    // reported a second time.
    if (gReported.size() > 10000)
        gReported.clear();
    return gReported.insert(slot.folder + "\n" + what).second;
}

std::string tokenFile(const Slot& slot) { return slot.folder + "/token"; }
std::string objectsFile(const Slot& slot) { return slot.folder + "/objects"; }

// Lines for the user: what the module could not read, and what it did about it.
void moduleLog(const std::string& text)
{
    // Logging is best effort: failures are swallowed, so they cannot change the result of the call
    // that logs.
    if (gTokenDir.empty())
        return;
    const std::string path = gTokenDir + "/rtPKCS11ECP.log";
    // O_APPEND places each write at the end of the file even when other processes log too, and
    // O_NOFOLLOW refuses a symbolic link in the log's place.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // Bounded: past 1 MiB the log moves to ".1", replacing the one before.
    struct stat st;
    // The size is tested before the line is written, so the file may pass 1048576 bytes by that
    // line; the move happens at the next one.
    if (::fstat(fd, &st) == 0 && st.st_size > (1 << 20)) {
        ::close(fd);
        ::rename(path.c_str(), (path + ".1").c_str());
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
    }
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
    const std::string line = std::string(stamp) + " [" + std::to_string(::getpid()) + "] " + text + "\n";
    // The whole line goes out in one write, so that lines of several processes do not mix.
    ssize_t written = ::write(fd, line.data(), line.size());
    (void)written;
    ::close(fd);
}

FileStamp stampOf(const struct stat& st)
{
    FileStamp s;
    s.exists = true;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    // Seconds and nanoseconds in one number: 2 s and 5 ns give 2000000005.
    s.modified = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return s;
}

// False when the file is missing or unreadable; the stamp says which version was read.
bool readWholeFile(const std::string& path, std::string& out, FileStamp& stamp)
{
    out.clear();
    stamp = FileStamp();
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    // The stamp is taken from the open descriptor, not from the path. If another process renames a
    // new file into place during the read, the stamp still describes the version that was read,
    // and the next check notices the change.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char buffer[65536];
    while (ok) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // After a read error out may hold the part read so far, while the stamp keeps its
        // "missing" value.
        if (n < 0)
            ok = false;
        else if (n == 0)
            break;
        else
            out.append(buffer, static_cast<std::size_t>(n));
    }
    if (ok)
        stamp = stampOf(st);
    ::close(fd);
    return ok;
}

// A cheap look at the path without opening the file. Comparing its result with a remembered stamp
// decides whether a new read is needed.
bool currentStamp(const std::string& path, FileStamp& stamp)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        stamp = FileStamp();
        return false;
    }
    stamp = stampOf(st);
    return true;
}

// A temporary file of its own beside the target, flushed, then renamed over it; owner-only.
bool writeFileAtomically(const std::string& path, const std::string& body)
{
    // The temporary file lies in the target's folder, so the rename stays within one file system
    // and replaces the target in one step. A reader sees either the old contents or the new, not a
    // mixture.
    std::string temp = path + ".XXXXXX";
    int fd = ::mkstemp(&temp[0]);
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, 0600) == 0;
    std::size_t done = 0;
    // write may take fewer bytes than offered, so the loop goes on from where it stopped. A result
    // of zero or less ends it as a failure.
    while (ok && done < body.size()) {
        ssize_t n = ::write(fd, body.data() + done, body.size() - done);
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on a file whose contents were never stored.
    ok = ok && ::fsync(fd) == 0;
    // close stands first in the condition so that it runs even after an earlier failure.
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    // Flushing the folder makes the rename itself last through a crash. A failure here is not
    // reported, because the new file is already in place.
    const std::string folder = path.substr(0, path.rfind('/'));
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

// The exclusive lock of one token across processes; nested holders in this process share it.
class SlotLock {
public:
    explicit SlotLock(Slot& slot) : slot_(slot)
    {
        // flock treats two opens of the same file as rivals even within one process, so a nested
        // holder that opened it again would wait for itself. C_InitToken, for instance, holds the
        // lock while changeToken and rewriteObjects ask for it again, which only raises the depth.
        if (slot_.lockDepth++ > 0) {
            // A nested holder shares the outcome of the outer one, a failure included.
            ok_ = slot_.lockFd >= 0;
            return;
        }
        // A file of its own is locked because "token" and "objects" are replaced by rename: a lock
        // on either would stay with the old inode and not stop a process that opens the new one.
        const std::string path = slot_.folder + "/.lock";
        slot_.lockFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Waits until the lock is free. A signal only restarts the wait; other errors close the
        // descriptor, and the -1 ends the loop.
        while (slot_.lockFd >= 0 && ::flock(slot_.lockFd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(slot_.lockFd);
                slot_.lockFd = -1;
            }
        }
        ok_ = slot_.lockFd >= 0;
        if (!ok_)
            moduleLog("slot " + std::to_string(slot_.id) + ": cannot lock " + path + ", nothing written");
    }
    ~SlotLock()
    {
        // The depth goes down even when locking failed, because the constructor counted that
        // attempt as well.
        if (--slot_.lockDepth == 0 && slot_.lockFd >= 0) {
            ::flock(slot_.lockFd, LOCK_UN);
            ::close(slot_.lockFd);
            slot_.lockFd = -1;
        }
    }
    // The constructor does not throw on failure, so a holder has to test this before it changes
    // anything.
    explicit operator bool() const { return ok_; }

private:
    Slot& slot_;
    bool ok_ = false;
};

// A steady serial for a token whose file names none. Slot 3 gives "5e50000000000003": 16 digits,
// which fill the Cryptoki field, plus the terminator make the buffer of 17.
std::string defaultSerial(CK_SLOT_ID id)
{
    char serial[17];
    // 64 bits on i386 too.
    std::snprintf(serial, sizeof serial, "%016llx", static_cast<unsigned long long>(id) + 0x5E50000000000000ULL);
    return serial;
}

// The token file as it is now on disk, unless the version in memory is that one already.
void refreshToken(Slot& slot)
{
    FileStamp now;
    currentStamp(tokenFile(slot), now);
    // The test for presence matters: without it, a missing file would match the default stamp of a
    // slot that was never read.
    if (slot.present && now == slot.tokenStamp)
        return;
    std::string text;
    FileStamp read;
    slot.present = readWholeFile(tokenFile(slot), text, read);
    // The stamp of the version actually read, not the one from the check above, since the file may
    // have been replaced in between.
    slot.tokenStamp = read;
    gosttoken::parse_token_file(text, slot.token);
    if (slot.token.serial.empty())
        slot.token.serial = defaultSerial(slot.id);
    for (const std::string& line : slot.token.kept)
        if (firstReport(slot, "token:" + line))
            moduleLog("slot " + std::to_string(slot.id) + ": " + tokenFile(slot) +
                      ": a line not understood is kept as it is: " + line);
}

void completeKeyAttributes(Object& object);

// The objects of the file as it is now, merged into memory: handles stay with their ids,
// objects gone from the file go, session objects stay. Damaged lines are reported once.
void mergeObjects(Slot& slot, const std::string& text)
{
    // Token objects known so far, by uid. An entry is taken out when its line is met, and what
    // remains belongs to objects that are no longer in the file.
    std::map<std::string, CK_OBJECT_HANDLE> handles;
    std::map<CK_OBJECT_HANDLE, Object> next;
    for (auto& entry : slot.objects) {
        if (entry.second.onToken)
            handles[entry.second.uid] = entry.first;
        else
            next[entry.first] = entry.second;
    }
    for (const gosttoken::ObjectLine& line : gosttoken::parse_object_file(text)) {
        if (line.damaged) {
            if (firstReport(slot, "objects:" + std::to_string(line.number) + ":" + line.raw))
                moduleLog("slot " + std::to_string(slot.id) + ": " + objectsFile(slot) + " line " +
                          std::to_string(line.number) + " is damaged (" + line.reason +
                          "); it is left out of listings and kept as it is in the file");
            continue;
        }
        Object object;
        object.attributes.insert(line.object.attributes.begin(), line.object.attributes.end());
        object.keyData = line.object.keyData;
        object.sealed = line.object.sealed;
        object.uid = line.object.uid;
        object.onToken = true;
        // Lines that lack some of the standard key attributes get them in memory here; the file
        // itself is not changed by this.
        completeKeyAttributes(object);
        auto known = handles.find(object.uid);
        // An object known under handle 7 keeps 7, so handles held by the application go on working
        // after another process has rewritten the file. An unknown uid takes the next free handle.
        CK_OBJECT_HANDLE handle = known != handles.end() ? known->second : gNextObject++;
        // Once used, the handle is no longer on offer, so a second line with the same uid gets a
        // handle of its own instead of replacing the first object.
        if (known != handles.end())
            handles.erase(known);
        next[handle] = object;
    }
    // The old objects are destroyed here, so an Object pointer from visibleObject must not be used
    // across a refresh or a rewrite.
    slot.objects.swap(next);
}

void refreshObjects(Slot& slot)
{
    FileStamp now;
    currentStamp(objectsFile(slot), now);
    // A missing file is not skipped, even when the stamps agree: merging empty text is what
    // removes its token objects from memory. No lock is needed for reading, because the file is
    // replaced as a whole by rename.
    if (now == slot.objectsStamp && now.exists)
        return;
    std::string text;
    FileStamp read;
    readWholeFile(objectsFile(slot), text, read);
    slot.objectsStamp = read;
    mergeObjects(slot, text);
}

// Rewrites the object file from what is on disk now, under the token's lock: lines of the
// ids in replace take their new text (an empty one removes them), append goes at the end,
// dropAll removes every readable object; damaged lines stay as they are, where they are.
CK_RV rewriteObjects(Slot& slot, const std::map<std::string, std::string>& replace,
                     const std::vector<std::string>& append, bool dropAll = false)
{
    SlotLock lock(slot);
    if (!lock)
        return CKR_FUNCTION_FAILED;
    // Read from disk rather than taken from memory, so that objects another process added since
    // the last refresh are written back and not lost.
    std::string text;
    FileStamp read;
    readWholeFile(objectsFile(slot), text, read);
    std::string body;
    for (const gosttoken::ObjectLine& line : gosttoken::parse_object_file(text)) {
        if (line.damaged) {
            body += line.raw + "\n";
            continue;
        }
        // An entry in replace is applied even when dropAll is set, so dropAll concerns only the
        // ids not named there.
        auto r = replace.find(line.object.uid);
        if (r != replace.end()) {
            if (!r->second.empty())
                body += r->second + "\n";
        } else if (!dropAll) {
            body += gosttoken::write_object_line(line.object) + "\n";
        }
    }
    for (const std::string& line : append)
        body += line + "\n";
    if (!writeFileAtomically(objectsFile(slot), body)) {
        moduleLog("slot " + std::to_string(slot.id) + ": cannot write " + objectsFile(slot));
        return CKR_FUNCTION_FAILED;
    }
    FileStamp written;
    // Still under the lock, so this is the version just written, and remembering its stamp saves
    // the next refresh from reading it again.
    currentStamp(objectsFile(slot), written);
    slot.objectsStamp = written;
    // Gives appended objects their handles. The result carries no handles, so store finds them
    // afterwards by uid.
    mergeObjects(slot, body);
    return CKR_OK;
}

// A change of the token file made under the lock on the version on disk now; change()
// answers the result and sets write when the file is to be saved, also on a failure
// (a PIN failure counted).
template <class Change>
CK_RV changeToken(Slot& slot, Change change)
{
    SlotLock lock(slot);
    if (!lock)
        return CKR_FUNCTION_FAILED;
    // A default stamp cannot equal that of an existing file, so the token is read again even if it
    // looks unchanged. PIN counters must start from the values on disk.
    slot.tokenStamp = FileStamp();
    refreshToken(slot);
    if (!slot.present)
        return CKR_TOKEN_NOT_PRESENT;
    // change() works on a copy, and the slot takes it over only after the file has been written.
    // If write stays false, whatever change() did to the copy is dropped.
    gosttoken::TokenFile next = slot.token;
    bool write = false;
    CK_RV rv = change(next, write);
    if (write) {
        // A failed write outranks the result of change(): the caller gets CKR_FUNCTION_FAILED even
        // if a PIN was accepted, so nothing continues on a state that was not saved.
        if (!writeFileAtomically(tokenFile(slot), gosttoken::write_token_file(next))) {
            moduleLog("slot " + std::to_string(slot.id) + ": cannot write " + tokenFile(slot));
            return CKR_FUNCTION_FAILED;
        }
        slot.token = next;
        FileStamp written;
        currentStamp(tokenFile(slot), written);
        slot.tokenStamp = written;
    }
    return rv;
}

// Overwrites the bytes first, since clear() only sets the length. The login state is left alone;
// callers that log out reset loggedIn themselves.
void forgetSecrets(Slot& slot)
{
    if (!slot.tokenKey.empty())
        OPENSSL_cleanse(&slot.tokenKey[0], slot.tokenKey.size());
    if (!slot.soPin.empty())
        OPENSSL_cleanse(&slot.soPin[0], slot.soPin.size());
    slot.tokenKey.clear();
    slot.soPin.clear();
}

// Slots are the folders slot0 .. slot99; an empty token folder gets its first slot, with a
// token that is not initialised yet.
void scanSlots()
{
    // The secrets are wiped before the slots go, because destroying a string does not overwrite
    // its memory.
    for (auto& s : gSlots)
        forgetSecrets(s.second);
    gSlots.clear();
    const char* dir = std::getenv("TESSARY_TOKEN_DIR");
    gTokenDir = dir ? dir : "";
    if (gTokenDir.empty())
        return;
    // The id comes from the folder's name and gaps are allowed: with slot0 and slot5 present, the
    // ids are 0 and 5.
    for (CK_SLOT_ID id = 0; id <= kMaxSlot; ++id) {
        Slot slot;
        slot.id = id;
        slot.folder = gTokenDir + "/slot" + std::to_string(id);
        struct stat st;
        if (::stat(slot.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        gSlots[id] = slot;
    }
    if (gSlots.empty()) {
        struct stat st;
        if (::stat(gTokenDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            Slot slot;
            slot.folder = gTokenDir + "/slot0";
            // EEXIST is accepted because another process may have made the folder a moment
            // earlier; the check that follows makes sure it is a folder.
            if ((::mkdir(slot.folder.c_str(), 0700) == 0 || errno == EEXIST) &&
                ::stat(slot.folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                // O_EXCL creates the empty token file only if there is none, so an existing token
                // is not truncated. If the open fails, the slot is still listed, and the refresh
                // below decides whether it has a token.
                int fd = ::open((slot.folder + "/token").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                0600);
                if (fd >= 0) {
                    ::close(fd);
                    moduleLog("made the first slot " + slot.folder + " with a token not initialised yet");
                }
                gSlots[0] = slot;
            }
        }
    }
    for (auto& s : gSlots) {
        refreshToken(s.second);
        if (s.second.present)
            refreshObjects(s.second);
    }
}

Slot* findSlot(CK_SLOT_ID id)
{
    auto it = gSlots.find(id);
    return it == gSlots.end() ? nullptr : &it->second;
}

// The slot, when it exists and holds a token.
CK_RV tokenSlot(CK_SLOT_ID id, Slot*& slot)
{
    // Reads the token file again if it changed, so a token deleted or initialised by another
    // process is noticed at the next call that comes through here.
    slot = findSlot(id);
    if (!slot)
        return CKR_SLOT_ID_INVALID;
    refreshToken(*slot);
    if (!slot->present)
        return CKR_TOKEN_NOT_PRESENT;
    return CKR_OK;
}

// A list answer: the count alone without a buffer, CKR_BUFFER_TOO_SMALL when it is short.
template <typename T, typename Fill>
CK_RV answerList(T* list, CK_ULONG count, CK_ULONG* pulCount, Fill fill)
{
    // The count doubles as the size of the buffer on entry and the number of entries on return.
    // With 8 mechanisms and room for 5, nothing is copied and the count comes back as 8. The
    // pointer must have been checked by the caller.
    if (list && *pulCount < count) {
        *pulCount = count;
        return CKR_BUFFER_TOO_SMALL;
    }
    if (list)
        fill();
    *pulCount = count;
    return CKR_OK;
}

bool anySession(CK_SLOT_ID slot)
{
    for (auto& s : gSessions)
        if (s.second.slot == slot)
            return true;
    return false;
}

bool anyReadOnlySession(CK_SLOT_ID slot)
{
    for (auto& s : gSessions)
        if (s.second.slot == slot && !(s.second.flags & CKF_RW_SESSION))
            return true;
    return false;
}

// Declared ahead for C_GetFunctionList; the definition has to wait until the functions it points
// to are declared.
extern CK_FUNCTION_LIST gFunctionList;

// Failures in a row since the last right PIN, as a hardware token shows them.
CK_FLAGS pinFlags(unsigned fails, CK_FLAGS low, CK_FLAGS finalTry, CK_FLAGS locked)
{
    // With 10 tries: 10 failures give locked alone, 9 give low and final try, 1 to 8 give low, and
    // 0 gives no flag.
    if (fails >= kPinTries)
        return locked;
    if (fails + 1 == kPinTries)
        return low | finalTry;
    return fails ? low : 0;
}

// A PIN check that counts: a locked PIN answers CKR_PIN_LOCKED without a check, a wrong one
// adds a failure, a right one clears them.
CK_RV checkPin(const std::string& record, unsigned& fails, const unsigned char* pin, std::size_t length,
               bool& write)
{
    // The counter is tested before the PIN, so once locked even the right PIN is refused.
    // C_InitPIN sets the user's counter back to zero.
    if (fails >= kPinTries)
        return CKR_PIN_LOCKED;
    if (!pinMatches(record, pin, length)) {
        // The tenth failure itself still answers CKR_PIN_INCORRECT; the call after it gets
        // CKR_PIN_LOCKED. Setting write makes changeToken save the count although the result is an
        // error.
        ++fails;
        write = true;
        return CKR_PIN_INCORRECT;
    }
    // The file is written only if there were failures to clear, so an ordinary login leaves it
    // untouched.
    if (fails) {
        fails = 0;
        write = true;
    }
    return CKR_OK;
}

CK_RV sealPlainKeys(Slot& slot);
bool anySealedKey(const Slot& slot);

} // namespace

// Expands to a guard in the calling function's own scope, so the mutex is held until that function
// returns. It has to stand before any use of the shared maps.
#define LOCKED_AND_INITIALISED()                 \
    std::lock_guard<std::mutex> guard(gLock);    \
    if (!gInitialised)                           \
        return CKR_CRYPTOKI_NOT_INITIALIZED;

TOKEN_EXPORT CK_RV C_Initialize(void* pInitArgs)
{
    std::lock_guard<std::mutex> guard(gLock);
    if (pInitArgs) {
        auto* args = static_cast<CK_C_INITIALIZE_ARGS*>(pInitArgs);
        if (args->pReserved)
            return CKR_ARGUMENTS_BAD;
        // Cryptoki lets the application pass its own mutex functions, but either all four or none.
        // They are only checked here and not called: locking uses gLock whatever is passed.
        bool some = args->CreateMutex || args->DestroyMutex || args->LockMutex || args->UnlockMutex;
        bool all = args->CreateMutex && args->DestroyMutex && args->LockMutex && args->UnlockMutex;
        if (some && !all)
            return CKR_ARGUMENTS_BAD;
    }
    if (gInitialised)
        return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    // Reads the environment and the folders anew each time, so a changed TESSARY_TOKEN_DIR takes
    // effect after C_Finalize and another C_Initialize.
    scanSlots();
    gSessions.clear();
    gInitialised = true;
    return CKR_OK;
}

TOKEN_EXPORT CK_RV C_Finalize(void* pReserved)
{
    if (pReserved)
        return CKR_ARGUMENTS_BAD;
    LOCKED_AND_INITIALISED();
    gSessions.clear();
    // Wiped one by one before the map is cleared, because clearing alone would leave the token
    // keys in freed memory.
    for (auto& s : gSlots)
        forgetSecrets(s.second);
    gSlots.clear();
    gInitialised = false;
    return CKR_OK;
}

TOKEN_EXPORT CK_RV C_GetInfo(CK_INFO* pInfo)
{
    LOCKED_AND_INITIALISED();
    if (!pInfo)
        return CKR_ARGUMENTS_BAD;
    std::memset(pInfo, 0, sizeof *pInfo);
    pInfo->cryptokiVersion = {2, 40};
    padInto(pInfo->manufacturerID, 32, "Tessary");
    padInto(pInfo->libraryDescription, 32, "Tessary GOST token");
    pInfo->libraryVersion = {1, 0};
    return CKR_OK;
}

// Works before C_Initialize and takes no lock, since an application needs the table to reach
// C_Initialize in the first place.
TOKEN_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST** ppFunctionList)
{
    if (!ppFunctionList)
        return CKR_ARGUMENTS_BAD;
    *ppFunctionList = &gFunctionList;
    return CKR_OK;
}

TOKEN_EXPORT CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID* pSlotList, CK_ULONG* pulCount)
{
    LOCKED_AND_INITIALISED();
    if (!pulCount)
        return CKR_ARGUMENTS_BAD;
    std::vector<CK_SLOT_ID> ids;
    // Presence is taken as last noted; this call does not look at the disk, unlike those that go
    // through tokenSlot.
    for (auto& s : gSlots)
        if (!tokenPresent || s.second.present)
            ids.push_back(s.first);
    return answerList(pSlotList, ids.size(), pulCount, [&] { std::copy(ids.begin(), ids.end(), pSlotList); });
}

TOKEN_EXPORT CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO* pInfo)
{
    LOCKED_AND_INITIALISED();
    if (!pInfo)
        return CKR_ARGUMENTS_BAD;
    Slot* slot = findSlot(slotID);
    if (!slot)
        return CKR_SLOT_ID_INVALID;
    std::memset(pInfo, 0, sizeof *pInfo);
    padInto(pInfo->slotDescription, 64, "Tessary GOST reader " + std::to_string(slotID));
    padInto(pInfo->manufacturerID, 32, "Tessary");
    pInfo->flags = CKF_REMOVABLE_DEVICE | (slot->present ? CKF_TOKEN_PRESENT : 0);
    pInfo->hardwareVersion = {1, 0};
    pInfo->firmwareVersion = {1, 0};
    return CKR_OK;
}

TOKEN_EXPORT CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO* pInfo)
{
    LOCKED_AND_INITIALISED();
    if (!pInfo)
        return CKR_ARGUMENTS_BAD;
    Slot* slot = nullptr;
    if (CK_RV rv = tokenSlot(slotID, slot))
        return rv;
    std::memset(pInfo, 0, sizeof *pInfo);
    padInto(pInfo->label, 32, slot->token.label);
    padInto(pInfo->manufacturerID, 32, "Tessary");
    padInto(pInfo->model, 16, "GOST token");
    padInto(pInfo->serialNumber, 16, slot->token.serial);
    // The flags follow from the records: a token counts as initialised once it has an SO PIN, and
    // the user's PIN as set once it has a record. A fresh token thus shows neither.
    pInfo->flags = CKF_RNG | CKF_LOGIN_REQUIRED | (slot->token.soPin.empty() ? 0 : CKF_TOKEN_INITIALIZED) |
                   (slot->token.userPin.empty() ? 0 : CKF_USER_PIN_INITIALIZED) |
                   pinFlags(slot->token.userFails, CKF_USER_PIN_COUNT_LOW, CKF_USER_PIN_FINAL_TRY,
                            CKF_USER_PIN_LOCKED) |
                   pinFlags(slot->token.soFails, CKF_SO_PIN_COUNT_LOW, CKF_SO_PIN_FINAL_TRY, CKF_SO_PIN_LOCKED);
    // Counts the sessions of this process alone; those that other processes hold on the same token
    // are not known here.
    CK_ULONG sessions = 0, rw = 0;
    for (auto& s : gSessions)
        if (s.second.slot == slotID) {
            ++sessions;
            if (s.second.flags & CKF_RW_SESSION)
                ++rw;
        }
    pInfo->ulMaxSessionCount = kMaxSessions;
    pInfo->ulSessionCount = sessions;
    pInfo->ulMaxRwSessionCount = kMaxSessions;
    pInfo->ulRwSessionCount = rw;
    pInfo->ulMaxPinLen = kMaxPin;
    pInfo->ulMinPinLen = kMinPin;
    // Fixed figures that are not derived from the folder's size or from the disk.
    pInfo->ulTotalPublicMemory = 65536;
    pInfo->ulFreePublicMemory = 65536;
    pInfo->ulTotalPrivateMemory = 65536;
    pInfo->ulFreePrivateMemory = 65536;
    pInfo->hardwareVersion = {1, 0};
    pInfo->firmwareVersion = {1, 0};
    // Blank, in keeping with the flags above, which do not announce a clock on the token.
    std::memset(pInfo->utcTime, ' ', sizeof pInfo->utcTime);
    return CKR_OK;
}

TOKEN_EXPORT CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE* pMechanismList, CK_ULONG* pulCount)
{
    LOCKED_AND_INITIALISED();
    if (!pulCount)
        return CKR_ARGUMENTS_BAD;
    Slot* slot = nullptr;
    if (CK_RV rv = tokenSlot(slotID, slot))
        return rv;
    const CK_ULONG count = sizeof kMechanisms / sizeof kMechanisms[0];
    return answerList(pMechanismList, count, pulCount, [&] {
        for (CK_ULONG i = 0; i < count; ++i)
            pMechanismList[i] = kMechanisms[i].type;
    });
}

TOKEN_EXPORT CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO* pInfo)
{
    LOCKED_AND_INITIALISED();
    if (!pInfo)
        return CKR_ARGUMENTS_BAD;
    Slot* slot = nullptr;
    if (CK_RV rv = tokenSlot(slotID, slot))
        return rv;
    // The table is the same for all slots; the slot is resolved first only so that a bad id or a
    // missing token is reported as such.
    for (const MechanismRow& row : kMechanisms)
        if (row.type == type) {
            pInfo->ulMinKeySize = row.minKey;
            pInfo->ulMaxKeySize = row.maxKey;
            pInfo->flags = row.flags;
            return CKR_OK;
        }
    return CKR_MECHANISM_INVALID;
}

TOKEN_EXPORT CK_RV C_InitToken(CK_SLOT_ID slotID, CK_UTF8CHAR* pPin, CK_ULONG ulPinLen, CK_UTF8CHAR* pLabel)
{
    LOCKED_AND_INITIALISED();
    Slot* slot = nullptr;
    if (CK_RV rv = tokenSlot(slotID, slot))
        return rv;
    if (!pPin || !pLabel)
        return CKR_ARGUMENTS_BAD;
    if (ulPinLen < kMinPin || ulPinLen > kMaxPin)
        return CKR_PIN_LEN_RANGE;
    // Only sessions of this process can be seen. Others find out through the key id, which store
    // compares before it writes.
    if (anySession(slotID))
        return CKR_SESSION_EXISTS;
    // Held across the PIN check, the erasing and the new token file, so no other process can store
    // an object between these steps. The nested locks inside the helpers share it.
    SlotLock lock(*slot);
    if (!lock)
        return CKR_FUNCTION_FAILED;
    // The SO PIN first, counted; the objects go before the token file takes the new key.
    CK_RV rv = changeToken(*slot, [&](gosttoken::TokenFile& t, bool& write) -> CK_RV {
        // A token without an SO PIN accepts any PIN within the length limits, and that PIN becomes
        // its SO PIN below. Otherwise the PIN has to match the present one, and a wrong one is
        // counted.
        return t.soPin.empty() ? CKR_OK : checkPin(t.soPin, t.soFails, pPin, ulPinLen, write);
    });
    if (rv != CKR_OK)
        return rv;
    // If erasing fails, the old token file and its key still stand and the call stops here. The
    // reverse order could leave objects sealed under a key that no longer exists.
    if (CK_RV erased = rewriteObjects(*slot, {}, {}, true))
        return erased;
    forgetSecrets(*slot);
    return changeToken(*slot, [&](gosttoken::TokenFile& t, bool& write) -> CK_RV {
        std::string key;
        // Built from nothing. Only the serial and the lines not understood are carried over, so
        // the user's PIN and its wrapped key are gone until C_InitPIN sets new ones.
        gosttoken::TokenFile next;
        // Takes exactly 32 bytes: a Cryptoki label is blank-padded and has no terminator, so the
        // caller must supply all of them.
        next.label.assign(reinterpret_cast<const char*>(pLabel), 32);
        next.serial = t.serial;
        next.kept = t.kept;
        bool ok = newTokenKey(key) && hashPin(pPin, ulPinLen, next.soPin) &&
                  wrapTokenKey(key, pPin, ulPinLen, "so", next.soWrap);
        next.keyId = ok ? keyIdOf(key) : std::string();
        // Wiped on success and on failure alike. The SO gets at the key again by logging in, which
        // unwraps it from the record.
        if (!key.empty())
            OPENSSL_cleanse(&key[0], key.size());
        if (!ok)
            return CKR_FUNCTION_FAILED;
        t = next;
        write = true;
        return CKR_OK;
    });
}

namespace {
// The common start of calls that take a session handle. Both pointers point into maps and hold
// until the session is closed or the slots are cleared, so they must not be kept beyond the call.
CK_RV sessionOf(CK_SESSION_HANDLE h, Session*& session, Slot*& slot)
{
    auto it = gSessions.find(h);
    if (it == gSessions.end())
        return CKR_SESSION_HANDLE_INVALID;
    session = &it->second;
    slot = findSlot(session->slot);
    return slot ? CKR_OK : CKR_SESSION_HANDLE_INVALID;
}
} // namespace

TOKEN_EXPORT CK_RV C_InitPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR* pPin, CK_ULONG ulPinLen)
{
    LOCKED_AND_INITIALISED();
    Session* session;
    Slot* slot;
    if (CK_RV rv = sessionOf(hSession, session, slot))
        return rv;
    if (slot->loggedIn != static_cast<int>(CKU_SO))
        return CKR_USER_NOT_LOGGED_IN;
    if (!(session->flags & CKF_RW_SESSION))
        return CKR_SESSION_READ_ONLY;
    if (!pPin)
        return CKR_ARGUMENTS_BAD;
    if (ulPinLen < kMinPin || ulPinLen > kMaxPin)
        return CKR_PIN_LEN_RANGE;
    SlotLock lock(*slot);
    if (!lock)
        return CKR_FUNCTION_FAILED;
    // anySealedKey below looks at memory, so the object file is brought up to date first; a key
    // sealed by another process has to count.
    refreshObjects(*slot);
    bool madeKey = false;
    CK_RV rv = changeToken(*slot, [&](gosttoken::TokenFile& t, bool& write) -> CK_RV {
        // Normally the key that C_Login unwrapped with the SO PIN. It is empty when the token's SO
        // record has no wrapped key, or when that key did not open.
        std::string key = slot->tokenKey;
        if (key.empty()) {
            // A token file of an older module: its key, if the user made one, is out of the SO's reach.
            if (!t.userWrap.empty() && anySealedKey(*slot)) {
                moduleLog("slot " + std::to_string(slot->id) +
                          ": C_InitPIN refused: the token key is wrapped for the user's PIN alone (token made by "
                          "an older module), a new user PIN would lose the private keys; the user can change "
                          "the PIN with C_SetPIN");
                return CKR_FUNCTION_FAILED;
            }
            // No key is at hand and no sealed key would be lost, so a new one is made and wrapped
            // for the SO too. This is what the SO PIN is remembered for after login.
            if (!newTokenKey(key) ||
                !wrapTokenKey(key, reinterpret_cast<const unsigned char*>(slot->soPin.data()), slot->soPin.size(),
                              "so", t.soWrap))
                return CKR_FUNCTION_FAILED;
            t.keyId = keyIdOf(key);
            madeKey = true;
        }
        std::string record, wrap;
        // Both records are made before the token is touched, so a failure cannot leave a new PIN
        // beside a key wrapped under the old one.
        bool ok = hashPin(pPin, ulPinLen, record) && wrapTokenKey(key, pPin, ulPinLen, "user", wrap);
        if (ok && madeKey)
            slot->tokenKey = key;
        OPENSSL_cleanse(&key[0], key.size());
        if (!ok)
            return CKR_FUNCTION_FAILED;
        t.userPin = record;
        t.userWrap = wrap;
        // Gives the user a full set of tries again, which is how a locked user PIN is released.
        t.userFails = 0;
        write = true;
        return CKR_OK;
    });
    // Runs only after the token file with the wrapped key has been saved. Sealing first could
    // leave private keys under a key that is stored nowhere.
    if (rv == CKR_OK && madeKey)
        rv = sealPlainKeys(*slot);
    return rv;
}

TOKEN_EXPORT CK_RV C_SetPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR* pOldPin, CK_ULONG ulOldLen, CK_UTF8CHAR* pNewPin,
                            CK_ULONG ulNewLen)
{
    LOCKED_AND_INITIALISED();
    Session* session;
    Slot* slot;
    if (CK_RV rv = sessionOf(hSession, session, slot))
        return rv;
    if (!(session->flags & CKF_RW_SESSION))
        return CKR_SESSION_READ_ONLY;
    if (!pOldPin || !pNewPin)
        return CKR_ARGUMENTS_BAD;
    if (ulNewLen < kMinPin || ulNewLen > kMaxPin)
        return CKR_PIN_LEN_RANGE;
    // Which PIN changes depends on the login: the SO's while the SO is logged in, the user's in
    // other cases, also when nobody is logged in. The old PIN is required each time.
    const bool so = slot->loggedIn == static_cast<int>(CKU_SO);
    const char* role = so ? "so" : "user";
    return changeToken(*slot, [&](gosttoken::TokenFile& t, bool& write) -> CK_RV {
        // References into the copy that changeToken hands over, so the assignments further down
        // take effect only if that copy is saved.
        std::string& record = so ? t.soPin : t.userPin;
        std::string& wrap = so ? t.soWrap : t.userWrap;
        if (record.empty())
            return CKR_USER_PIN_NOT_INITIALIZED;
        if (CK_RV rv = checkPin(record, so ? t.soFails : t.userFails, pOldPin, ulOldLen, write))
            return rv;
        std::string key;
        // A token of an older module may have no wrapped key; then key stays empty, and the new
        // wrap below stays empty too.
        if (!wrap.empty() && !unwrapTokenKey(wrap, pOldPin, ulOldLen, role, key)) {
            moduleLog("slot " + std::to_string(slot->id) + ": the token key does not unwrap under the " + role +
                      " PIN; the PIN is left as it is");
            return CKR_FUNCTION_FAILED;
        }
        std::string nextRecord, nextWrap;
        // The token key itself does not change, only its wrapping. Objects sealed under it stay as
        // they are, and the object file needs no rewrite.
        bool ok = hashPin(pNewPin, ulNewLen, nextRecord) &&
                  (key.empty() || wrapTokenKey(key, pNewPin, ulNewLen, role, nextWrap));
        if (!key.empty())
            OPENSSL_cleanse(&key[0], key.size());
        if (!ok)
            return CKR_FUNCTION_FAILED;
        record = nextRecord;
        wrap = nextWrap;
        // Keeps the remembered SO PIN in step, because a later C_InitPIN may wrap a new key with
        // it and the SO must be able to open that with the new PIN.
        if (so && !slot->soPin.empty())
            slot->soPin.assign(reinterpret_cast<const char*>(pNewPin), ulNewLen);
        write = true;
        return CKR_OK;
    });
}

TOKEN_EXPORT CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, void*, CK_NOTIFY, CK_SESSION_HANDLE* phSession)
{
    LOCKED_AND_INITIALISED();
    Slot* slot = nullptr;
    if (CK_RV rv = tokenSlot(slotID, slot))
        return rv;
    if (!(flags & CKF_SERIAL_SESSION))
        return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    if (!phSession)
        return CKR_ARGUMENTS_BAD;
    // Cryptoki has no read-only SO session, so a read-only one is refused while the SO is logged
    // in; C_Login refuses the opposite order.
    if (!(flags & CKF_RW_SESSION) && slot->loggedIn == static_cast<int>(CKU_SO))
        return CKR_SESSION_READ_WRITE_SO_EXISTS;
    CK_ULONG open = 0;
    // The comparison adds 1 for each session of this slot and 0 for the others.
    for (const auto& s : gSessions)
        open += s.second.slot == slotID;
    if (open >= kMaxSessions)
        return CKR_SESSION_COUNT;
    *phSession = gNextSession++;
    Session session;
    session.slot = slotID;
    session.flags = flags;
    gSessions[*phSession] = session;
    return CKR_OK;
}

TOKEN_EXPORT CK_RV C_CloseSession(CK_SESSION_HANDLE hSession)
{
    LOCKED_AND_INITIALISED();
    auto it = gSessions.find(hSession);
    if (it == gSessions.end())
        return CKR_SESSION_HANDLE_INVALID;
    // Copied before the erase, which destroys the session that the iterator points to.
    CK_SLOT_ID slot = it->second.slot;
    gSessions.erase(it);
    // Session objects end with the session that created them. Token objects have owner 0 and are
    // not matched.
    if (Slot* s = findSlot(slot))
        for (auto o = s->objects.begin(); o != s->objects.end();)
            o = o->second.owner == hSession ? s->objects.erase(o) : std::next(o);
    // Closing the last session on a slot logs it out, as Cryptoki requires, so the token key does
    // not stay in memory without a session.
    if (!anySession(slot))
        if (Slot* s = findSlot(slot)) {
            s->loggedIn = -1;
            forgetSecrets(*s);
        }
    return CKR_OK;
}

TOKEN_EXPORT CK_RV C_CloseAllSessions(CK_SLOT_ID slotID)
{
    LOCKED_AND_INITIALISED();
    Slot* slot = findSlot(slotID);
    if (!slot)
        return CKR_SLOT_ID_INVALID;
    // Ends this process's sessions on the slot only. Token objects stay cached, since they live in
    // the file, and session objects go.
    for (auto it = gSessions.begin(); it != gSessions.end();)
        it = it->second.slot == slotID ? gSessions.erase(it) : std::next(it);
    for (auto o = slot->objects.begin(); o != slot->objects.end();)
        o = o->second.onToken ? std::next(o) : slot->objects.erase(o);
    slot->loggedIn = -1;
    forgetSecrets(*slot);
    return CKR_OK;
}

TOKEN_EXPORT CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO* pInfo)
{
    LOCKED_AND_INITIALISED();
    Session* session;
    Slot* slot;
    if (CK_RV rv = sessionOf(hSession, session, slot))
        return rv;
    if (!pInfo)
        return CKR_ARGUMENTS_BAD;
    bool rw = session->flags & CKF_RW_SESSION;
    pInfo->slotID = session->slot;
    pInfo->flags = session->flags;
    pInfo->ulDeviceError = 0;
    // The state is worked out from the slot's login and the session's read-write flag. The SO case
    // needs no read-only form, because such sessions cannot exist beside an SO login.
    if (slot->loggedIn == static_cast<int>(CKU_SO))
        pInfo->state = CKS_RW_SO_FUNCTIONS;
    else if (slot->loggedIn == static_cast<int>(CKU_USER))
        pInfo->state = rw ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
    else
        pInfo->state = rw ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
    return CKR_OK;
}

TOKEN_EXPORT CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR* pPin, CK_ULONG ulPinLen)
{
    LOCKED_AND_INITIALISED();
    Session* session;
    Slot* slot;
    if (CK_RV rv = sessionOf(hSession, session, slot))
        return rv;
    if (userType != CKU_SO && userType != CKU_USER)
        return CKR_USER_TYPE_INVALID;
    if (slot->loggedIn == static_cast<int>(userType))
        return CKR_USER_ALREADY_LOGGED_IN;
    if (slot->loggedIn >= 0)
        return CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
    // While the SO is logged in all sessions of the slot must be read-write, so one read-only
    // session is enough to refuse the login.
    if (userType == CKU_SO && anyReadOnlySession(slot->id))
        return 0xB7; // CKR_SESSION_READ_ONLY_EXISTS
    const bool so = userType == CKU_SO;
    const char* role = so ? "so" : "user";
    // Held from the PIN check to the sealing at the end, so a token key made here and the objects
    // sealed under it change without another process in between.
    SlotLock lock(*slot);
    if (!lock)
        return CKR_FUNCTION_FAILED;
    std::string key;
    CK_RV rv = changeToken(*slot, [&](gosttoken::TokenFile& t, bool& write) -> CK_RV {
        const std::string& record = so ? t.soPin : t.userPin;
        if (record.empty())
            return so ? CKR_TOKEN_NOT_RECOGNIZED : CKR_USER_PIN_NOT_INITIALIZED;
        if (!pPin)
            return CKR_ARGUMENTS_BAD;
        if (CK_RV checked = checkPin(record, so ? t.soFails : t.userFails, pPin, ulPinLen, write))
            return checked;
        const std::string& wrap = so ? t.soWrap : t.userWrap;
        if (!wrap.empty()) {
            // The PIN is already accepted here, so the login goes through without a key.
            // Certificates and other unsealed objects stay usable, and privateKeyBytes refuses the
            // sealed keys.
            if (!unwrapTokenKey(wrap, pPin, ulPinLen, role, key)) {
                key.clear();
                moduleLog("slot " + std::to_string(slot->id) + ": the token key does not unwrap under the " +
                          role + " PIN; private keys cannot be used");
            } else if (!t.keyId.empty() && t.keyId != keyIdOf(key)) {
                // The key opened but its id is not the one recorded for the token, so it is
                // dropped: objects sealed under it could not be opened with the token's real key.
                key.clear();
                moduleLog("slot " + std::to_string(slot->id) + ": the token key unwrapped under the " + role +
                          " PIN is not the token's; private keys cannot be used");
            }
        } else if (!so && t.soWrap.empty()) {
            // A token file of an older module: its key is made now, and the keys in the clear get sealed.
            if (!newTokenKey(key) || !wrapTokenKey(key, pPin, ulPinLen, "user", t.userWrap))
                return CKR_FUNCTION_FAILED;
            t.keyId = keyIdOf(key);
            // Saves the wrapped key with the token before sealPlainKeys runs, so keys are sealed
            // only under a key that is already on disk.
            write = true;
            moduleLog("slot " + std::to_string(slot->id) +
                      ": made the token key of a token from an older module; private keys are sealed under it");
        }
        return CKR_OK;
    });
    if (rv != CKR_OK) {
        if (!key.empty())
            OPENSSL_cleanse(&key[0], key.size());
        return rv;
    }
    // Reached only after changeToken has succeeded, including any write of the counters, so a
    // login that could not be recorded does not take effect.
    slot->loggedIn = static_cast<int>(userType);
    slot->tokenKey = key;
    if (!key.empty())
        OPENSSL_cleanse(&key[0], key.size());
    if (so)
        slot->soPin.assign(reinterpret_cast<const char*>(pPin), ulPinLen);
    // The result is not passed on: the login stands even if sealing fails, and keys still in the
    // clear are tried again at the next login.
    if (!slot->tokenKey.empty())
        sealPlainKeys(*slot);
    return CKR_OK;
}

TOKEN_EXPORT CK_RV C_Logout(CK_SESSION_HANDLE hSession)
{
    LOCKED_AND_INITIALISED();
    Session* session;
    Slot* slot;
    if (CK_RV rv = sessionOf(hSession, session, slot))
        return rv;
    if (slot->loggedIn < 0)
        return CKR_USER_NOT_LOGGED_IN;
    // Private objects stay in the map and are hidden by visibleObject. A signature begun before
    // the logout therefore fails at its end with CKR_KEY_HANDLE_INVALID.
    slot->loggedIn = -1;
    forgetSecrets(*slot);
    return CKR_OK;
}

namespace {

constexpr CK_ATTRIBUTE_TYPE CKA_CLASS = 0x0, CKA_TOKEN = 0x1, CKA_PRIVATE = 0x2, CKA_LABEL = 0x3, CKA_VALUE = 0x11,
                            CKA_CERTIFICATE_TYPE = 0x80, CKA_ID = 0x102, CKA_SENSITIVE = 0x103, CKA_ENCRYPT = 0x104,
                            CKA_DECRYPT = 0x105, CKA_WRAP = 0x106, CKA_UNWRAP = 0x107, CKA_SIGN = 0x108,
                            CKA_SIGN_RECOVER = 0x109, CKA_VERIFY = 0x10A, CKA_VERIFY_RECOVER = 0x10B,
                            CKA_DERIVE = 0x10C, CKA_EXTRACTABLE = 0x162, CKA_LOCAL = 0x163,
                            CKA_NEVER_EXTRACTABLE = 0x164, CKA_ALWAYS_SENSITIVE = 0x165,
                            CKA_KEY_GEN_MECHANISM = 0x166, CKA_MODIFIABLE = 0x170,
                            CKA_ALWAYS_AUTHENTICATE = 0x202,
                            CKA_GOSTR3410_PARAMS = 0x250, CKA_GOSTR3411_PARAMS = 0x251;
constexpr CK_OBJECT_CLASS CKO_PUBLIC_KEY = 2, CKO_PRIVATE_KEY = 3;
constexpr CK_RV CKR_ATTRIBUTE_SENSITIVE = 0x11, CKR_ATTRIBUTE_TYPE_INVALID = 0x12, CKR_ATTRIBUTE_VALUE_INVALID = 0x13,
                CKR_DATA_LEN_RANGE = 0x21, CKR_KEY_HANDLE_INVALID = 0x60, CKR_KEY_TYPE_INCONSISTENT = 0x63,
                CKR_KEY_FUNCTION_NOT_PERMITTED = 0x68, CKR_OBJECT_HANDLE_INVALID = 0x82,
                CKR_OPERATION_ACTIVE = 0x90, CKR_SIGNATURE_INVALID = 0xC0, CKR_SIGNATURE_LEN_RANGE = 0xC1,
                CKR_TEMPLATE_INCOMPLETE = 0xD0, CKR_TEMPLATE_INCONSISTENT = 0xD1,
                CKR_DOMAIN_PARAMS_INVALID = 0x130;

// Parameter sets of the generated keys: CryptoPro-A with the 256-bit digest, TC26 512 A
// with the 512-bit digest (DER of the OIDs).
const std::string kParams256("\x06\x07\x2A\x85\x03\x02\x02\x23\x01", 9);
const std::string kDigest256("\x06\x08\x2A\x85\x03\x07\x01\x01\x02\x02", 10);
const std::string kParams512("\x06\x09\x2A\x85\x03\x07\x01\x02\x01\x02\x01", 11);
const std::string kDigest512("\x06\x08\x2A\x85\x03\x07\x01\x01\x02\x03", 10);

// Takes the width and byte order of this build: 8 bytes where CK_ULONG has 64 bits and 4 where it
// has 32. ulongOf treats a value of another width as absent.
std::string ulongBytes(CK_ULONG v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); }
std::string boolByte(bool v) { return std::string(1, v ? '\1' : '\0'); }

// Compares bytes and length. A missing attribute does not match anything, not even an empty value,
// which matters for searches.
bool attributeIs(const Object& o, CK_ATTRIBUTE_TYPE type, const std::string& value)
{
    auto it = o.attributes.find(type);
    return it != o.attributes.end() && it->second == value;
}
bool isTrue(const Object& o, CK_ATTRIBUTE_TYPE type) { return attributeIs(o, type, boolByte(true)); }

// Callers pass ~0UL as the fallback and take it to mean that there is no usable value. The bytes
// are copied out because string data need not be aligned for CK_ULONG.
CK_ULONG ulongOf(const Object& o, CK_ATTRIBUTE_TYPE type, CK_ULONG otherwise)
{
    auto it = o.attributes.find(type);
    if (it == o.attributes.end() || it->second.size() != sizeof(CK_ULONG))
        return otherwise;
    CK_ULONG v;
    std::memcpy(&v, it->second.data(), sizeof v);
    return v;
}

bool userLoggedIn(const Slot& slot) { return slot.loggedIn == static_cast<int>(CKU_USER); }

// Private objects exist for the user's sessions only.
Object* visibleObject(Slot& slot, CK_OBJECT_HANDLE handle)
{
    // Handles from the application are resolved here, so a hidden object and one that does not
    // exist look the same to it. The SO does not see private objects either. The pointer holds
    // only until the objects are next merged or erased.
    auto it = slot.objects.find(handle);
    if (it == slot.objects.end())
        return nullptr;
    if (isTrue(it->second, CKA_PRIVATE) && !userLoggedIn(slot))
        return nullptr;
    return &it->second;
}

// Copies the values, so the application's buffers are not needed later. A null value of length
// zero becomes an empty string, a null value with a length fails, and of two entries of one type
// the last wins.
bool templateValue(const CK_ATTRIBUTE* templ, CK_ULONG count, std::map<CK_ATTRIBUTE_TYPE, std::string>& out)
{
    for (CK_ULONG i = 0; i < count; ++i) {
        if (!templ[i].pValue && templ[i].ulValueLen)
            return false;
        out[templ[i].type] = templ[i].ulValueLen
                                 ? std::string(static_cast<const char*>(templ[i].pValue), templ[i].ulValueLen)
                                 : std::string();
    }
    return true;
}

// checkTemplate checks only the attributes listed here as booleans, so a boolean added elsewhere
// has to be added here as well.
bool isBooleanAttribute(CK_ATTRIBUTE_TYPE type)
{
    switch (type) {
    case CKA_TOKEN: case CKA_PRIVATE: case CKA_SENSITIVE: case CKA_ENCRYPT: case CKA_DECRYPT: case CKA_WRAP:
    case CKA_UNWRAP: case CKA_SIGN: case CKA_SIGN_RECOVER: case CKA_VERIFY: case CKA_VERIFY_RECOVER:
    case CKA_DERIVE: case CKA_EXTRACTABLE: case CKA_LOCAL: case CKA_NEVER_EXTRACTABLE:
    case CKA_ALWAYS_SENSITIVE: case CKA_MODIFIABLE: case CKA_ALWAYS_AUTHENTICATE:
        return true;
    default:
        return false;
    }
}

CK_RV checkTemplate(const std::map<CK_ATTRIBUTE_TYPE, std::string>& values)
{
    for (const auto& v : values) {
        // Exactly one byte, 0 or 1. isTrue compares with the byte 1, so any other non-zero value
        // would otherwise be read as false.
        if (isBooleanAttribute(v.first) && (v.second.size() != 1 || static_cast<unsigned char>(v.second[0]) > 1))
            return CKR_ATTRIBUTE_VALUE_INVALID;
        // These are read with ulongOf, which would treat a value of the wrong size as absent and
        // hide the caller's mistake.
        if ((v.first == CKA_CLASS || v.first == CKA_KEY_TYPE || v.first == CKA_CERTIFICATE_TYPE) &&
            v.second.size() != sizeof(CK_ULONG))
            return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    return CKR_OK;
}

// Token objects need a read-write session, private ones the user.
CK_RV mayCreate(const Session& session, const Slot& slot, const Object& object)
{
    // Looks at onToken and not at the attribute, so callers must have set that field from
    // CKA_TOKEN beforehand.
    if (object.onToken && !(session.flags & CKF_RW_SESSION))
        return CKR_SESSION_READ_ONLY;
    if (isTrue(object, CKA_PRIVATE) && !userLoggedIn(slot))
        return CKR_USER_NOT_LOGGED_IN;
    return CKR_OK;
}

// Standard attributes of the key classes that this token never grants.
void completeKeyAttributes(Object& object)
{
    static const CK_ATTRIBUTE_TYPE publicKey[] = {CKA_ENCRYPT, CKA_WRAP, CKA_DERIVE, CKA_VERIFY_RECOVER};
    static const CK_ATTRIBUTE_TYPE privateKey[] = {CKA_DECRYPT, CKA_UNWRAP, CKA_DERIVE, CKA_SIGN_RECOVER,
                                                   CKA_ALWAYS_AUTHENTICATE};
    // emplace adds a false value only where the attribute is absent and leaves an existing one
    // alone. Objects of other classes pass through unchanged.
    const CK_ULONG cls = ulongOf(object, CKA_CLASS, ~0UL);
    if (cls == CKO_PUBLIC_KEY)
        for (CK_ATTRIBUTE_TYPE type : publicKey)
            object.attributes.emplace(type, boolByte(false));
    if (cls == CKO_PRIVATE_KEY)
        for (CK_ATTRIBUTE_TYPE type : privateKey)
            object.attributes.emplace(type, boolByte(false));
}

// The form that goes to the file. The owner is left out, since it means something only within this
// process.
gosttoken::StoredObject storedForm(const Object& object)
{
    gosttoken::StoredObject stored;
    stored.uid = object.uid;
    stored.attributes.insert(object.attributes.begin(), object.attributes.end());
    stored.keyData = object.keyData;
    stored.sealed = object.sealed;
    return stored;
}

bool isPrivateKey(const Object& object) { return ulongOf(object, CKA_CLASS, ~0UL) == CKO_PRIVATE_KEY; }

bool anySealedKey(const Slot& slot)
{
    for (const auto& entry : slot.objects)
        if (entry.second.onToken && !entry.second.sealed.empty())
            return true;
    return false;
}

// Private keys that a token file of an older module holds in the clear, sealed now that
// the token key is at hand.
CK_RV sealPlainKeys(Slot& slot)
{
    // Without a token key there is nothing to seal with, which is not an error: the keys stay as
    // they are until a login brings one.
    if (slot.tokenKey.empty())
        return CKR_OK;
    SlotLock lock(slot);
    if (!lock)
        return CKR_FUNCTION_FAILED;
    refreshObjects(slot);
    std::map<std::string, std::string> replace;
    for (const auto& entry : slot.objects) {
        const Object& o = entry.second;
        if (!o.onToken || !isPrivateKey(o) || o.keyData.empty())
            continue;
        Object sealed = o;
        // The uid is the associated data here and in store; privateKeyBytes has to pass the same
        // one to open the key.
        if (!gosttoken::seal(slot.tokenKey, o.uid, o.keyData, sealed.sealed))
            return CKR_FUNCTION_FAILED;
        // Emptied before the line is written, so the new line holds the sealed form only.
        sealed.keyData.clear();
        replace[o.uid] = gosttoken::write_object_line(storedForm(sealed));
    }
    if (replace.empty())
        return CKR_OK;
    // One rewrite covers all the keys found, so either all of them are sealed in the file or the
    // file stays as it was.
    CK_RV rv = rewriteObjects(slot, replace, {});
    if (rv == CKR_OK)
        moduleLog("slot " + std::to_string(slot.id) + ": sealed " + std::to_string(replace.size()) +
                  " private key(s) kept in the clear by an older module");
    return rv;
}

// The private key's DER for one use; the caller wipes it.
CK_RV privateKeyBytes(const Slot& slot, const Object& key, std::string& der)
{
    // Session keys, and keys of an older file that are not sealed yet, are held in the clear and
    // returned directly.
    if (key.sealed.empty()) {
        der = key.keyData;
        return der.empty() ? CKR_FUNCTION_FAILED : CKR_OK;
    }
    // Also the answer when a login succeeded but its token key could not be opened, since the key
    // is then empty.
    if (slot.tokenKey.empty())
        return CKR_USER_NOT_LOGGED_IN;
    if (!gosttoken::unseal(slot.tokenKey, key.uid, key.sealed, der)) {
        moduleLog("slot " + std::to_string(slot.id) + ": a sealed private key does not open (object " + key.uid +
                  ")");
        return CKR_FUNCTION_FAILED;
    }
    return CKR_OK;
}

// Overwrites the bytes before clearing, because clear() leaves them in the buffer. Other copies of
// the string are not affected.
void wipe(std::string& secret)
{
    if (!secret.empty())
        OPENSSL_cleanse(&secret[0], secret.size());
    secret.clear();
}

// New objects of one call: session objects in memory, token objects written to the file
// together, private key values sealed first.
CK_RV store(Slot& slot, const Session& session, CK_SESSION_HANDLE handle, std::vector<Object*> objects,
            std::vector<CK_OBJECT_HANDLE>& out)
{
    SlotLock lock(slot);
    if (!lock)
        return CKR_FUNCTION_FAILED;
    // Another process may have initialised the token anew since our login: its key is not ours.
    refreshToken(slot);
    // The key id on disk is compared with that of the key in memory. Sealing under the old key
    // would store a private key that no later login could open, so the slot is logged out instead.
    if (!slot.tokenKey.empty() && !slot.token.keyId.empty() && slot.token.keyId != keyIdOf(slot.tokenKey)) {
        moduleLog("slot " + std::to_string(slot.id) + ": the token was initialised again elsewhere; logged out");
        slot.loggedIn = -1;
        forgetSecrets(slot);
        return CKR_USER_NOT_LOGGED_IN;
    }
    std::vector<std::string> lines;
    // This pass checks and seals all the objects and prepares their lines before anything is
    // stored. If the second of two fails, the first has not been written either.
    for (Object* object : objects) {
        object->onToken = isTrue(*object, CKA_TOKEN);
        if (CK_RV rv = mayCreate(session, slot, *object))
            return rv;
        if (!object->onToken)
            continue;
        // Made before sealing because the uid is part of what the seal is bound to.
        object->uid = newUid();
        if (object->uid.empty())
            return CKR_FUNCTION_FAILED;
        if (isPrivateKey(*object)) {
            if (slot.tokenKey.empty()) {
                moduleLog("slot " + std::to_string(slot.id) +
                          ": no token key at hand to seal a new private key; nothing stored");
                return CKR_FUNCTION_FAILED;
            }
            if (!gosttoken::seal(slot.tokenKey, object->uid, object->keyData, object->sealed))
                return CKR_FUNCTION_FAILED;
            // From here only the sealed form is left in the object. Private session keys skip this
            // branch and stay in the clear in memory.
            wipe(object->keyData);
        }
        lines.push_back(gosttoken::write_object_line(storedForm(*object)));
    }
    if (!lines.empty())
        if (CK_RV rv = rewriteObjects(slot, {}, lines))
            return rv;
    out.clear();
    for (Object* object : objects) {
        CK_OBJECT_HANDLE h = 0;
        // rewriteObjects has merged the new lines and given them handles, which are found here by
        // uid. Handles go to out in the order of objects, so callers can rely on the positions.
        if (object->onToken) {
            for (const auto& entry : slot.objects)
                if (entry.second.onToken && entry.second.uid == object->uid)
                    h = entry.first;
            if (!h)
                return CKR_FUNCTION_FAILED;
        } else {
            // The owner ties the object to the session, so that C_CloseSession can remove it.
            object->owner = handle;
            h = gNextObject++;
            slot.objects[h] = *object;
        }
        out.push_back(h);
    }
    return CKR_OK;
}

// Derived from the key type alone. 0 means a missing or other type, and callers treat it as a key
// that does not fit.
int keyBits(const Object& key)
{
    CK_ULONG type = ulongOf(key, CKA_KEY_TYPE, ~0UL);
    if (type == CKK_GOSTR3410)
        return 256;
    if (type == CKK_GOSTR3410_512)
        return 512;
    return 0;
}

// Raw mechanisms take a digest of the key's size; hash-and-sign ones any data.
int mechanismBits(CK_MECHANISM_TYPE m, bool& hashes)
{
    // Returns 0 for anything that is not one of the four signature mechanisms, and sets hashes in
    // that case too, to false.
    hashes = m == CKM_GOSTR3410_WITH_GOSTR3411_12_256 || m == CKM_GOSTR3410_WITH_GOSTR3411_12_512;
    if (m == CKM_GOSTR3410 || m == CKM_GOSTR3410_WITH_GOSTR3411_12_256)
        return 256;
    if (m == CKM_GOSTR3410_512 || m == CKM_GOSTR3410_WITH_GOSTR3411_12_512)
        return 512;
    return 0;
}

CK_RV startKeyOperation(CK_SESSION_HANDLE hSession, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE hKey, bool signing)
{
    Session* session;
    Slot* slot;
    if (CK_RV rv = sessionOf(hSession, session, slot))
        return rv;
    // Signing and verifying have separate slots in the session, so one of each can be under way at
    // the same time.
    Operation& op = signing ? session->sign : session->verify;
    if (op.active)
        return CKR_OPERATION_ACTIVE;
    if (!mechanism)
        return CKR_ARGUMENTS_BAD;
    // Asked for before the key is looked up, so without a user login the answer is the same
    // whether or not the handle exists.
    if (signing && !userLoggedIn(*slot))
        return CKR_USER_NOT_LOGGED_IN;
    Object* key = visibleObject(*slot, hKey);
    if (!key)
        return CKR_KEY_HANDLE_INVALID;
    bool hashes;
    int bits = mechanismBits(mechanism->mechanism, hashes);
    // These mechanisms take no parameters here; a non-null pointer or a length refuses the call
    // instead of being ignored.
    if (!bits || mechanism->pParameter || mechanism->ulParameterLen)
        return CKR_MECHANISM_INVALID;
    const CK_OBJECT_CLASS wanted = signing ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY;
    // The class must fit the direction and the key size the mechanism, so a 512-bit key is refused
    // under a 256-bit mechanism.
    if (ulongOf(*key, CKA_CLASS, ~0UL) != wanted || keyBits(*key) != bits)
        return CKR_KEY_TYPE_INCONSISTENT;
    if (!isTrue(*key, signing ? CKA_SIGN : CKA_VERIFY))
        return CKR_KEY_FUNCTION_NOT_PERMITTED;
    op = Operation{true, mechanism->mechanism, hKey, std::string()};
    return CKR_OK;
}

// The digest that a sign or verify operation works on.
CK_RV operationDigest(const Operation& op, const Object& key, std::string& hash)
{
    bool hashes;
    int bits = mechanismBits(op.mechanism, hashes);
    if (hashes)
        return gosttoken::digest(bits, reinterpret_cast<const unsigned char*>(op.data.data()), op.data.size(), hash)
                   ? CKR_OK
                   : CKR_FUNCTION_FAILED;
    // A raw mechanism signs the caller's digest as it is, so the data must be exactly 32 bytes for
    // a 256-bit key or 64 for a 512-bit one.
    if (op.data.size() != static_cast<std::size_t>(keyBits(key) / 8))
        return CKR_DATA_LEN_RANGE;
    hash = op.data;
    return CKR_OK;
}

// Follows the Cryptoki rule for outputs: a null buffer asks for the length and a short one gets
// CKR_BUFFER_TOO_SMALL with the length needed. Both a length query and a real answer return
// CKR_OK, and done tells them apart; callers end the operation only when it is true.
template <typename Fill>
CK_RV answerBytes(CK_BYTE* out, CK_ULONG* outLength, std::size_t size, bool& done, Fill fill)
{
    done = false;
    if (!outLength)
        return CKR_ARGUMENTS_BAD;
    if (!out) {
        *outLength = size;
        return CKR_OK;
    }
    if (*outLength < size) {
        *outLength = size;
        return CKR_BUFFER_TOO_SMALL;
    }
    fill();
    *outLength = size;
    done = true;
    return CKR_OK;
}

} // namespace

TOKEN_EXPORT CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount)
{
    LOCKED_AND_INITIALISED();
    Session* session;
    Slot* slot;
    if (CK_RV rv = sessionOf(hSession, session, slot))
        return rv;
    if (!pTemplate && ulCount)
        return CKR_ARGUMENTS_BAD;
    if (session->finding)
        return CKR_OPERATION_ACTIVE;
    // What other processes stored meanwhile is found too.
    refreshObjects(*slot);
    // Copied once, so that each object is compared with values the module owns.
    std::vector<std::pair<CK_ATTRIBUTE_TYPE, std::string>> wanted;
    for (CK_ULONG i = 0; i < ulCount; ++i) {
        if (!pTemplate[i].pValue && pTemplate[i].ulValueLen)
            return CKR_ARGUMENTS_BAD;
        wanted.emplace_back(pTemplate[i].type,
                            std::string(static_cast<const char*>(pTemplate[i].pValue), pTemplate[i].ulValueLen));
    }
    session->found.clear();
    for (const auto& entry : slot->objects) {
        if (!visibleObject(*slot, entry.first))
            continue;
        // An object matches when it has all the wanted attributes with equal bytes; an empty
        // template therefore finds every object visible to the caller.
        bool all = true;
        for (const auto& w : wanted)
            all = all && attributeIs(entry.second, w.first, w.second);
        if (all)
            session->found.push_back(entry.first);
    }
    // The result is a list fixed at this point: objects stored later are not added, and a handle
    // in it may have gone by the time it is used.
    session->finding = true;
    return CKR_OK;
}

TOKEN_EXPORT CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE* phObject, CK_ULONG ulMaxObjectCount,
                                 CK_ULONG* pulObjectCount)
{
    LOCKED_AND_INITIALISED();
    Session* session;
    Slot* slot;
    if (CK_RV rv = sessionOf(hSession, session, slot))
        return rv;
    if (!session->finding)
        return CKR_OPERATION_NOT_INITIALIZED;
    if (!phObject || !pulObjectCount)
        return CKR_ARGUMENTS_BAD;
    CK_ULONG n = 0;
    // With 5 matches and room for 2, successive calls return 2, 2, 1 and then 0, which tells the
    // application that it has them all.
    while (n < ulMaxObjectCount && !session->found.empty()) {
        phObject[n++] = session->found.front();
        session->found.erase(session->found.begin());
    }
    *pulObjectCount = n;
    return CKR_OK;
}

TOKEN_EXPORT CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession)
{
    LOCKED_AND_INITIALISED();
    Session* session;
    Slot* slot;
    if (CK_RV rv = sessionOf(hSession, session, slot))
        return rv;
    if (!session->finding)
        return CKR_OPERATION_NOT_INITIALIZED;
    session->finding = false;
    session->found.clear();
    return CKR_OK;
}

// Certificates and data objects as given; keys only come from C_GenerateKeyPair.
TOKEN_EXPORT CK_RV C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                                  CK_OBJECT_HANDLE* phObject)
{
    LOCKED_AND_INITIALISED();
    Session* session;
    Slot* slot;
    if (CK_RV rv = sessionOf(hSession, session, slot))
        return rv;
    if ((!pTemplate && ulCount) || !phObject)
        return CKR_ARGUMENTS_BAD;
    Object object;
    if (!templateValue(pTemplate, ulCount, object.attributes))
        return CKR_ARGUMENTS_BAD;
    if (CK_RV rv = checkTemplate(object.attributes))
        return rv;
    // The class is the one attribute that must be given, because the checks and defaults below
    // depend on it.
    CK_ULONG cls = ulongOf(object, CKA_CLASS, ~0UL);
    if (cls == ~0UL)
        return CKR_TEMPLATE_INCOMPLETE;
    if (cls == CKO_PUBLIC_KEY || cls == CKO_PRIVATE_KEY)
        return CKR_TEMPLATE_INCONSISTENT;
    // A missing CKA_MODIFIABLE becomes true; missing CKA_TOKEN and CKA_PRIVATE become false, which
    // gives a public session object.
    for (CK_ATTRIBUTE_TYPE type : {CKA_TOKEN, CKA_PRIVATE, CKA_MODIFIABLE})
        if (!object.attributes.count(type))
            object.attributes[type] = boolByte(type == CKA_MODIFIABLE);
    if (!object.attributes.count(CKA_LABEL))
        object.attributes[CKA_LABEL] = std::string();
    if (!object.attributes.count(CKA_ID) && cls == 1)
        object.attributes[CKA_ID] = std::string();
    std::vector<CK_OBJECT_HANDLE> handles;
    if (CK_RV rv = store(*slot, *session, hSession, {&object}, handles))
        return rv;
    *phObject = handles[0];
    return CKR_OK;
}

TOKEN_EXPORT CK_RV C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject)
{
    LOCKED_AND_INITIALISED();
    Session* session;
    Slot* slot;
    if (CK_RV rv = sessionOf(hSession, session, slot))
        return rv;
    Object* object = visibleObject(*slot, hObject);
    if (!object)
        return CKR_OBJECT_HANDLE_INVALID;
    if (object->onToken && !(session->flags & CKF_RW_SESSION))
        return CKR_SESSION_READ_ONLY;
    // A session object exists only in memory, so it needs neither a read-write session nor the
    // file lock.
    if (!object->onToken) {
        slot->objects.erase(hObject);
        return CKR_OK;
    }
    // An empty replacement removes the line, and the merge afterwards drops the object and its
    // handle. If another process has already removed the line, the result is still CKR_OK.
    return rewriteObjects(*slot, {{object->uid, std::string()}}, {});
}

TOKEN_EXPORT CK_RV C_GetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG* pulSize)
{
    LOCKED_AND_INITIALISED();
    Session* session;
    Slot* slot;
    if (CK_RV rv = sessionOf(hSession, session, slot))
        return rv;
    Object* object = visibleObject(*slot, hObject);
    if (!object)
        return CKR_OBJECT_HANDLE_INVALID;
    if (!pulSize)
        return CKR_ARGUMENTS_BAD;
    // The sum of the attribute values' lengths. Key material held outside the attributes is not
    // counted.
    CK_ULONG size = 0;
    for (const auto& a : object->attributes)
        size += a.second.size();
    *pulSize = size;
    return CKR_OK;
}

TOKEN_EXPORT CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE* pTemplate,
                                       CK_ULONG ulCount)
{
    LOCKED_AND_INITIALISED();
    Session* session;
    Slot* slot;
    if (CK_RV rv = sessionOf(hSession, session, slot))
        return rv;
    Object* object = visibleObject(*slot, hObject);
    if (!object)
        return CKR_OBJECT_HANDLE_INVALID;
    if (!pTemplate && ulCount)
        return CKR_ARGUMENTS_BAD;
    // The loop goes through the whole template even after an error, so each entry gets its value
    // or its unavailable mark. If several fail, the last error is the one returned.
    CK_RV result = CKR_OK;
    for (CK_ULONG i = 0; i < ulCount; ++i) {
        CK_ATTRIBUTE& a = pTemplate[i];
        auto it = object->attributes.find(a.type);
        // The private value never leaves the token; no other attribute holds it.
        if (a.type == CKA_VALUE && ulongOf(*object, CKA_CLASS, ~0UL) == CKO_PRIVATE_KEY) {
            a.ulValueLen = kUnavailableInformation;
            result = CKR_ATTRIBUTE_SENSITIVE;
        } else if (it == object->attributes.end()) {
            a.ulValueLen = kUnavailableInformation;
            result = CKR_ATTRIBUTE_TYPE_INVALID;
        } else if (!a.pValue) {
            // A null buffer asks for the length only; the application then allocates and calls
            // again.
            a.ulValueLen = it->second.size();
        } else if (a.ulValueLen < it->second.size()) {
            // The needed length is not given here, only the unavailable mark; a query with a null
            // buffer gives it.
            a.ulValueLen = kUnavailableInformation;
            result = CKR_BUFFER_TOO_SMALL;
        } else {
            std::memcpy(a.pValue, it->second.data(), it->second.size());
            a.ulValueLen = it->second.size();
        }
    }
    return result;
}

TOKEN_EXPORT CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism,
                                     CK_ATTRIBUTE* pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,
                                     CK_ATTRIBUTE* pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount,
                                     CK_OBJECT_HANDLE* phPublicKey, CK_OBJECT_HANDLE* phPrivateKey)
{
    LOCKED_AND_INITIALISED();
    Session* session;
    Slot* slot;
    if (CK_RV rv = sessionOf(hSession, session, slot))
        return rv;
    if (!pMechanism || !phPublicKey || !phPrivateKey || (!pPublicKeyTemplate && ulPublicKeyAttributeCount) ||
        (!pPrivateKeyTemplate && ulPrivateKeyAttributeCount))
        return CKR_ARGUMENTS_BAD;
    // The mechanism alone fixes the size; the key type and the digest parameters below follow from
    // it.
    int bits = pMechanism->mechanism == CKM_GOSTR3410_KEY_PAIR_GEN       ? 256
               : pMechanism->mechanism == CKM_GOSTR3410_512_KEY_PAIR_GEN ? 512
                                                                          : 0;
    if (!bits || pMechanism->pParameter || pMechanism->ulParameterLen)
        return CKR_MECHANISM_INVALID;
    if (!userLoggedIn(*slot))
        return CKR_USER_NOT_LOGGED_IN;
    Object pub, priv;
    if (!templateValue(pPublicKeyTemplate, ulPublicKeyAttributeCount, pub.attributes) ||
        !templateValue(pPrivateKeyTemplate, ulPrivateKeyAttributeCount, priv.attributes))
        return CKR_ARGUMENTS_BAD;
    if (CK_RV rv = checkTemplate(pub.attributes))
        return rv;
    if (CK_RV rv = checkTemplate(priv.attributes))
        return rv;
    const CK_KEY_TYPE keyType = bits == 256 ? CKK_GOSTR3410 : CKK_GOSTR3410_512;
    // The parameter set: the one either template names (both alike), else the default of the size.
    std::string params = bits == 256 ? kParams256 : kParams512;
    const std::string& digestParams = bits == 256 ? kDigest256 : kDigest512;
    const auto givenPub = pub.attributes.find(CKA_GOSTR3410_PARAMS);
    const auto givenPriv = priv.attributes.find(CKA_GOSTR3410_PARAMS);
    if (givenPub != pub.attributes.end() && givenPriv != priv.attributes.end() &&
        givenPub->second != givenPriv->second)
        return CKR_TEMPLATE_INCONSISTENT;
    // Remembered because it decides two things later: generate is given an empty string for the
    // default set, and a failure can be blamed on the set only if the caller named one.
    const bool namedSet = givenPub != pub.attributes.end() || givenPriv != priv.attributes.end();
    if (namedSet)
        params = givenPub != pub.attributes.end() ? givenPub->second : givenPriv->second;
    for (Object* o : {&pub, &priv}) {
        const CK_OBJECT_CLASS cls = o == &pub ? CKO_PUBLIC_KEY : CKO_PRIVATE_KEY;
        // Given values must agree with the generator; the digest set is the one of the key size.
        const std::pair<CK_ATTRIBUTE_TYPE, std::string> fixed[] = {
            {CKA_CLASS, ulongBytes(cls)}, {CKA_KEY_TYPE, ulongBytes(keyType)},
            {CKA_GOSTR3410_PARAMS, params}, {CKA_GOSTR3411_PARAMS, digestParams}};
        for (const auto& f : fixed) {
            auto it = o->attributes.find(f.first);
            // A template may repeat a fixed value but not contradict it. A conflict in a parameter
            // set has an error code of its own.
            if (it != o->attributes.end() && it->second != f.second)
                return f.first == CKA_GOSTR3410_PARAMS || f.first == CKA_GOSTR3411_PARAMS ? CKR_DOMAIN_PARAMS_INVALID
                                                                                          : CKR_TEMPLATE_INCONSISTENT;
            o->attributes[f.first] = f.second;
        }
        // Filled in for each key separately, so one key of a pair may be a token object while the
        // other is a session object.
        for (CK_ATTRIBUTE_TYPE type : {CKA_TOKEN, CKA_LABEL, CKA_ID})
            if (!o->attributes.count(type))
                o->attributes[type] = type == CKA_TOKEN ? boolByte(false) : std::string();
        // Set without looking at the template, since these two describe how the key came to be and
        // are not for the caller to choose.
        o->attributes[CKA_LOCAL] = boolByte(true);
        o->attributes[CKA_KEY_GEN_MECHANISM] = ulongBytes(pMechanism->mechanism);
        if (!o->attributes.count(CKA_MODIFIABLE))
            o->attributes[CKA_MODIFIABLE] = boolByte(true);
    }
    if (!pub.attributes.count(CKA_PRIVATE))
        pub.attributes[CKA_PRIVATE] = boolByte(false);
    if (!pub.attributes.count(CKA_VERIFY))
        pub.attributes[CKA_VERIFY] = boolByte(true);
    // Private keys are always private, sensitive and never extractable.
    for (CK_ATTRIBUTE_TYPE type : {CKA_PRIVATE, CKA_SENSITIVE}) {
        auto it = priv.attributes.find(type);
        if (it != priv.attributes.end() && it->second != boolByte(true))
            return CKR_TEMPLATE_INCONSISTENT;
        priv.attributes[type] = boolByte(true);
    }
    // Like the two above, a contrary wish is refused rather than silently overruled.
    if (priv.attributes.count(CKA_EXTRACTABLE) && priv.attributes[CKA_EXTRACTABLE] != boolByte(false))
        return CKR_TEMPLATE_INCONSISTENT;
    priv.attributes[CKA_EXTRACTABLE] = boolByte(false);
    priv.attributes[CKA_NEVER_EXTRACTABLE] = boolByte(true);
    priv.attributes[CKA_ALWAYS_SENSITIVE] = boolByte(true);
    if (!priv.attributes.count(CKA_SIGN))
        priv.attributes[CKA_SIGN] = boolByte(true);
    // Checked before the pair is generated, so a read-only session fails without costing a key.
    // store checks again for its other callers.
    for (Object* o : {&pub, &priv}) {
        o->onToken = isTrue(*o, CKA_TOKEN);
        if (CK_RV rv = mayCreate(*session, *slot, *o))
            return rv;
    }
    completeKeyAttributes(pub);
    completeKeyAttributes(priv);
    std::string value;
    if (!gosttoken::generate(bits, namedSet ? params : std::string(), priv.keyData, pub.keyData, value)) {
        wipe(priv.keyData);
        // If a set was named and the engine is ready, the failure is put down to the set; in the
        // other cases the caller gets the general error.
        return namedSet && gosttoken::engine_ready() ? CKR_DOMAIN_PARAMS_INVALID : CKR_FUNCTION_FAILED;
    }
    // The public point can be read by the application. The private key gets no value attribute
    // from the generator; its bytes are only in keyData until store seals them.
    pub.attributes[CKA_VALUE] = value;
    // Both keys reach the file in one write, or neither does.
    std::vector<CK_OBJECT_HANDLE> handles;
    CK_RV stored = store(*slot, *session, hSession, {&pub, &priv}, handles);
    // For a token key store has already wiped this. A private session key was copied into the
    // slot, so the local copy still has to go.
    wipe(priv.keyData);
    if (stored != CKR_OK)
        return stored;
    *phPublicKey = handles[0];
    *phPrivateKey = handles[1];
    return CKR_OK;
}

namespace {
// The session of a call that continues an operation, once that operation is under way.
CK_RV activeOperation(CK_SESSION_HANDLE h, Operation Session::*op, Session*& session, Slot*& slot)
{
    // The pointer to member picks the digest, sign or verify operation, so one helper serves all
    // three.
    if (CK_RV rv = sessionOf(h, session, slot))
        return rv;
    return (session->*op).active ? CKR_OK : CKR_OPERATION_NOT_INITIALIZED;
}

// Parts are only collected in memory, and hashing waits for the final call. Memory use therefore
// grows with the amount of data passed in.
CK_RV updateOperation(CK_SESSION_HANDLE h, Operation Session::*op, CK_BYTE* pPart, CK_ULONG ulPartLen)
{
    Session* session;
    Slot* slot;
    if (CK_RV rv = activeOperation(h, op, session, slot))
        return rv;
    if (!pPart && ulPartLen)
        return CKR_ARGUMENTS_BAD;
    (session->*op).data.append(reinterpret_cast<const char*>(pPart), ulPartLen);
    return CKR_OK;
}

// A one-call operation over pData; the data gathered so far comes back when the
// operation stays open (a length query or a short buffer).
template <class Finish>
CK_RV singlePart(Session& session, Operation Session::*op, CK_BYTE* pData, CK_ULONG ulDataLen, Finish finish)
{
    // A bad argument ends the operation, so the application has to start again with the Init call.
    if (!pData && ulDataLen) {
        session.*op = Operation();
        return CKR_ARGUMENTS_BAD;
    }
    // After an update with "ab", a one-call digest of "xyz" that only asks for the length works on
    // "xyz" alone and then puts "ab" back.
    const std::string kept = (session.*op).data;
    (session.*op).data.assign(reinterpret_cast<const char*>(pData), ulDataLen);
    CK_RV rv = finish();
    // The finishing function clears the operation when it is over, so active being still set means
    // that the caller will come back.
    if ((session.*op).active)
        (session.*op).data = kept;
    return rv;
}
} // namespace

TOKEN_EXPORT CK_RV C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism)
{
    LOCKED_AND_INITIALISED();
    Session* session;
    Slot* slot;
    if (CK_RV rv = sessionOf(hSession, session, slot))
        return rv;
    if (session->digest.active)
        return CKR_OPERATION_ACTIVE;
    if (!pMechanism)
        return CKR_ARGUMENTS_BAD;
    if ((pMechanism->mechanism != CKM_GOSTR3411_12_256 && pMechanism->mechanism != CKM_GOSTR3411_12_512) ||
        pMechanism->pParameter || pMechanism->ulParameterLen)
        return CKR_MECHANISM_INVALID;
    // Digests need neither a login nor a key, hence the handle 0.
    session->digest = Operation{true, pMechanism->mechanism, 0, std::string()};
    return CKR_OK;
}

namespace {
CK_RV finishDigest(Session& session, CK_BYTE* pDigest, CK_ULONG* pulDigestLen)
{
    const int bits = session.digest.mechanism == CKM_GOSTR3411_12_512 ? 512 : 256;
    bool done = false;
    // The size is known from the mechanism, so a length query is answered without hashing.
    CK_RV rv = answerBytes(pDigest, pulDigestLen, static_cast<std::size_t>(bits / 8), done, [] {});
    if (rv == CKR_ARGUMENTS_BAD || !done) {
        // A length query and a short buffer leave the operation open for another try; a missing
        // length pointer ends it.
        if (rv != CKR_OK && rv != CKR_BUFFER_TOO_SMALL)
            session.digest = Operation();
        return rv;
    }
    std::string value;
    // Copied before the reset, which empties the operation. Resetting first means that the
    // operation is over even if the engine fails.
    const std::string data = session.digest.data;
    session.digest = Operation();
    if (!gosttoken::digest(bits, reinterpret_cast<const unsigned char*>(data.data()), data.size(), value))
        return CKR_FUNCTION_FAILED;
    std::memcpy(pDigest, value.data(), value.size());
    return CKR_OK;
}
} // namespace

TOKEN_EXPORT CK_RV C_Digest(CK_SESSION_HANDLE hSession, CK_BYTE* pData, CK_ULONG ulDataLen, CK_BYTE* pDigest,
                            CK_ULONG* pulDigestLen)
{
    LOCKED_AND_INITIALISED();
    Session* session;
    Slot* slot;
    if (CK_RV rv = activeOperation(hSession, &Session::digest, session, slot))
        return rv;
    return singlePart(*session, &Session::digest, pData, ulDataLen,
                      [&] { return finishDigest(*session, pDigest, pulDigestLen); });
}

TOKEN_EXPORT CK_RV C_DigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE* pPart, CK_ULONG ulPartLen)
{
    LOCKED_AND_INITIALISED();
    return updateOperation(hSession, &Session::digest, pPart, ulPartLen);
}

TOKEN_EXPORT CK_RV C_DigestFinal(CK_SESSION_HANDLE hSession, CK_BYTE* pDigest, CK_ULONG* pulDigestLen)
{
    LOCKED_AND_INITIALISED();
    Session* session;
    Slot* slot;
    if (CK_RV rv = activeOperation(hSession, &Session::digest, session, slot))
        return rv;
    return finishDigest(*session, pDigest, pulDigestLen);
}

TOKEN_EXPORT CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey)
{
    LOCKED_AND_INITIALISED();
    return startKeyOperation(hSession, pMechanism, hKey, true);
}

namespace {
CK_RV finishSign(Session& session, Slot& slot, CK_BYTE* pSignature, CK_ULONG* pulSignatureLen)
{
    // Looked up again, because since the Init call the user may have logged out or the object may
    // have been removed.
    Object* key = visibleObject(slot, session.sign.key);
    if (!key) {
        session.sign = Operation();
        return CKR_KEY_HANDLE_INVALID;
    }
    // A signature is two numbers of the key's size, hence bits / 4 bytes: 64 for a 256-bit key and
    // 128 for a 512-bit one.
    const std::size_t size = static_cast<std::size_t>(keyBits(*key) / 4);
    std::string hash;
    // Done before the length is answered, so data of the wrong size ends the operation even when
    // only the length was asked for.
    if (CK_RV rv = operationDigest(session.sign, *key, hash)) {
        session.sign = Operation();
        return rv;
    }
    bool done = false;
    CK_RV rv = answerBytes(pSignature, pulSignatureLen, size, done, [] {});
    if (!done) {
        if (rv != CKR_OK && rv != CKR_BUFFER_TOO_SMALL)
            session.sign = Operation();
        return rv;
    }
    std::string signature, keyData;
    // The operation ends before the private key is opened, so a later failure too calls for a new
    // C_SignInit.
    session.sign = Operation();
    if (CK_RV opened = privateKeyBytes(slot, *key, keyData))
        return opened;
    const bool signed_ = gosttoken::sign_digest(keyData, reinterpret_cast<const unsigned char*>(hash.data()),
                                                hash.size(), signature);
    // The key's bytes exist in the clear only for this one signature and are wiped whether it
    // succeeded or not.
    wipe(keyData);
    if (!signed_ || signature.size() != size)
        return CKR_FUNCTION_FAILED;
    std::memcpy(pSignature, signature.data(), size);
    return CKR_OK;
}

CK_RV finishVerify(Session& session, Slot& slot, const CK_BYTE* pSignature, CK_ULONG ulSignatureLen)
{
    // Verification has no output buffer and so no length query: whatever the result, the operation
    // ends here and the work goes on with a copy.
    Operation op = session.verify;
    session.verify = Operation();
    Object* key = visibleObject(slot, op.key);
    if (!key)
        return CKR_KEY_HANDLE_INVALID;
    if (!pSignature)
        return CKR_ARGUMENTS_BAD;
    if (ulSignatureLen != static_cast<CK_ULONG>(keyBits(*key) / 4))
        return CKR_SIGNATURE_LEN_RANGE;
    std::string hash;
    if (CK_RV rv = operationDigest(op, *key, hash))
        return rv;
    // A signature that does not fit and a failure inside the check both come back as false, so
    // both are reported as CKR_SIGNATURE_INVALID.
    return gosttoken::verify_digest(key->keyData, reinterpret_cast<const unsigned char*>(hash.data()), hash.size(),
                                    pSignature, ulSignatureLen)
               ? CKR_OK
               : CKR_SIGNATURE_INVALID;
}
} // namespace

TOKEN_EXPORT CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE* pData, CK_ULONG ulDataLen, CK_BYTE* pSignature,
                          CK_ULONG* pulSignatureLen)
{
    LOCKED_AND_INITIALISED();
    Session* session;
    Slot* slot;
    if (CK_RV rv = activeOperation(hSession, &Session::sign, session, slot))
        return rv;
    return singlePart(*session, &Session::sign, pData, ulDataLen,
                      [&] { return finishSign(*session, *slot, pSignature, pulSignatureLen); });
}

TOKEN_EXPORT CK_RV C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE* pPart, CK_ULONG ulPartLen)
{
    LOCKED_AND_INITIALISED();
    return updateOperation(hSession, &Session::sign, pPart, ulPartLen);
}

TOKEN_EXPORT CK_RV C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE* pSignature, CK_ULONG* pulSignatureLen)
{
    LOCKED_AND_INITIALISED();
    Session* session;
    Slot* slot;
    if (CK_RV rv = activeOperation(hSession, &Session::sign, session, slot))
        return rv;
    return finishSign(*session, *slot, pSignature, pulSignatureLen);
}

TOKEN_EXPORT CK_RV C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey)
{
    LOCKED_AND_INITIALISED();
    return startKeyOperation(hSession, pMechanism, hKey, false);
}

TOKEN_EXPORT CK_RV C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE* pData, CK_ULONG ulDataLen, CK_BYTE* pSignature,
                            CK_ULONG ulSignatureLen)
{
    LOCKED_AND_INITIALISED();
    Session* session;
    Slot* slot;
    if (CK_RV rv = activeOperation(hSession, &Session::verify, session, slot))
        return rv;
    return singlePart(*session, &Session::verify, pData, ulDataLen,
                      [&] { return finishVerify(*session, *slot, pSignature, ulSignatureLen); });
}

TOKEN_EXPORT CK_RV C_VerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE* pPart, CK_ULONG ulPartLen)
{
    LOCKED_AND_INITIALISED();
    return updateOperation(hSession, &Session::verify, pPart, ulPartLen);
}

TOKEN_EXPORT CK_RV C_VerifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE* pSignature, CK_ULONG ulSignatureLen)
{
    LOCKED_AND_INITIALISED();
    Session* session;
    Slot* slot;
    if (CK_RV rv = activeOperation(hSession, &Session::verify, session, slot))
        return rv;
    return finishVerify(*session, *slot, pSignature, ulSignatureLen);
}

// What the token does not do answers "not supported" (after the usual checks of an
// initialised library).
#define NOT_SUPPORTED(name, args)                             \
    TOKEN_EXPORT CK_RV name args                              \
    {                                                         \
        LOCKED_AND_INITIALISED();                             \
        return CKR_FUNCTION_NOT_SUPPORTED;                    \
    }
// Neither the session handle nor the other arguments are looked at, which is why the parameters
// have no names. The types still have to match the Cryptoki prototypes for the function table.
NOT_SUPPORTED(C_GetOperationState, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG*))
NOT_SUPPORTED(C_SetOperationState, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE))
NOT_SUPPORTED(C_CopyObject, (CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE*, CK_ULONG, CK_OBJECT_HANDLE*))
NOT_SUPPORTED(C_SetAttributeValue, (CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE*, CK_ULONG))
NOT_SUPPORTED(C_EncryptInit, (CK_SESSION_HANDLE, CK_MECHANISM*, CK_OBJECT_HANDLE))
NOT_SUPPORTED(C_Encrypt, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*))
NOT_SUPPORTED(C_EncryptUpdate, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*))
NOT_SUPPORTED(C_EncryptFinal, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG*))
NOT_SUPPORTED(C_DecryptInit, (CK_SESSION_HANDLE, CK_MECHANISM*, CK_OBJECT_HANDLE))
NOT_SUPPORTED(C_Decrypt, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*))
NOT_SUPPORTED(C_DecryptUpdate, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*))
NOT_SUPPORTED(C_DecryptFinal, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG*))
NOT_SUPPORTED(C_DigestKey, (CK_SESSION_HANDLE, CK_OBJECT_HANDLE))
NOT_SUPPORTED(C_SignRecoverInit, (CK_SESSION_HANDLE, CK_MECHANISM*, CK_OBJECT_HANDLE))
NOT_SUPPORTED(C_SignRecover, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*))
NOT_SUPPORTED(C_VerifyRecoverInit, (CK_SESSION_HANDLE, CK_MECHANISM*, CK_OBJECT_HANDLE))
NOT_SUPPORTED(C_VerifyRecover, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*))
NOT_SUPPORTED(C_DigestEncryptUpdate, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*))
NOT_SUPPORTED(C_DecryptDigestUpdate, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*))
NOT_SUPPORTED(C_SignEncryptUpdate, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*))
NOT_SUPPORTED(C_DecryptVerifyUpdate, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*))
NOT_SUPPORTED(C_GenerateKey, (CK_SESSION_HANDLE, CK_MECHANISM*, CK_ATTRIBUTE*, CK_ULONG, CK_OBJECT_HANDLE*))
NOT_SUPPORTED(C_WrapKey, (CK_SESSION_HANDLE, CK_MECHANISM*, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE, CK_BYTE*, CK_ULONG*))
NOT_SUPPORTED(C_UnwrapKey, (CK_SESSION_HANDLE, CK_MECHANISM*, CK_OBJECT_HANDLE, CK_BYTE*, CK_ULONG, CK_ATTRIBUTE*,
                            CK_ULONG, CK_OBJECT_HANDLE*))
NOT_SUPPORTED(C_DeriveKey, (CK_SESSION_HANDLE, CK_MECHANISM*, CK_OBJECT_HANDLE, CK_ATTRIBUTE*, CK_ULONG,
                            CK_OBJECT_HANDLE*))
NOT_SUPPORTED(C_SeedRandom, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG))
NOT_SUPPORTED(C_WaitForSlotEvent, (CK_FLAGS, CK_SLOT_ID*, void*))

TOKEN_EXPORT CK_RV C_GenerateRandom(CK_SESSION_HANDLE hSession, CK_BYTE* pRandomData, CK_ULONG ulRandomLen)
{
    LOCKED_AND_INITIALISED();
    Session* session;
    Slot* slot;
    if (CK_RV rv = sessionOf(hSession, session, slot))
        return rv;
    if (!pRandomData && ulRandomLen)
        return CKR_ARGUMENTS_BAD;
    // RAND_bytes takes its length as an int, while a CK_ULONG can be larger, so the request is
    // served in parts of at most 1048576 bytes. For 2500000 bytes these are 1048576, 1048576 and
    // 402848.
    for (CK_ULONG done = 0; done < ulRandomLen;) {
        const int part = static_cast<int>(std::min<CK_ULONG>(ulRandomLen - done, 1 << 20));
        if (RAND_bytes(pRandomData + done, part) != 1)
            return CKR_FUNCTION_FAILED;
        done += static_cast<CK_ULONG>(part);
    }
    return CKR_OK;
}

// This call and the next are leftovers of parallel sessions in Cryptoki, so they give a fixed
// answer whether or not the library is initialised.
TOKEN_EXPORT CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE) { return 0x51; } // CKR_FUNCTION_NOT_PARALLEL
TOKEN_EXPORT CK_RV C_CancelFunction(CK_SESSION_HANDLE) { return 0x51; }

// Vendor extensions: the request made and signed on the token from name/value arrays,
// the buffers it hands out, and the certificate description of the JaCarta family.
TOKEN_EXPORT CK_RV C_EX_CreateCSR(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hPublicKey, char** dn,
                                  CK_ULONG dnLength, CK_BYTE** ppCsr, CK_ULONG* pulCsrLength,
                                  CK_OBJECT_HANDLE hPrivateKey, CK_ATTRIBUTE*, CK_ULONG, char** extensions,
                                  CK_ULONG extensionsLength)
{
    LOCKED_AND_INITIALISED();
    Session* session;
    Slot* slot;
    if (CK_RV rv = sessionOf(hSession, session, slot))
        return rv;
    // The arrays hold names and values in turn, so an odd count cannot be right and is refused.
    if (!ppCsr || !pulCsrLength || (!dn && dnLength) || (!extensions && extensionsLength) || dnLength % 2 ||
        extensionsLength % 2)
        return CKR_ARGUMENTS_BAD;
    if (!userLoggedIn(*slot))
        return CKR_USER_NOT_LOGGED_IN;
    Object* pub = visibleObject(*slot, hPublicKey);
    Object* priv = visibleObject(*slot, hPrivateKey);
    if (!pub || !priv || ulongOf(*pub, CKA_CLASS, ~0UL) != CKO_PUBLIC_KEY ||
        ulongOf(*priv, CKA_CLASS, ~0UL) != CKO_PRIVATE_KEY)
        return CKR_KEY_HANDLE_INVALID;
    if (keyBits(*pub) != keyBits(*priv) || !keyBits(*pub))
        return CKR_KEY_TYPE_INCONSISTENT;
    // Reads terminated strings two at a time: "CN", "A", "O", "B" with a count of 4 gives the
    // pairs CN=A and O=B. A null entry fails the whole call.
    auto pairs = [](char** list, CK_ULONG n, std::vector<std::pair<std::string, std::string>>& out) {
        for (CK_ULONG i = 0; i < n; i += 2) {
            if (!list[i] || !list[i + 1])
                return false;
            out.emplace_back(list[i], list[i + 1]);
        }
        return true;
    };
    std::vector<std::pair<std::string, std::string>> subject, exts;
    if (!pairs(dn, dnLength, subject) || !pairs(extensions, extensionsLength, exts))
        return CKR_ARGUMENTS_BAD;
    std::string der, keyData;
    if (CK_RV opened = privateKeyBytes(*slot, *priv, keyData))
        return opened;
    const bool made = gosttoken::make_request(keyData, pub->keyData, subject, exts, der);
    // Wiped before the result is examined, so no way out of the function leaves the opened key
    // behind.
    wipe(keyData);
    if (!made)
        return CKR_ATTRIBUTE_VALUE_INVALID;
    *ppCsr = static_cast<CK_BYTE*>(std::malloc(der.size()));
    // The buffer comes from malloc and belongs to the caller, who gives it back through
    // C_EX_FreeBuffer.
    if (!*ppCsr)
        return CKR_HOST_MEMORY;
    std::memcpy(*ppCsr, der.data(), der.size());
    *pulCsrLength = der.size();
    return CKR_OK;
}
TOKEN_EXPORT CK_RV C_EX_PKCS7Sign(CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE, CK_BYTE**,
                                  CK_ULONG*, CK_ULONG)
{
    return CKR_FUNCTION_NOT_SUPPORTED;
}
// Takes buffers that this module allocated with malloc. A null pointer is allowed, since free
// ignores it.
TOKEN_EXPORT CK_RV C_EX_FreeBuffer(CK_BYTE* buffer)
{
    std::free(buffer);
    return CKR_OK;
}
TOKEN_EXPORT CK_RV getCertificateInfoEx(const CK_BYTE* certificate, CK_ULONG length, CK_CHAR** info,
                                        CK_ULONG* infoLength)
{
    // Works on the bytes passed in alone, so it needs no initialised library, session or lock.
    if (!certificate || !info || !infoLength)
        return CKR_ARGUMENTS_BAD;
    std::string text;
    if (!gosttoken::certificate_info_text(certificate, length, text))
        return CKR_ARGUMENTS_BAD;
    *info = static_cast<CK_CHAR*>(std::malloc(text.size() + 1));
    if (!*info)
        return CKR_HOST_MEMORY;
    // The terminator is copied as well, but the length reported does not include it. The caller
    // returns the text through freeBuffer.
    std::memcpy(*info, text.c_str(), text.size() + 1);
    *infoLength = text.size();
    return CKR_OK;
}
TOKEN_EXPORT CK_RV freeBuffer(CK_CHAR* buffer)
{
    std::free(buffer);
    return CKR_OK;
}

namespace {
// The version comes first and the functions follow in the order of the macro's list. The table is
// filled by position, so that order has to be the order of the members of CK_FUNCTION_LIST.
CK_FUNCTION_LIST gFunctionList = {
    {2, 40},
#define TOKEN_ENTRY(name, args) name,
    TESSARY_CRYPTOKI_FUNCTIONS(TOKEN_ENTRY)
#undef TOKEN_ENTRY
};
} // namespace
