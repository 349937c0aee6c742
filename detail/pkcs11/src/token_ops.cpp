/*
 * Carries out the operations that use or change a token: initialising it, managing key pairs,
 * hashing, signing, verifying, handling certificates and writing certificate requests. An
 * operation typically builds a Frame, calls start() and logIn() in that order, finds its objects
 * by template and then works through the function table. Key pairs are tied together by CKA_ID and
 * by labels derived from the same id, so creation and lookup must build both alike. PKCS#11 return
 * codes go through check_rv, and the layer's own errors are thrown as PError.
 */
#include "pkcs11_token.h"

#include "base64.h"
#include "encoding.h"
#include "json_text.h"
#include "pkcs11_errors.h"
#include "pkcs11_slots.h"
#include "utf_conversion.h"
#include "vendor_extensions.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <sstream>

namespace detail {
namespace pkcs11 {

using namespace cryptoki;

namespace {

// These numbers go to the library as they are, so they must keep the values it knows them by.
constexpr CK_ATTRIBUTE_TYPE CKA_CLASS = 0x0, CKA_TOKEN = 0x1, CKA_PRIVATE = 0x2, CKA_LABEL = 0x3, CKA_VALUE = 0x11,
                            CKA_CERTIFICATE_TYPE = 0x80, CKA_SERIAL_NUMBER = 0x82, CKA_CERTIFICATE_CATEGORY = 0x87,
                            CKA_ID = 0x102, CKA_SUBJECT = 0x101, CKA_SENSITIVE = 0x103, CKA_SIGN = 0x108,
                            CKA_GOSTR3410_PARAMS = 0x250, CKA_GOSTR3411_PARAMS = 0x251;
constexpr CK_ULONG CKO_CERTIFICATE = 1, CKO_PUBLIC_KEY = 2, CKO_PRIVATE_KEY = 3, CKC_X_509 = 0;
constexpr CK_RV CKR_KEY_TYPE_INCONSISTENT = 0x63;

// The constants belong together by key size: create_key_pair puts the 256 pair or the 512 pair
// into both the public and the private template, and the two halves must agree.
const std::string kParams256("\x06\x07\x2A\x85\x03\x02\x02\x23\x01", 9);
const std::string kDigest256("\x06\x08\x2A\x85\x03\x07\x01\x01\x02\x02", 10);
const std::string kParams512("\x06\x09\x2A\x85\x03\x07\x01\x02\x01\x02\x01", 11);
const std::string kDigest512("\x06\x08\x2A\x85\x03\x07\x01\x01\x02\x03", 10);

// Given with the code 1 errors, whose text is written out where they are thrown and not looked up
// by code.
const char kModule[] = "detail/pkcs11/src/token_ops.cpp";

// The layer's coded errors name no module, only the operation.
PError slotError(int code, const std::string& reference, const std::string& method, int line)
{
    return PError(code, PString(pkcs11_error_message(code) + " " + reference), PString(), PString(method), line);
}

// An attribute template that owns its values.
class Template {
public:
    // The attribute points into the stored copy, not into the caller's string. The value must
    // therefore be stored first and keep its address for as long as the template is used.
    Template& bytes(CK_ATTRIBUTE_TYPE type, const std::string& value)
    {
        values_.push_back(value);
        attributes_.push_back(CK_ATTRIBUTE{type, const_cast<char*>(values_.back().data()), value.size()});
        return *this;
    }
    // The value is stored as the raw bytes of a CK_ULONG, in the machine's own width and byte
    // order, which is how the library reads numeric attributes.
    Template& number(CK_ATTRIBUTE_TYPE type, CK_ULONG value)
    {
        return bytes(type, std::string(reinterpret_cast<const char*>(&value), sizeof value));
    }
    Template& flag(CK_ATTRIBUTE_TYPE type, bool value) { return bytes(type, std::string(1, value ? '\1' : '\0')); }
    // The pointer holds until the next attribute is added, since the vector may then move its
    // elements.
    CK_ATTRIBUTE* data() { return attributes_.data(); }
    CK_ULONG size() const { return attributes_.size(); }

private:
    // A deque does not move its elements when one is appended. In a vector, growth would move
    // short strings, whose characters lie inside the string object, and earlier attributes would
    // dangle. Moving a whole Template keeps the elements in place too, but a copied one would
    // still point into the strings of its source.
    std::deque<std::string> values_;
    std::vector<CK_ATTRIBUTE> attributes_;
};

// Slot prologue, library initialisation and (with a PIN) session and login; the guard
// undoes them in reverse on every exit, then the back end's lock is released.
class Frame {
public:
    // Resolves the slot and takes the back end's lock, but does not initialise the library;
    // start() does that and must come before open() or logIn().
    Frame(const std::string& reference, const std::string& method, int line)
        : reference_(reference), method_(method), target_(resolve_slot(reference, method, line)),
          table_(target_.backend->function_table()), guard_(table_)
    {
    }
    void start()
    {
        check_rv(guard_.initialize(Pkcs11InitArgs()));
        refresh_slot_list(table_, "jacarta");
    }
    void open() { check_rv(guard_.open_session(target_.slot, CKF_SERIAL_SESSION | CKF_RW_SESSION)); }
    // Opens the session itself, because a PKCS#11 login happens within a session. Callers must not
    // call open() beforehand.
    void logIn(const std::string& pin, CK_USER_TYPE user = CKU_USER)
    {
        open();
        check_rv(guard_.login(user, pin));
    }
    // Needs an open session. The template is taken by non-const reference because data() hands out
    // a mutable pointer.
    std::vector<CK_OBJECT_HANDLE> find(Template& t)
    {
        std::vector<CK_OBJECT_HANDLE> found;
        check_rv(find_objects(guard_.session(), t.data(), t.size(), found, &table_));
        return found;
    }
    // Reads one attribute in two calls: the first, with a null pointer, yields the length, and the
    // second fills the buffer. An empty value needs no second call. The last resize follows the
    // length reported by the second call, in case it is shorter than the first.
    std::string attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type)
    {
        CK_ATTRIBUTE a{type, nullptr, 0};
        check_rv(table_.C_GetAttributeValue(guard_.session(), object, &a, 1));
        std::string value(a.ulValueLen, '\0');
        a.pValue = value.empty() ? nullptr : &value[0];
        if (!value.empty())
            check_rv(table_.C_GetAttributeValue(guard_.session(), object, &a, 1));
        value.resize(a.ulValueLen);
        return value;
    }
    CK_KEY_TYPE keyType(CK_OBJECT_HANDLE object)
    {
        CK_KEY_TYPE type = 0;
        check_rv(get_key_type(&table_, guard_.session(), object, type));
        return type;
    }
    PError error(int code, int line) const { return slotError(code, reference_, method_, line); }
    bool jacarta() const { return target_.backend->name() == "jacarta"; }
    const SlotTarget& target() const { return target_; }
    Pkcs11FunctionTable& table() { return table_; }
    CK_SESSION_HANDLE session() const { return guard_.session(); }
    // Lets another operation of the same back end run in between.
    void pause() { target_.hold.unlock(); }
    // Takes the lock back after pause(). Another operation may have run in the meantime, so the
    // state of the back end is checked anew, and 10203 is thrown if it no longer counts as
    // initialised. The lock is already held again at that point.
    void resume(int line)
    {
        target_.hold.lock();
        if (!target_.backend->initialised())
            throw error(10203, line);
    }

private:
    std::string reference_;
    std::string method_;
    // The order of these members matters. They are destroyed from last to first, so the guard logs
    // out and finalises while the target still holds the lock and the table is still there.
    SlotTarget target_;
    Pkcs11FunctionTable& table_;
    SessionGuard guard_;
};

// Class, label and id must all match, so a key that has the right id but a label not built by
// public_key_label is not found. Callers add further flags to narrow the search.
Template publicKeyTemplate(const std::string& id)
{
    Template t;
    t.number(CKA_CLASS, CKO_PUBLIC_KEY).bytes(CKA_LABEL, public_key_label(id)).bytes(CKA_ID, id);
    return t;
}

// The counterpart for the private half. signWith uses it as it is, while create_csr also asks for
// a sensitive private token object.
Template privateKeyTemplate(const std::string& id)
{
    Template t;
    t.number(CKA_CLASS, CKO_PRIVATE_KEY).bytes(CKA_LABEL, private_key_label(id)).bytes(CKA_ID, id);
    return t;
}

// Cut to at most 32 bytes without splitting a UTF-8 sequence, then blank-padded.
std::string tokenLabel(const std::string& label)
{
    // C_InitToken reads exactly 32 bytes without a terminator. Take 31 ASCII letters and one
    // two-byte letter, 33 bytes in all: label[32] is a continuation byte, so end drops to 31, the
    // split letter is left out whole and one blank fills the field.
    std::size_t end = label.size();
    if (end > 32) {
        end = 32;
        while (end > 0 && (static_cast<unsigned char>(label[end]) & 0xC0) == 0x80)
            --end;
    }
    std::string out = label.substr(0, end);
    out.resize(32, ' ');
    return out;
}

// Acts as a check on the mechanism lookups: a null pointer, meaning that the key type has no
// matching mechanism, becomes CKR_KEY_TYPE_INCONSISTENT. It must run before m.get() is handed to
// an Init call.
std::string mechanismText(const std::unique_ptr<CK_MECHANISM>& m)
{
    if (!m)
        throw addon_exception::PKCS11Exception(CKR_KEY_TYPE_INCONSISTENT);
    return std::string();
}

// Shared body of sign and sign_with_hash. With hashOnToken the data is the message and the chosen
// mechanism hashes it as well; without it the data is a finished digest. The method and line come
// from the caller, so errors name the public operation.
std::string signWith(const std::string& reference, const std::string& pin, const std::string& id,
                     const std::string& data, bool hashOnToken, const char* method, int line)
{
    Frame frame(reference, method, line);
    frame.start();
    frame.logIn(pin);
    Template t = privateKeyTemplate(id);
    std::vector<CK_OBJECT_HANDLE> keys = frame.find(t);
    // No match and several matches are both refused, so a key is never picked arbitrarily.
    if (keys.size() != 1)
        throw frame.error(10401, line);
    CK_KEY_TYPE type = frame.keyType(keys[0]);
    std::unique_ptr<CK_MECHANISM> m = hashOnToken ? sign_with_hash_mechanism_for(type) : sign_mechanism_for(type);
    mechanismText(m);
    Pkcs11FunctionTable& table = frame.table();
    check_rv(table.C_SignInit(frame.session(), m.get(), keys[0]));
    CK_BYTE* in = reinterpret_cast<CK_BYTE*>(const_cast<char*>(data.data()));
    CK_ULONG size = 0;
    // With a null output buffer C_Sign reports the length and leaves the operation active, so the
    // second call can finish it without another C_SignInit.
    check_rv(table.C_Sign(frame.session(), in, data.size(), nullptr, &size));
    std::string signature(size, '\0');
    check_rv(table.C_Sign(frame.session(), in, data.size(), reinterpret_cast<CK_BYTE*>(&signature[0]), &size));
    // The length asked for first may be an upper bound; the second call sets the real one.
    signature.resize(size);
    return base64::encode(signature);
}

// Drops the lines that PEM armour puts around the Base64 body.
std::string withoutArmourLines(const std::string& text)
{
    // A line goes if it starts with five hyphens. Bare Base64 without armour passes through, with
    // a final newline added if it had none, so callers may supply either form.
    std::string out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind("-----", 0) != 0)
            out += line + "\n";
    return out;
}

std::string trimmed(const std::string& text)
{
    static const char blanks[] = " \t\n\v\f\r";
    // Text made up of blanks alone has no first position, and substr would throw on npos, so it is
    // answered with an empty string. In create_csr that result is then refused by plainFileName.
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A name that stays inside the folder: no separator, no NUL, no "." or "..".
bool plainFileName(const std::string& name)
{
    // The length 3 is given so that the NUL counts as one of the forbidden characters; without it
    // the set would end before it. A NUL in the name would cut the path short once it is passed on
    // as a C string.
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// Written to a new file beside the target and renamed over it, so a link in its place is
// replaced, not followed.
void writeReplacing(const std::string& path, const std::string& body)
{
    // The temporary file lies in the same directory as the target because rename does not work
    // across file systems. mkstemp overwrites the six X characters in place, hence the writable,
    // NUL-terminated buffer.
    std::string pattern = path + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    bool ok = fd >= 0;
    if (ok) {
        // mkstemp creates the file for its owner alone; this makes it readable for others,
        // whatever the umask.
        ok = ::fchmod(fd, 0644) == 0;
        std::size_t done = 0;
        while (ok && done < body.size()) {
            // write may take fewer bytes than offered, so the loop goes on from done until the
            // whole body is out. A result of zero or less ends it as a failure.
            ssize_t n = ::write(fd, body.data() + done, body.size() - done);
            ok = n > 0;
            if (ok)
                done += static_cast<std::size_t>(n);
        }
        // close stands first in the condition so that the descriptor is closed even after an
        // earlier failure, and an error from close counts too. The rename happens only when all
        // went well; otherwise the temporary file is removed and the target stays as it was.
        ok = ::close(fd) == 0 && ok;
        ok = ok && ::rename(name.data(), path.c_str()) == 0;
        if (!ok)
            ::unlink(name.data());
    }
    if (!ok)
        throw PError(1, PString("failed to write request file " + path), PString(kModule),
                     PString("detail::pkcs11::create_csr"), __LINE__);
}

} // namespace

// Initialises the token with the security officer's PIN, then logs in with the same PIN to set the
// user's. PKCS#11 refuses C_InitToken while a session is open, so logIn has to come after it.
// Objects on the token are lost, and nothing is rolled back if a later step fails.
bool init_token(const std::string& slotReference, const std::string& userPin, const std::string& label,
                const std::string& soPin)
{
    Frame frame(slotReference, "detail::pkcs11::init_token", __LINE__);
    frame.start();
    std::string padded = tokenLabel(label);
    check_rv(frame.table().C_InitToken(frame.target().slot,
                                       reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(soPin.data())), soPin.size(),
                                       reinterpret_cast<CK_UTF8CHAR*>(&padded[0])));
    frame.logIn(soPin, CKU_SO);
    check_rv(frame.table().C_InitPIN(frame.session(), reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(userPin.data())),
                                     userPin.size()));
    return true;
}

// Creates a GOST key pair on the token under the given id. The mechanism is compared with the
// token's own list before the login, so an unlisted one fails without the PIN being used.
bool create_key_pair(const std::string& slotReference, const std::string& pin, uint32_t mechanism,
                     const std::string& keyPairId)
{
    Frame frame(slotReference, "detail::pkcs11::create_key_pair", __LINE__);
    frame.start();
    Pkcs11FunctionTable& table = frame.table();
    CK_ULONG count = 0;
    check_rv(table.C_GetMechanismList(frame.target().slot, nullptr, &count));
    std::vector<CK_MECHANISM_TYPE> list(count ? count : 1);
    if (count)
        check_rv(table.C_GetMechanismList(frame.target().slot, list.data(), &count));
    if (count == 0)
        throw frame.error(10301, __LINE__);
    // The second call may report fewer entries than the first; trimming keeps leftover zeros from
    // matching a mechanism of 0.
    list.resize(count);
    bool listed = false;
    for (CK_MECHANISM_TYPE m : list)
        listed = listed || m == mechanism;
    if (!listed)
        throw frame.error(10302, __LINE__);
    frame.logIn(pin);
    const bool is256 = mechanism == CKM_GOSTR3410_KEY_PAIR_GEN;
    // Being listed by the token is not enough: key type and parameter sets are known here for
    // these two generators alone.
    if (!is256 && mechanism != CKM_GOSTR3410_512_KEY_PAIR_GEN)
        throw frame.error(10302, __LINE__);
    const CK_KEY_TYPE keyType = is256 ? CKK_GOSTR3410 : CKK_GOSTR3410_512;
    Template pub, priv;
    // Both halves carry the same CKA_ID, by which delete_key_pair finds them, and labels of their
    // own, which the key templates search for.
    pub.number(CKA_CLASS, CKO_PUBLIC_KEY).bytes(CKA_LABEL, public_key_label(keyPairId)).bytes(CKA_ID, keyPairId);
    // CKA_TOKEN keeps the key on the token after the session ends. enum_public_keys and
    // get_public_key look for exactly these two flag values, so a change here must be made there
    // too.
    pub.flag(CKA_PRIVATE, false).flag(CKA_TOKEN, true).number(CKA_KEY_TYPE, keyType);
    pub.bytes(CKA_GOSTR3410_PARAMS, is256 ? kParams256 : kParams512);
    pub.bytes(CKA_GOSTR3411_PARAMS, is256 ? kDigest256 : kDigest512);
    priv.number(CKA_CLASS, CKO_PRIVATE_KEY).bytes(CKA_LABEL, private_key_label(keyPairId)).bytes(CKA_ID, keyPairId);
    priv.flag(CKA_PRIVATE, true).flag(CKA_TOKEN, true).number(CKA_KEY_TYPE, keyType);
    priv.bytes(CKA_GOSTR3410_PARAMS, is256 ? kParams256 : kParams512);
    priv.bytes(CKA_GOSTR3411_PARAMS, is256 ? kDigest256 : kDigest512);
    if (frame.jacarta())
        priv.flag(CKA_SIGN, true);
    // The mechanism itself takes no parameter; the parameter sets travel in the two templates.
    CK_MECHANISM m{mechanism, nullptr, 0};
    CK_OBJECT_HANDLE hPub = 0, hPriv = 0;
    check_rv(table.C_GenerateKeyPair(frame.session(), &m, pub.data(), pub.size(), priv.data(), priv.size(), &hPub,
                                     &hPriv));
    return true;
}

// Searches by id alone, so that one search returns both halves. Any count other than two is
// refused before anything is destroyed: a certificate imported under the same id makes three
// objects, and the call ends with 10401.
bool delete_key_pair(const std::string& slotReference, const std::string& pin, const std::string& keyPairId)
{
    Frame frame(slotReference, "detail::pkcs11::delete_key_pair", __LINE__);
    frame.start();
    frame.logIn(pin);
    Template t;
    t.bytes(CKA_ID, keyPairId);
    std::vector<CK_OBJECT_HANDLE> found = frame.find(t);
    if (found.size() != 2)
        throw frame.error(10401, __LINE__);
    for (CK_OBJECT_HANDLE h : found)
        check_rv(frame.table().C_DestroyObject(frame.session(), h));
    return true;
}

// Lists the public keys on the token as JSON text. If there are none the result is the bare word
// null, not an object with an empty array.
std::string enum_public_keys(const std::string& slotReference, const std::string& pin)
{
    Frame frame(slotReference, "detail::pkcs11::enum_public_keys", __LINE__);
    frame.start();
    frame.logIn(pin);
    Template t;
    t.number(CKA_CLASS, CKO_PUBLIC_KEY).flag(CKA_TOKEN, true).flag(CKA_PRIVATE, false);
    std::vector<CK_OBJECT_HANDLE> found = frame.find(t);
    if (found.empty())
        return "null";
    std::string text = "{\n    \"public_keys\": [";
    for (std::size_t i = 0; i < found.size(); ++i) {
        // The three attributes are read together, first for their lengths and then, once the
        // buffers are in place, for their values.
        CK_ATTRIBUTE a[3] = {{CKA_LABEL, nullptr, 0}, {CKA_ID, nullptr, 0}, {CKA_KEY_TYPE, nullptr, 0}};
        check_rv(frame.table().C_GetAttributeValue(frame.session(), found[i], a, 3));
        std::string label(a[0].ulValueLen, '\0'), id(a[1].ulValueLen, '\0');
        CK_ULONG keyType = ~0UL;
        // The length is checked before the second call is pointed at keyType, because a longer
        // value would be written past the variable.
        if (a[2].ulValueLen != sizeof keyType)
            check_rv(0x13); // CKR_ATTRIBUTE_VALUE_INVALID
        a[0].pValue = label.empty() ? nullptr : &label[0];
        a[1].pValue = id.empty() ? nullptr : &id[0];
        a[2].pValue = &keyType;
        check_rv(frame.table().C_GetAttributeValue(frame.session(), found[i], a, 3));
        // Keys of other types stay in the list; they just get neither of the two GOST names.
        const char* type = keyType == CKK_GOSTR3410       ? "GOST R 34.10-2012-256"
                           : keyType == CKK_GOSTR3410_512 ? "GOST R 34.10-2012-512"
                                                          : "";
        text += std::string(i ? "," : "") + "\n        {\n            \"public_key_label\": " + json_string(label) +
                ",\n            \"key_pair_id\": " + json_string(id) + ",\n            \"key_type\": " +
                json_string(type) + "\n        }";
    }
    return text + "\n    ]\n}";
}

// Returns the raw bytes of CKA_VALUE, not Base64 as hash and the signing functions do. The key
// must be unique, or 10401 is thrown.
std::string get_public_key(const std::string& slotReference, const std::string& pin, const std::string& keyPairId)
{
    Frame frame(slotReference, "detail::pkcs11::get_public_key", __LINE__);
    frame.start();
    frame.logIn(pin);
    Template t = publicKeyTemplate(keyPairId);
    t.flag(CKA_TOKEN, true).flag(CKA_PRIVATE, false);
    std::vector<CK_OBJECT_HANDLE> found = frame.find(t);
    if (found.size() != 1)
        throw frame.error(10401, __LINE__);
    return frame.attribute(found[0], CKA_VALUE);
}

// Hashes the data on the token and returns the digest as Base64. The key's type merely decides
// which digest mechanism is used; the key itself does not enter into the digest.
std::string hash(const std::string& slotReference, const std::string& pin, const std::string& keyPairId,
                 const std::string& data)
{
    Frame frame(slotReference, "detail::pkcs11::hash", __LINE__);
    frame.start();
    frame.logIn(pin);
    Template t = publicKeyTemplate(keyPairId);
    std::vector<CK_OBJECT_HANDLE> found = frame.find(t);
    // A missing or ambiguous key is reported as a TokenException here, not as the 10401 used
    // elsewhere. verify_sign turns it into 10002.
    if (found.size() != 1)
        throw addon_exception::TokenException(7);
    std::unique_ptr<CK_MECHANISM> m = digest_mechanism_for(frame.keyType(found[0]));
    mechanismText(m);
    Pkcs11FunctionTable& table = frame.table();
    check_rv(table.C_DigestInit(frame.session(), m.get()));
    CK_BYTE* in = reinterpret_cast<CK_BYTE*>(const_cast<char*>(data.data()));
    CK_ULONG size = 0;
    // As in signWith, asking for the length leaves the digest operation active for the second
    // call.
    check_rv(table.C_Digest(frame.session(), in, data.size(), nullptr, &size));
    std::string digest(size, '\0');
    check_rv(table.C_Digest(frame.session(), in, data.size(), reinterpret_cast<CK_BYTE*>(&digest[0]), &size));
    digest.resize(size);
    return base64::encode(digest);
}

std::string sign(const std::string& slotReference, const std::string& pin, const std::string& keyPairId,
                 const std::string& digestBase64)
{
    std::string digest;
    {
        // Resolving the slot first lets slot errors come ahead of the Base64 error. The inner
        // scope then releases the target, and with it the back end's lock, before signWith
        // resolves the same slot again.
        SlotTarget target = resolve_slot(slotReference, "detail::pkcs11::sign", __LINE__);
        if (!base64::decode(digestBase64, digest))
            throw slotError(10001, slotReference, "detail::pkcs11::sign", __LINE__);
    }
    return signWith(slotReference, pin, keyPairId, digest, false, "detail::pkcs11::sign", __LINE__);
}

std::string sign_with_hash(const std::string& slotReference, const std::string& pin, const std::string& keyPairId,
                           const std::string& data)
{
    return signWith(slotReference, pin, keyPairId, data, true, "detail::pkcs11::sign_with_hash", __LINE__);
}

// Works in two rounds: hash() computes the digest of the data under a Frame of its own, then this
// Frame checks the signature against that digest. The result is true or an exception; a signature
// that does not match arrives as the return code of C_Verify.
bool verify_sign(const std::string& slotReference, const std::string& pin, const std::string& keyPairId,
                 const std::string& signatureBase64, const std::string& data)
{
    Frame frame(slotReference, "detail::pkcs11::verify_sign", __LINE__);
    std::string signature, digest;
    if (!base64::decode(signatureBase64, signature))
        throw frame.error(10001, __LINE__);
    // hash() needs the lock of the same back end, so it is given up here. start() has not run yet,
    // which means that this Frame has no session or login for the other one to tear down.
    frame.pause();
    try {
        if (!base64::decode(hash(slotReference, pin, keyPairId, data), digest))
            throw std::runtime_error("digest");
    } catch (...) {
        // The lock is taken back on the failure path as well. Whatever went wrong in hash(), a
        // refused PIN included, is reported as 10002, unless resume itself throws 10203.
        frame.resume(__LINE__);
        throw frame.error(10002, __LINE__);
    }
    frame.resume(__LINE__);
    frame.start();
    frame.logIn(pin);
    Template t = publicKeyTemplate(keyPairId);
    std::vector<CK_OBJECT_HANDLE> found = frame.find(t);
    if (found.size() != 1)
        throw frame.error(10401, __LINE__);
    std::unique_ptr<CK_MECHANISM> m = sign_mechanism_for(frame.keyType(found[0]));
    mechanismText(m);
    check_rv(frame.table().C_VerifyInit(frame.session(), m.get(), found[0]));
    check_rv(frame.table().C_Verify(frame.session(), reinterpret_cast<CK_BYTE*>(&digest[0]), digest.size(),
                                    reinterpret_cast<CK_BYTE*>(&signature[0]), signature.size()));
    return true;
}

// Takes the certificate as PEM or bare Base64 and stores it under the key pair's id. Nothing
// checks here that the pair exists.
bool import_certificate(const std::string& slotReference, const std::string& pin, const std::string& keyPairId,
                        const std::string& certificate)
{
    Frame frame(slotReference, "detail::pkcs11::import_certificate", __LINE__);
    frame.start();
    frame.logIn(pin);
    const std::string der = crypto::decode_base64_lenient(withoutArmourLines(certificate));
    Template t;
    // list_certificates searches for the same class, flags, certificate type and category, so
    // these values must be changed in both places together.
    t.bytes(CKA_VALUE, der).number(CKA_CLASS, CKO_CERTIFICATE).bytes(CKA_ID, keyPairId).flag(CKA_TOKEN, true);
    t.flag(CKA_PRIVATE, false).number(CKA_CERTIFICATE_TYPE, CKC_X_509).number(CKA_CERTIFICATE_CATEGORY, 1);
    // For this back end the serial number and subject are added as attributes. They are parsed
    // from a text description that a function in its extension library produces from the
    // certificate.
    if (frame.jacarta()) {
        pkcs11_wrapper::DynamicLibrary* library = frame.target().backend->extension_library(1);
        if (!library)
            throw PError(1, PString("function not found in library getCertificateInfoEx"), PString(kModule),
                         PString("detail::pkcs11::import_certificate"), __LINE__);
        auto info = reinterpret_cast<CK_getCertificateInfoEx>(library->get_function("getCertificateInfoEx"));
        CK_CHAR* text = nullptr;
        CK_ULONG length = 0;
        info(reinterpret_cast<const CK_BYTE*>(der.data()), der.size(), &text, &length);
        const char* chars = reinterpret_cast<const char*>(text);
        // Both values are parsed into strings of their own before the library's buffer is
        // released. Without a text they stay empty, and the attributes are still added.
        std::string serial = text ? parse_serial_number(chars, length) : std::string();
        std::string subject = text ? parse_subject(chars, length) : std::string();
        auto release = reinterpret_cast<CK_freeBuffer>(library->get_function("freeBuffer"));
        if (text)
            release(text);
        t.bytes(CKA_SERIAL_NUMBER, serial).bytes(CKA_SUBJECT, subject);
    }
    CK_OBJECT_HANDLE object = 0;
    check_rv(frame.table().C_CreateObject(frame.session(), t.data(), t.size(), &object));
    // Errors have been thrown by now; a zero handle, which PKCS#11 reserves as invalid, is
    // reported as false.
    return object != 0;
}

// Returns each matching certificate as PEM text. Without a match the list is empty, unlike
// enum_public_keys, which answers null.
std::vector<std::string> list_certificates(const std::string& slotReference, const std::string& pin)
{
    Frame frame(slotReference, "detail::pkcs11::list_certificates", __LINE__);
    frame.start();
    frame.logIn(pin);
    Template t;
    t.number(CKA_CLASS, CKO_CERTIFICATE).flag(CKA_TOKEN, true).flag(CKA_PRIVATE, false);
    t.number(CKA_CERTIFICATE_TYPE, CKC_X_509).number(CKA_CERTIFICATE_CATEGORY, 1);
    std::vector<std::string> list;
    for (CK_OBJECT_HANDLE h : frame.find(t))
        list.push_back("-----BEGIN CERTIFICATE-----\n" + base64::encode(frame.attribute(h, CKA_VALUE)) +
                       "\n-----END CERTIFICATE-----\n");
    return list;
}

// Flattens JSON into the alternating name and value strings that the request function takes:
// {"a":"x","b":"y"} gives a, x, b, y. An array uses its indexes as names, so ["x","y"] gives 0, x,
// 1, y, and a bare string becomes a single value with an empty name.
std::vector<std::string> request_strings(const std::string& json, bool jacartaSubject, bool& parsed)
{
    std::vector<std::string> strings;
    // Plain JSON only: no comments, no trailing commas, no raw control characters.
    const nlohmann::json value = nlohmann::json::parse(json, nullptr, false);
    // With exceptions switched off, bad input yields a discarded value. The flag tells it apart
    // from valid input without members, such as {}, which also gives an empty list.
    parsed = !value.is_discarded();
    if (!parsed)
        return strings;
    auto add = [&](const std::string& name, const nlohmann::json& member) {
        strings.push_back(name);
        if (!member.is_string())
            return;
        std::string text = member.get<std::string>();
        if (jacartaSubject) {
            // Drops the part before the first colon and joins the rest again, so "a:b:c" becomes
            // "b:c". Text without a colon is kept whole.
            std::vector<std::string> parts = split_string(text, ':');
            if (parts.size() >= 2) {
                text = parts[1];
                for (std::size_t i = 2; i < parts.size(); ++i)
                    text += ":" + parts[i];
            }
        }
        strings.push_back(text);
    };
    // Objects are visited in ascending byte order of their member names.
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it)
            add(it.key(), it.value());
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i)
            add(std::to_string(i), value[i]);
    } else {
        add(std::string(), value);
    }
    return strings;
}

// Builds a certificate request for an existing key pair, writes it as PEM to the temporary
// directory and returns the path. Subject and extensions arrive as JSON in UTF-16.
std::string create_csr(const std::string& slotReference, const std::string& pin, const std::string& keyPairId,
                       const std::u16string& subject, const std::u16string& extensions)
{
    // The trimmed id serves for the file name alone; the key searches below use the id exactly as
    // given.
    const std::string fileName = trimmed(keyPairId);
    Frame frame(slotReference, "detail::pkcs11::create_csr", __LINE__);
    // Checked before start(), so an unusable name fails before the library is initialised or the
    // PIN is used.
    if (!plainFileName(fileName))
        throw PError(1, PString("key pair id is no plain file name"), PString(kModule),
                     PString("detail::pkcs11::create_csr"), __LINE__);
    frame.start();
    frame.logIn(pin);
    Template pubT = publicKeyTemplate(keyPairId);
    pubT.flag(CKA_TOKEN, true).flag(CKA_PRIVATE, false);
    std::vector<CK_OBJECT_HANDLE> pub = frame.find(pubT);
    if (pub.size() != 1)
        throw frame.error(10401, __LINE__);
    Template privT = privateKeyTemplate(keyPairId);
    privT.flag(CKA_TOKEN, true).flag(CKA_PRIVATE, true).flag(CKA_SENSITIVE, true);
    std::vector<CK_OBJECT_HANDLE> priv = frame.find(privT);
    if (priv.size() != 1)
        throw frame.error(10401, __LINE__);
    bool parsed = false;
    // Prefixes are dropped from subject values on the jacarta back end alone, and from extension
    // values on none.
    std::vector<std::string> dn = request_strings(wstringToUtf8(subject), frame.jacarta(), parsed);
    if (!parsed)
        throw frame.error(10501, __LINE__);
    std::vector<std::string> exts = request_strings(wstringToUtf8(extensions), false, parsed);
    if (!parsed)
        throw frame.error(10502, __LINE__);
    // The pointers lead into the strings of dn and exts, so neither vector may change until
    // createCsr has returned. Taking &s[0] works for an empty string as well, where it points at
    // the terminator.
    std::vector<char*> dnPointers, extPointers;
    for (std::string& s : dn)
        dnPointers.push_back(&s[0]);
    for (std::string& s : exts)
        extPointers.push_back(&s[0]);
    auto createCsr = reinterpret_cast<CK_C_EX_CreateCSR>(frame.table().create_csr);
    CK_BYTE* request = nullptr;
    CK_ULONG length = 0;
    // The counts are numbers of strings, not of pairs: a subject with one text member passes 2.
    check_rv(createCsr(frame.session(), pub[0], dnPointers.empty() ? nullptr : dnPointers.data(), dnPointers.size(),
                       &request, &length, priv[0], nullptr, 0, extPointers.empty() ? nullptr : extPointers.data(),
                       extPointers.size()));
    // The bytes are copied before the library's buffer is released, and a null buffer gives an
    // empty string.
    std::string der(reinterpret_cast<const char*>(request), request ? length : 0);
    if (request && frame.table().free_buffer)
        reinterpret_cast<CK_C_EX_FreeBuffer>(frame.table().free_buffer)(request);
    const std::string pem =
        "-----BEGIN NEW CERTIFICATE REQUEST-----\n" + base64::encode(der) + "\n-----END NEW CERTIFICATE REQUEST-----\n";
    // The extension is appended to the text, so a dot in the id survives: "a.b" gives "a.b.csr". A
    // second request for the same id replaces the earlier file.
    const std::string path = (std::filesystem::temp_directory_path() / fileName).string() + ".csr";
    writeReplacing(path, pem);
    return path;
}

} // namespace pkcs11
} // namespace detail
