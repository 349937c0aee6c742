#ifndef TESSARY_TOKEN_STORE_H
#define TESSARY_TOKEN_STORE_H

// The two files of a token slot, as text: "token" (label, serial, PIN records, the wrapped
// token key, failure counters) and "objects" (one object a line). Parsing never fails as a
// whole: what cannot be read is kept verbatim so that a rewrite puts it back unchanged.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace gosttoken {

struct TokenFile {
    std::string label;    // 32 bytes, blank-padded (stored in hex)
    std::string serial;   // 16 characters
    std::string soPin;    // "salt:hash" in hex, empty when the token is not initialised
    std::string userPin;  // likewise, empty until C_InitPIN
    std::string soWrap;   // token key wrapped under the SO PIN: "salt:iv:ciphertext:tag" in hex
    std::string userWrap; // the same under the user PIN
    std::string keyId;    // names the token key (a digest of it), so a stale copy is noticed
    unsigned soFails = 0;
    unsigned userFails = 0;
    std::vector<std::string> kept; // lines not understood, written back as they are
};

// Lines "key=value"; unknown keys, lines without "=" and bad values land in kept.
void parse_token_file(const std::string& text, TokenFile& out);
std::string write_token_file(const TokenFile& token);

struct StoredObject {
    std::string uid;                                   // stable across processes and rewrites
    std::map<unsigned long, std::string> attributes;
    std::string keyData; // "k=": public key info (or, from older files, a private key in the clear)
    std::string sealed;  // "e=": private key sealed under the token key
};

struct ObjectLine {
    bool damaged = false;
    std::string raw;        // the line as read, without its line feed
    std::size_t number = 0; // 1-based
    std::string reason;     // why a damaged line does not parse
    StoredObject object;
};

// Every line of the text in order; a last line without line feed counts as well. A line
// without "u=" gets a uid from its content and position among equal lines.
std::vector<ObjectLine> parse_object_file(const std::string& text);
std::string write_object_line(const StoredObject& object);

} // namespace gosttoken

#endif
