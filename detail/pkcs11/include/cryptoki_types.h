/*
 * Declares the binary interface between a caller and a Cryptoki module: scalar types, structures,
 * the function table and the numeric constants. A single macro list of entry points is expanded
 * twice, first into one pointer type per function and then into the table's members, so signatures
 * and order cannot drift apart. A caller normally obtains the table through C_GetFunctionList and
 * makes its other calls through the pointers in it. Sizes, member order and values must match what
 * the module was built with, since nothing checks them at run time.
 */
#ifndef TESSARY_CRYPTOKI_TYPES_H
#define TESSARY_CRYPTOKI_TYPES_H

// Our own Cryptoki declarations, in the native Linux layout that softhsm2 and
// pkcs11-tool use: CK_ULONG is unsigned long, structures keep natural alignment.

extern "C" {

// One unsigned byte underlies the character and boolean types as well, so text from a module needs
// a cast before it can be used as char.
typedef unsigned char CK_BYTE;
typedef CK_BYTE CK_CHAR;
typedef CK_BYTE CK_UTF8CHAR;
// One byte wide, so a boolean attribute has a ulValueLen of 1, not the size of an int.
typedef CK_BYTE CK_BBOOL;
// Eight bytes on 64-bit Linux and four on 32-bit. The handle, flag and code types below all follow
// it, so a change here moves nearly every structure.
typedef unsigned long CK_ULONG;
typedef long CK_LONG;
typedef CK_ULONG CK_FLAGS;
typedef CK_ULONG CK_RV;
typedef CK_ULONG CK_SLOT_ID;
// Handles are plain numbers of the same underlying type as slot IDs and object handles, so the
// compiler does not notice when two of them are swapped in a call.
typedef CK_ULONG CK_SESSION_HANDLE;
typedef CK_ULONG CK_OBJECT_HANDLE;
typedef CK_ULONG CK_OBJECT_CLASS;
typedef CK_ULONG CK_KEY_TYPE;
typedef CK_ULONG CK_ATTRIBUTE_TYPE;
typedef CK_ULONG CK_MECHANISM_TYPE;
typedef CK_ULONG CK_USER_TYPE;
typedef CK_ULONG CK_STATE;
typedef CK_ULONG CK_NOTIFICATION;
typedef void* CK_VOID_PTR;

// Two separate numbers, not a decimal fraction: version 2.40 is major 2 and minor 40.
struct CK_VERSION {
    CK_BYTE major;
    CK_BYTE minor;
};

// With an 8-byte CK_ULONG, the text ends at offset 34 and six padding bytes put flags at 40. A
// packed build would expect flags at 34 and read the wrong bytes.
struct CK_INFO {
    CK_VERSION cryptokiVersion;
    // Fixed-width text padded with blanks and without a terminating zero, as are the other
    // descriptive text fields in these structures. Readers must limit themselves to the array size
    // and trim the blanks.
    CK_UTF8CHAR manufacturerID[32];
    CK_FLAGS flags;
    CK_UTF8CHAR libraryDescription[32];
    CK_VERSION libraryVersion;
};

struct CK_SLOT_INFO {
    CK_UTF8CHAR slotDescription[64];
    CK_UTF8CHAR manufacturerID[32];
    // Takes CKF_TOKEN_PRESENT, CKF_REMOVABLE_DEVICE and CKF_HW_SLOT; the same bits mean other
    // things in the token's flags.
    CK_FLAGS flags;
    CK_VERSION hardwareVersion;
    CK_VERSION firmwareVersion;
};

// The four text fields fill exactly 96 bytes, so flags follows without padding. The counters from
// ulMaxSessionCount on may hold kUnavailableInformation instead of a number.
struct CK_TOKEN_INFO {
    CK_UTF8CHAR label[32];
    CK_UTF8CHAR manufacturerID[32];
    CK_UTF8CHAR model[16];
    CK_CHAR serialNumber[16];
    CK_FLAGS flags;
    // Zero here means that there is no fixed limit, not that no session can be opened.
    CK_ULONG ulMaxSessionCount;
    CK_ULONG ulSessionCount;
    CK_ULONG ulMaxRwSessionCount;
    CK_ULONG ulRwSessionCount;
    CK_ULONG ulMaxPinLen;
    CK_ULONG ulMinPinLen;
    CK_ULONG ulTotalPublicMemory;
    CK_ULONG ulFreePublicMemory;
    CK_ULONG ulTotalPrivateMemory;
    CK_ULONG ulFreePrivateMemory;
    CK_VERSION hardwareVersion;
    CK_VERSION firmwareVersion;
    // Sixteen characters without a terminating zero, meaningful only when the token reports that
    // it has a clock.
    CK_CHAR utcTime[16];
};

struct CK_SESSION_INFO {
    CK_SLOT_ID slotID;
    CK_STATE state;
    CK_FLAGS flags;
    // A device-specific code, separate from the CK_RV that the call returns.
    CK_ULONG ulDeviceError;
};

// One entry of a template, passed as an array with a count. The caller owns the memory behind
// pValue. For C_GetAttributeValue a null pValue asks for the length alone, so a read usually takes
// two calls: one for ulValueLen, then one with a buffer of that size.
struct CK_ATTRIBUTE {
    CK_ATTRIBUTE_TYPE type;
    void* pValue;
    // Counts bytes, not elements: a CK_KEY_TYPE value takes sizeof(CK_KEY_TYPE), which is 8 on
    // 64-bit Linux. After a read it can be kUnavailableInformation, which must be ruled out before
    // it is used as a size.
    CK_ULONG ulValueLen;
};

// Names the algorithm for an operation. A mechanism without parameters takes a null pParameter and
// a length of 0.
struct CK_MECHANISM {
    CK_MECHANISM_TYPE mechanism;
    void* pParameter;
    CK_ULONG ulParameterLen;
};

struct CK_MECHANISM_INFO {
    // The unit, bits or bytes, depends on the mechanism, so sizes of different mechanisms cannot
    // be compared directly.
    CK_ULONG ulMinKeySize;
    CK_ULONG ulMaxKeySize;
    CK_FLAGS flags;
};

// Creation takes a pointer to a pointer because it hands the new mutex back; the other three
// callbacks take that mutex itself.
typedef CK_RV (*CK_CREATEMUTEX)(void** mutex);
typedef CK_RV (*CK_DESTROYMUTEX)(void* mutex);
typedef CK_RV (*CK_LOCKMUTEX)(void* mutex);
typedef CK_RV (*CK_UNLOCKMUTEX)(void* mutex);

// Argument of C_Initialize, passed there as void*. The four callbacks are given either all
// together or not at all; with none of them, CKF_OS_LOCKING_OK in flags lets the module use the
// system's own locks.
struct CK_C_INITIALIZE_ARGS {
    CK_CREATEMUTEX CreateMutex;
    CK_DESTROYMUTEX DestroyMutex;
    CK_LOCKMUTEX LockMutex;
    CK_UNLOCKMUTEX UnlockMutex;
    CK_FLAGS flags;
    // Must be null for a standard module.
    void* pReserved;
};

// Callback given to C_OpenSession; its last argument is the pApplication pointer from that same
// call.
typedef CK_RV (*CK_NOTIFY)(CK_SESSION_HANDLE, CK_NOTIFICATION, void*);

// Declared ahead because C_GetFunctionList takes a pointer to this structure, while the structure
// itself needs that function's pointer type.
struct CK_FUNCTION_LIST;

// The standard's entry points in the standard's order: the function list is laid out
// exactly like this.
#define TESSARY_CRYPTOKI_FUNCTIONS(X) \
    X(C_Initialize, (void* pInitArgs)) \
    X(C_Finalize, (void* pReserved)) \
    X(C_GetInfo, (CK_INFO* pInfo)) \
    X(C_GetFunctionList, (CK_FUNCTION_LIST** ppFunctionList)) \
    X(C_GetSlotList, (CK_BBOOL tokenPresent, CK_SLOT_ID* pSlotList, CK_ULONG* pulCount)) \
    X(C_GetSlotInfo, (CK_SLOT_ID slotID, CK_SLOT_INFO* pInfo)) \
    X(C_GetTokenInfo, (CK_SLOT_ID slotID, CK_TOKEN_INFO* pInfo)) \
    X(C_GetMechanismList, (CK_SLOT_ID slotID, CK_MECHANISM_TYPE* pMechanismList, CK_ULONG* pulCount)) \
    X(C_GetMechanismInfo, (CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO* pInfo)) \
    X(C_InitToken, (CK_SLOT_ID slotID, CK_UTF8CHAR* pPin, CK_ULONG ulPinLen, CK_UTF8CHAR* pLabel)) \
    X(C_InitPIN, (CK_SESSION_HANDLE hSession, CK_UTF8CHAR* pPin, CK_ULONG ulPinLen)) \
    X(C_SetPIN, (CK_SESSION_HANDLE hSession, CK_UTF8CHAR* pOldPin, CK_ULONG ulOldLen, CK_UTF8CHAR* pNewPin, CK_ULONG ulNewLen)) \
    X(C_OpenSession, (CK_SLOT_ID slotID, CK_FLAGS flags, void* pApplication, CK_NOTIFY Notify, CK_SESSION_HANDLE* phSession)) \
    X(C_CloseSession, (CK_SESSION_HANDLE hSession)) \
    X(C_CloseAllSessions, (CK_SLOT_ID slotID)) \
    X(C_GetSessionInfo, (CK_SESSION_HANDLE hSession, CK_SESSION_INFO* pInfo)) \
    X(C_GetOperationState, (CK_SESSION_HANDLE hSession, CK_BYTE* pOperationState, CK_ULONG* pulOperationStateLen)) \
    X(C_SetOperationState, (CK_SESSION_HANDLE hSession, CK_BYTE* pOperationState, CK_ULONG ulOperationStateLen, CK_OBJECT_HANDLE hEncryptionKey, CK_OBJECT_HANDLE hAuthenticationKey)) \
    X(C_Login, (CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR* pPin, CK_ULONG ulPinLen)) \
    X(C_Logout, (CK_SESSION_HANDLE hSession)) \
    X(C_CreateObject, (CK_SESSION_HANDLE hSession, CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount, CK_OBJECT_HANDLE* phObject)) \
    X(C_CopyObject, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount, CK_OBJECT_HANDLE* phNewObject)) \
    X(C_DestroyObject, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject)) \
    X(C_GetObjectSize, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG* pulSize)) \
    X(C_GetAttributeValue, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount)) \
    X(C_SetAttributeValue, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount)) \
    X(C_FindObjectsInit, (CK_SESSION_HANDLE hSession, CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount)) \
    X(C_FindObjects, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE* phObject, CK_ULONG ulMaxObjectCount, CK_ULONG* pulObjectCount)) \
    X(C_FindObjectsFinal, (CK_SESSION_HANDLE hSession)) \
    X(C_EncryptInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey)) \
    X(C_Encrypt, (CK_SESSION_HANDLE hSession, CK_BYTE* pData, CK_ULONG ulDataLen, CK_BYTE* pEncryptedData, CK_ULONG* pulEncryptedDataLen)) \
    X(C_EncryptUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE* pPart, CK_ULONG ulPartLen, CK_BYTE* pEncryptedPart, CK_ULONG* pulEncryptedPartLen)) \
    X(C_EncryptFinal, (CK_SESSION_HANDLE hSession, CK_BYTE* pLastEncryptedPart, CK_ULONG* pulLastEncryptedPartLen)) \
    X(C_DecryptInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey)) \
    X(C_Decrypt, (CK_SESSION_HANDLE hSession, CK_BYTE* pEncryptedData, CK_ULONG ulEncryptedDataLen, CK_BYTE* pData, CK_ULONG* pulDataLen)) \
    X(C_DecryptUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE* pEncryptedPart, CK_ULONG ulEncryptedPartLen, CK_BYTE* pPart, CK_ULONG* pulPartLen)) \
    X(C_DecryptFinal, (CK_SESSION_HANDLE hSession, CK_BYTE* pLastPart, CK_ULONG* pulLastPartLen)) \
    X(C_DigestInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism)) \
    X(C_Digest, (CK_SESSION_HANDLE hSession, CK_BYTE* pData, CK_ULONG ulDataLen, CK_BYTE* pDigest, CK_ULONG* pulDigestLen)) \
    X(C_DigestUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE* pPart, CK_ULONG ulPartLen)) \
    X(C_DigestKey, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey)) \
    X(C_DigestFinal, (CK_SESSION_HANDLE hSession, CK_BYTE* pDigest, CK_ULONG* pulDigestLen)) \
    X(C_SignInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey)) \
    X(C_Sign, (CK_SESSION_HANDLE hSession, CK_BYTE* pData, CK_ULONG ulDataLen, CK_BYTE* pSignature, CK_ULONG* pulSignatureLen)) \
    X(C_SignUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE* pPart, CK_ULONG ulPartLen)) \
    X(C_SignFinal, (CK_SESSION_HANDLE hSession, CK_BYTE* pSignature, CK_ULONG* pulSignatureLen)) \
    X(C_SignRecoverInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey)) \
    X(C_SignRecover, (CK_SESSION_HANDLE hSession, CK_BYTE* pData, CK_ULONG ulDataLen, CK_BYTE* pSignature, CK_ULONG* pulSignatureLen)) \
    X(C_VerifyInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey)) \
    X(C_Verify, (CK_SESSION_HANDLE hSession, CK_BYTE* pData, CK_ULONG ulDataLen, CK_BYTE* pSignature, CK_ULONG ulSignatureLen)) \
    X(C_VerifyUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE* pPart, CK_ULONG ulPartLen)) \
    X(C_VerifyFinal, (CK_SESSION_HANDLE hSession, CK_BYTE* pSignature, CK_ULONG ulSignatureLen)) \
    X(C_VerifyRecoverInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hKey)) \
    X(C_VerifyRecover, (CK_SESSION_HANDLE hSession, CK_BYTE* pSignature, CK_ULONG ulSignatureLen, CK_BYTE* pData, CK_ULONG* pulDataLen)) \
    X(C_DigestEncryptUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE* pPart, CK_ULONG ulPartLen, CK_BYTE* pEncryptedPart, CK_ULONG* pulEncryptedPartLen)) \
    X(C_DecryptDigestUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE* pEncryptedPart, CK_ULONG ulEncryptedPartLen, CK_BYTE* pPart, CK_ULONG* pulPartLen)) \
    X(C_SignEncryptUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE* pPart, CK_ULONG ulPartLen, CK_BYTE* pEncryptedPart, CK_ULONG* pulEncryptedPartLen)) \
    X(C_DecryptVerifyUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE* pEncryptedPart, CK_ULONG ulEncryptedPartLen, CK_BYTE* pPart, CK_ULONG* pulPartLen)) \
    X(C_GenerateKey, (CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount, CK_OBJECT_HANDLE* phKey)) \
    X(C_GenerateKeyPair, (CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_ATTRIBUTE* pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount, CK_ATTRIBUTE* pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount, CK_OBJECT_HANDLE* phPublicKey, CK_OBJECT_HANDLE* phPrivateKey)) \
    X(C_WrapKey, (CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hWrappingKey, CK_OBJECT_HANDLE hKey, CK_BYTE* pWrappedKey, CK_ULONG* pulWrappedKeyLen)) \
    X(C_UnwrapKey, (CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hUnwrappingKey, CK_BYTE* pWrappedKey, CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE* pTemplate, CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE* phKey)) \
    X(C_DeriveKey, (CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_OBJECT_HANDLE hBaseKey, CK_ATTRIBUTE* pTemplate, CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE* phKey)) \
    X(C_SeedRandom, (CK_SESSION_HANDLE hSession, CK_BYTE* pSeed, CK_ULONG ulSeedLen)) \
    X(C_GenerateRandom, (CK_SESSION_HANDLE hSession, CK_BYTE* pRandomData, CK_ULONG ulRandomLen)) \
    X(C_GetFunctionStatus, (CK_SESSION_HANDLE hSession)) \
    X(C_CancelFunction, (CK_SESSION_HANDLE hSession)) \
    X(C_WaitForSlotEvent, (CK_FLAGS flags, CK_SLOT_ID* pSlot, void* pReserved))

// Each args is one macro argument despite its commas, because it carries its own parentheses.
// C_Finalize thus becomes typedef CK_RV (*CK_C_Finalize) (void* pReserved).
#define TESSARY_CRYPTOKI_POINTER_TYPE(name, args) typedef CK_RV (*CK_##name) args;
TESSARY_CRYPTOKI_FUNCTIONS(TESSARY_CRYPTOKI_POINTER_TYPE)
#undef TESSARY_CRYPTOKI_POINTER_TYPE

struct CK_FUNCTION_LIST {
    // Must stay first. It takes two bytes, and alignment puts the first pointer at offset 8 on
    // 64-bit Linux.
    CK_VERSION version;
#define TESSARY_CRYPTOKI_MEMBER(name, args) CK_##name name;
    // Expands to members such as CK_C_Initialize C_Initialize. With 8-byte pointers C_Initialize
    // sits at offset 8, C_Finalize at 16 and C_GetInfo at 24; removing or moving one entry of the
    // list would make calls to later members reach the wrong function.
    TESSARY_CRYPTOKI_FUNCTIONS(TESSARY_CRYPTOKI_MEMBER)
#undef TESSARY_CRYPTOKI_MEMBER
};

} // extern "C"

// Values of the standard used by the layer and its modules.
namespace cryptoki {
constexpr CK_BBOOL kTrue = 1;
constexpr CK_BBOOL kFalse = 0;
// All bits set, so as a count it looks like a huge number. Compare with it before any arithmetic
// or allocation.
constexpr CK_ULONG kUnavailableInformation = ~0UL;

// The only success value here; the codes below report why a call did not do its work.
constexpr CK_RV CKR_OK = 0x0;
constexpr CK_RV CKR_HOST_MEMORY = 0x2;
constexpr CK_RV CKR_SLOT_ID_INVALID = 0x3;
constexpr CK_RV CKR_GENERAL_ERROR = 0x5;
constexpr CK_RV CKR_FUNCTION_FAILED = 0x6;
constexpr CK_RV CKR_ARGUMENTS_BAD = 0x7;
constexpr CK_RV CKR_FUNCTION_NOT_SUPPORTED = 0x54;
// Concerns the mechanism itself, whereas CKR_FUNCTION_NOT_SUPPORTED means that the module lacks
// the whole function.
constexpr CK_RV CKR_MECHANISM_INVALID = 0x70;
constexpr CK_RV CKR_OPERATION_NOT_INITIALIZED = 0x91;
constexpr CK_RV CKR_PIN_INCORRECT = 0xA0;
constexpr CK_RV CKR_PIN_LEN_RANGE = 0xA2;
// Differs from CKR_PIN_INCORRECT in that another attempt cannot succeed until the PIN is unlocked.
constexpr CK_RV CKR_PIN_LOCKED = 0xA4;
constexpr CK_RV CKR_SESSION_HANDLE_INVALID = 0xB3;
// Returned by C_OpenSession when CKF_SERIAL_SESSION is absent from its flags.
constexpr CK_RV CKR_SESSION_PARALLEL_NOT_SUPPORTED = 0xB4;
constexpr CK_RV CKR_SESSION_READ_ONLY = 0xB5;
constexpr CK_RV CKR_SESSION_EXISTS = 0xB6;
// A read-only session cannot be opened while the security officer is logged in.
constexpr CK_RV CKR_SESSION_READ_WRITE_SO_EXISTS = 0xB8;
constexpr CK_RV CKR_TOKEN_NOT_PRESENT = 0xE0;
constexpr CK_RV CKR_TOKEN_NOT_RECOGNIZED = 0xE1;
// The same user type is logged in already; CKR_USER_ANOTHER_ALREADY_LOGGED_IN means that the other
// type is. Login state is shared by an application's sessions on one token, so another session may
// have caused either code.
constexpr CK_RV CKR_USER_ALREADY_LOGGED_IN = 0x100;
constexpr CK_RV CKR_USER_NOT_LOGGED_IN = 0x101;
constexpr CK_RV CKR_USER_PIN_NOT_INITIALIZED = 0x102;
constexpr CK_RV CKR_USER_TYPE_INVALID = 0x103;
constexpr CK_RV CKR_USER_ANOTHER_ALREADY_LOGGED_IN = 0x104;
// The call also stores the needed length, so the caller can enlarge its buffer and repeat it.
constexpr CK_RV CKR_BUFFER_TOO_SMALL = 0x150;
constexpr CK_RV CKR_CRYPTOKI_NOT_INITIALIZED = 0x190;
constexpr CK_RV CKR_CRYPTOKI_ALREADY_INITIALIZED = 0x191;

// Flag values are unique only within one structure or call: 0x1 is CKF_TOKEN_PRESENT for a slot
// and CKF_RNG for a token, and 0x2 has three meanings in this group.
constexpr CK_FLAGS CKF_TOKEN_PRESENT = 0x1;
constexpr CK_FLAGS CKF_REMOVABLE_DEVICE = 0x2;
constexpr CK_FLAGS CKF_HW_SLOT = 0x4;
constexpr CK_FLAGS CKF_RNG = 0x1;
constexpr CK_FLAGS CKF_LOGIN_REQUIRED = 0x4;
constexpr CK_FLAGS CKF_USER_PIN_INITIALIZED = 0x8;
constexpr CK_FLAGS CKF_TOKEN_INITIALIZED = 0x400;
constexpr CK_FLAGS CKF_RW_SESSION = 0x2;
// Required in each C_OpenSession call; a read-write session therefore passes 0x2 | 0x4 = 0x6.
constexpr CK_FLAGS CKF_SERIAL_SESSION = 0x4;
constexpr CK_FLAGS CKF_OS_LOCKING_OK = 0x2;

// These four belong to CK_MECHANISM_INFO. A mechanism that signs and verifies reports at least
// 0x800 | 0x2000 = 0x2800.
constexpr CK_FLAGS CKF_DIGEST = 0x400;
constexpr CK_FLAGS CKF_SIGN = 0x800;
constexpr CK_FLAGS CKF_VERIFY = 0x2000;
constexpr CK_FLAGS CKF_GENERATE_KEY_PAIR = 0x10000;

// Zero is a real user type, so a variable cleared to 0 stands for the security officer and not for
// "nobody".
constexpr CK_USER_TYPE CKU_SO = 0;
constexpr CK_USER_TYPE CKU_USER = 1;

// The state combines access mode and login. The security officer has a read-write state only.
constexpr CK_STATE CKS_RO_PUBLIC_SESSION = 0;
constexpr CK_STATE CKS_RO_USER_FUNCTIONS = 1;
constexpr CK_STATE CKS_RW_PUBLIC_SESSION = 2;
constexpr CK_STATE CKS_RW_USER_FUNCTIONS = 3;
constexpr CK_STATE CKS_RW_SO_FUNCTIONS = 4;

constexpr CK_ATTRIBUTE_TYPE CKA_KEY_TYPE = 0x100;

constexpr CK_KEY_TYPE CKK_GOSTR3410 = 0x30;
// Bit 31 is set, which marks the vendor-defined range; the 256-bit key type above uses a standard
// number. The literal is unsigned, so widening to 64 bits adds zeros and no sign bits.
constexpr CK_KEY_TYPE CKK_GOSTR3410_512 = 0xD4321003;

constexpr CK_MECHANISM_TYPE CKM_GOSTR3410_KEY_PAIR_GEN = 0x1200;
// Signs a hash that the caller has already computed, while the WITH_GOSTR3411 mechanisms below
// take the message and hash it themselves.
constexpr CK_MECHANISM_TYPE CKM_GOSTR3410 = 0x1201;
constexpr CK_MECHANISM_TYPE CKM_GOSTR3410_512_KEY_PAIR_GEN = 0xD4321005;
constexpr CK_MECHANISM_TYPE CKM_GOSTR3410_512 = 0xD4321006;
constexpr CK_MECHANISM_TYPE CKM_GOSTR3410_WITH_GOSTR3411_12_256 = 0xD4321008;
constexpr CK_MECHANISM_TYPE CKM_GOSTR3410_WITH_GOSTR3411_12_512 = 0xD4321009;
// Digest mechanisms, used with C_DigestInit and without a key; their results are 32 and 64 bytes
// long.
constexpr CK_MECHANISM_TYPE CKM_GOSTR3411_12_256 = 0xD4321012;
constexpr CK_MECHANISM_TYPE CKM_GOSTR3411_12_512 = 0xD4321013;
} // namespace cryptoki

#endif
