// A software GOST token behind the Cryptoki interface. Tokens live in the folder named by
// TESSARY_TOKEN_DIR: every subfolder "slot<N>" is a reader, and its file "token", when
// present, is the token in it. PINs are kept only as salted PBKDF2 hashes; every file we
// write is readable by its owner alone.

#include "cryptoki_types.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#define TOKEN_EXPORT extern "C" __attribute__((visibility("default")))

using namespace cryptoki;

namespace {

constexpr int kPbkdf2Iterations = 20000;
constexpr CK_ULONG kMinPin = 6;
constexpr CK_ULONG kMaxPin = 32;
constexpr CK_ULONG kMaxSlot = 99;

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

struct TokenState {
    std::string label;   // 32 bytes, blank-padded; kept in hex, so no label can forge a line
    std::string serial;  // 16 bytes
    std::string soPin;   // "salt:hash" in hex, empty when the token is not initialised
    std::string userPin; // likewise, empty until C_InitPIN
};

struct Slot {
    CK_SLOT_ID id = 0;
    std::string folder;
    bool present = false;
    TokenState token;
    int loggedIn = -1; // CKU_SO, CKU_USER, or -1
};

struct Session {
    CK_SLOT_ID slot;
    CK_FLAGS flags;
    bool finding = false;
};

std::mutex gLock;
bool gInitialised = false;
std::map<CK_SLOT_ID, Slot> gSlots;
std::map<CK_SESSION_HANDLE, Session> gSessions;
CK_SESSION_HANDLE gNextSession = 1;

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
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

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
        out.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return true;
}

bool derive(const unsigned char* pin, std::size_t pinLength, const unsigned char* salt, std::size_t saltLength,
            unsigned char* out)
{
    return PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(pin), static_cast<int>(pinLength), salt,
                             static_cast<int>(saltLength), kPbkdf2Iterations, EVP_sha256(), 32, out) == 1;
}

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
    if (colon == std::string::npos || !fromHex(record.substr(0, colon), salt) ||
        !fromHex(record.substr(colon + 1), expected) || expected.size() != 32)
        return false;
    unsigned char hash[32];
    if (!derive(pin, length, salt.data(), salt.size(), hash))
        return false;
    bool same = CRYPTO_memcmp(hash, expected.data(), 32) == 0;
    OPENSSL_cleanse(hash, sizeof hash);
    return same;
}

std::string tokenFile(const Slot& slot) { return slot.folder + "/token"; }

bool loadToken(Slot& slot)
{
    std::ifstream in(tokenFile(slot));
    if (!in)
        return false;
    slot.token = TokenState();
    std::string line;
    while (std::getline(in, line)) {
        std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "label") {
            std::vector<unsigned char> bytes;
            if (fromHex(value, bytes))
                slot.token.label.assign(bytes.begin(), bytes.end());
        }
        else if (key == "serial") slot.token.serial = value;
        else if (key == "so") slot.token.soPin = value;
        else if (key == "user") slot.token.userPin = value;
    }
    if (slot.token.serial.empty()) {
        char serial[17];
        std::snprintf(serial, sizeof serial, "%016lx", static_cast<unsigned long>(slot.id) + 0x5E50000000000000UL);
        slot.token.serial = serial;
    }
    return true;
}

bool saveToken(const Slot& slot)
{
    std::ostringstream text;
    text << "label=" << toHex(reinterpret_cast<const unsigned char*>(slot.token.label.data()), slot.token.label.size()) << "\nserial=" << slot.token.serial << "\nso=" << slot.token.soPin
         << "\nuser=" << slot.token.userPin << "\n";
    const std::string body = text.str();
    const std::string temp = tokenFile(slot) + ".new";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size()) &&
              ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(temp.c_str(), tokenFile(slot).c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

void scanSlots()
{
    gSlots.clear();
    const char* dir = std::getenv("TESSARY_TOKEN_DIR");
    if (!dir || !*dir)
        return;
    for (CK_SLOT_ID id = 0; id <= kMaxSlot; ++id) {
        Slot slot;
        slot.id = id;
        slot.folder = std::string(dir) + "/slot" + std::to_string(id);
        struct stat st;
        if (::stat(slot.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        slot.present = loadToken(slot);
        gSlots[id] = slot;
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
    slot = findSlot(id);
    if (!slot)
        return CKR_SLOT_ID_INVALID;
    if (!slot->present)
        return CKR_TOKEN_NOT_PRESENT;
    return CKR_OK;
}

// A list answer: the count alone without a buffer, CKR_BUFFER_TOO_SMALL when it is short.
template <typename T, typename Fill>
CK_RV answerList(T* list, CK_ULONG count, CK_ULONG* pulCount, Fill fill)
{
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

extern CK_FUNCTION_LIST gFunctionList;

} // namespace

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
        bool some = args->CreateMutex || args->DestroyMutex || args->LockMutex || args->UnlockMutex;
        bool all = args->CreateMutex && args->DestroyMutex && args->LockMutex && args->UnlockMutex;
        if (some && !all)
            return CKR_ARGUMENTS_BAD;
    }
    if (gInitialised)
        return CKR_CRYPTOKI_ALREADY_INITIALIZED;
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
    pInfo->flags = CKF_RNG | CKF_LOGIN_REQUIRED | (slot->token.soPin.empty() ? 0 : CKF_TOKEN_INITIALIZED) |
                   (slot->token.userPin.empty() ? 0 : CKF_USER_PIN_INITIALIZED);
    CK_ULONG sessions = 0, rw = 0;
    for (auto& s : gSessions)
        if (s.second.slot == slotID) {
            ++sessions;
            if (s.second.flags & CKF_RW_SESSION)
                ++rw;
        }
    pInfo->ulMaxSessionCount = 16;
    pInfo->ulSessionCount = sessions;
    pInfo->ulMaxRwSessionCount = 16;
    pInfo->ulRwSessionCount = rw;
    pInfo->ulMaxPinLen = kMaxPin;
    pInfo->ulMinPinLen = kMinPin;
    pInfo->ulTotalPublicMemory = 65536;
    pInfo->ulFreePublicMemory = 65536;
    pInfo->ulTotalPrivateMemory = 65536;
    pInfo->ulFreePrivateMemory = 65536;
    pInfo->hardwareVersion = {1, 0};
    pInfo->firmwareVersion = {1, 0};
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
    if (anySession(slotID))
        return CKR_SESSION_EXISTS;
    if (!slot->token.soPin.empty() && !pinMatches(slot->token.soPin, pPin, ulPinLen))
        return CKR_PIN_INCORRECT;
    TokenState next = slot->token;
    next.label.assign(reinterpret_cast<const char*>(pLabel), 32);
    next.userPin.clear();
    if (!hashPin(pPin, ulPinLen, next.soPin))
        return CKR_FUNCTION_FAILED;
    Slot updated = *slot;
    updated.token = next;
    if (!saveToken(updated))
        return CKR_FUNCTION_FAILED;
    slot->token = next;
    slot->loggedIn = -1;
    return CKR_OK;
}

namespace {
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
    Slot updated = *slot;
    if (!hashPin(pPin, ulPinLen, updated.token.userPin) || !saveToken(updated))
        return CKR_FUNCTION_FAILED;
    slot->token = updated.token;
    return CKR_OK;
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
    std::string& record = slot->loggedIn == static_cast<int>(CKU_SO) ? slot->token.soPin : slot->token.userPin;
    if (record.empty())
        return CKR_USER_PIN_NOT_INITIALIZED;
    if (!pinMatches(record, pOldPin, ulOldLen))
        return CKR_PIN_INCORRECT;
    Slot updated = *slot;
    std::string& target = slot->loggedIn == static_cast<int>(CKU_SO) ? updated.token.soPin : updated.token.userPin;
    if (!hashPin(pNewPin, ulNewLen, target) || !saveToken(updated))
        return CKR_FUNCTION_FAILED;
    slot->token = updated.token;
    return CKR_OK;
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
    if (!(flags & CKF_RW_SESSION) && slot->loggedIn == static_cast<int>(CKU_SO))
        return CKR_SESSION_READ_WRITE_SO_EXISTS;
    *phSession = gNextSession++;
    gSessions[*phSession] = Session{slotID, flags};
    return CKR_OK;
}

TOKEN_EXPORT CK_RV C_CloseSession(CK_SESSION_HANDLE hSession)
{
    LOCKED_AND_INITIALISED();
    auto it = gSessions.find(hSession);
    if (it == gSessions.end())
        return CKR_SESSION_HANDLE_INVALID;
    CK_SLOT_ID slot = it->second.slot;
    gSessions.erase(it);
    if (!anySession(slot))
        if (Slot* s = findSlot(slot))
            s->loggedIn = -1;
    return CKR_OK;
}

TOKEN_EXPORT CK_RV C_CloseAllSessions(CK_SLOT_ID slotID)
{
    LOCKED_AND_INITIALISED();
    Slot* slot = findSlot(slotID);
    if (!slot)
        return CKR_SLOT_ID_INVALID;
    for (auto it = gSessions.begin(); it != gSessions.end();)
        it = it->second.slot == slotID ? gSessions.erase(it) : std::next(it);
    slot->loggedIn = -1;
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
    if (userType == CKU_SO && anyReadOnlySession(slot->id))
        return 0xB7; // CKR_SESSION_READ_ONLY_EXISTS
    const std::string& record = userType == CKU_SO ? slot->token.soPin : slot->token.userPin;
    if (record.empty())
        return userType == CKU_SO ? CKR_TOKEN_NOT_RECOGNIZED : CKR_USER_PIN_NOT_INITIALIZED;
    if (!pPin)
        return CKR_ARGUMENTS_BAD;
    if (!pinMatches(record, pPin, ulPinLen))
        return CKR_PIN_INCORRECT;
    slot->loggedIn = static_cast<int>(userType);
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
    slot->loggedIn = -1;
    return CKR_OK;
}

// No objects are kept yet: searches start and end normally and find nothing.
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
        return 0x90; // CKR_OPERATION_ACTIVE
    session->finding = true;
    return CKR_OK;
}

TOKEN_EXPORT CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE* phObject, CK_ULONG, CK_ULONG* pulObjectCount)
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
    *pulObjectCount = 0;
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
    return CKR_OK;
}

// Key generation, objects and cryptography come later; until then these answer
// "not supported" (after the usual checks of an initialised library).
#define NOT_YET(name, args)                                   \
    TOKEN_EXPORT CK_RV name args                              \
    {                                                         \
        LOCKED_AND_INITIALISED();                             \
        return CKR_FUNCTION_NOT_SUPPORTED;                    \
    }
NOT_YET(C_GetOperationState, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG*))
NOT_YET(C_SetOperationState, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE))
NOT_YET(C_CreateObject, (CK_SESSION_HANDLE, CK_ATTRIBUTE*, CK_ULONG, CK_OBJECT_HANDLE*))
NOT_YET(C_CopyObject, (CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE*, CK_ULONG, CK_OBJECT_HANDLE*))
NOT_YET(C_DestroyObject, (CK_SESSION_HANDLE, CK_OBJECT_HANDLE))
NOT_YET(C_GetObjectSize, (CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ULONG*))
NOT_YET(C_GetAttributeValue, (CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE*, CK_ULONG))
NOT_YET(C_SetAttributeValue, (CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE*, CK_ULONG))
NOT_YET(C_EncryptInit, (CK_SESSION_HANDLE, CK_MECHANISM*, CK_OBJECT_HANDLE))
NOT_YET(C_Encrypt, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*))
NOT_YET(C_EncryptUpdate, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*))
NOT_YET(C_EncryptFinal, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG*))
NOT_YET(C_DecryptInit, (CK_SESSION_HANDLE, CK_MECHANISM*, CK_OBJECT_HANDLE))
NOT_YET(C_Decrypt, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*))
NOT_YET(C_DecryptUpdate, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*))
NOT_YET(C_DecryptFinal, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG*))
NOT_YET(C_DigestInit, (CK_SESSION_HANDLE, CK_MECHANISM*))
NOT_YET(C_Digest, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*))
NOT_YET(C_DigestUpdate, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG))
NOT_YET(C_DigestKey, (CK_SESSION_HANDLE, CK_OBJECT_HANDLE))
NOT_YET(C_DigestFinal, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG*))
NOT_YET(C_SignInit, (CK_SESSION_HANDLE, CK_MECHANISM*, CK_OBJECT_HANDLE))
NOT_YET(C_Sign, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*))
NOT_YET(C_SignUpdate, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG))
NOT_YET(C_SignFinal, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG*))
NOT_YET(C_SignRecoverInit, (CK_SESSION_HANDLE, CK_MECHANISM*, CK_OBJECT_HANDLE))
NOT_YET(C_SignRecover, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*))
NOT_YET(C_VerifyInit, (CK_SESSION_HANDLE, CK_MECHANISM*, CK_OBJECT_HANDLE))
NOT_YET(C_Verify, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG))
NOT_YET(C_VerifyUpdate, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG))
NOT_YET(C_VerifyFinal, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG))
NOT_YET(C_VerifyRecoverInit, (CK_SESSION_HANDLE, CK_MECHANISM*, CK_OBJECT_HANDLE))
NOT_YET(C_VerifyRecover, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*))
NOT_YET(C_DigestEncryptUpdate, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*))
NOT_YET(C_DecryptDigestUpdate, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*))
NOT_YET(C_SignEncryptUpdate, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*))
NOT_YET(C_DecryptVerifyUpdate, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*))
NOT_YET(C_GenerateKey, (CK_SESSION_HANDLE, CK_MECHANISM*, CK_ATTRIBUTE*, CK_ULONG, CK_OBJECT_HANDLE*))
NOT_YET(C_GenerateKeyPair, (CK_SESSION_HANDLE, CK_MECHANISM*, CK_ATTRIBUTE*, CK_ULONG, CK_ATTRIBUTE*, CK_ULONG,
                            CK_OBJECT_HANDLE*, CK_OBJECT_HANDLE*))
NOT_YET(C_WrapKey, (CK_SESSION_HANDLE, CK_MECHANISM*, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE, CK_BYTE*, CK_ULONG*))
NOT_YET(C_UnwrapKey, (CK_SESSION_HANDLE, CK_MECHANISM*, CK_OBJECT_HANDLE, CK_BYTE*, CK_ULONG, CK_ATTRIBUTE*, CK_ULONG,
                      CK_OBJECT_HANDLE*))
NOT_YET(C_DeriveKey, (CK_SESSION_HANDLE, CK_MECHANISM*, CK_OBJECT_HANDLE, CK_ATTRIBUTE*, CK_ULONG, CK_OBJECT_HANDLE*))
NOT_YET(C_SeedRandom, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG))
NOT_YET(C_GenerateRandom, (CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG))
NOT_YET(C_WaitForSlotEvent, (CK_FLAGS, CK_SLOT_ID*, void*))

TOKEN_EXPORT CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE) { return 0x51; } // CKR_FUNCTION_NOT_PARALLEL
TOKEN_EXPORT CK_RV C_CancelFunction(CK_SESSION_HANDLE) { return 0x51; }

// Vendor extensions the layer resolves; they come with the request and CMS work.
TOKEN_EXPORT CK_RV C_EX_CreateCSR(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, char**, CK_ULONG, CK_BYTE**, CK_ULONG*,
                                  CK_OBJECT_HANDLE, CK_ATTRIBUTE*, CK_ULONG, char**, CK_ULONG)
{
    return CKR_FUNCTION_NOT_SUPPORTED;
}
TOKEN_EXPORT CK_RV C_EX_PKCS7Sign(CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE, CK_BYTE**,
                                  CK_ULONG*, CK_ULONG)
{
    return CKR_FUNCTION_NOT_SUPPORTED;
}
TOKEN_EXPORT CK_RV C_EX_FreeBuffer(CK_BYTE* buffer)
{
    std::free(buffer);
    return CKR_OK;
}

namespace {
CK_FUNCTION_LIST gFunctionList = {
    {2, 40},
#define TOKEN_ENTRY(name, args) name,
    TESSARY_CRYPTOKI_FUNCTIONS(TOKEN_ENTRY)
#undef TOKEN_ENTRY
};
} // namespace
