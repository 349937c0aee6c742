#ifndef PTEXTCODEC_H
#define PTEXTCODEC_H

// Code-page conversions: the Vietnamese code pages through built-in tables (encode only),
// the system code pages through iconv (both directions). Wide text is UTF-32 here.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "PError.h"

// Identifiers: Windows code-page numbers for the system code pages; family * 100000 +
// variant * 10000 + 1258 for the Vietnamese ones.
enum PCodePageId : int {
    cpNone = 0,
    cp775 = 775,
    cp866 = 866,
    cp1251 = 1251,
    cp1257 = 1257,
    cp1258 = 1258,
    cp20127 = 20127,
    cpKoi8r = 20866,
    cpUtf8 = 65001,
    cpTcvn3Short = 101258,
    cpTcvn3 = 111258,
    cpTcvn3Low = 121258,
    cpVniShort = 201258,
    cpVni = 211258,
    cpVps = 311258,
    cpViscii = 411258,
    cpVilat = 511258
};

struct PEncodingPrivate {
    int id = 0;
    std::string name;
    int codePage = 0;           // id for the system code pages, else 0
    std::string converterName;  // the iconv name; empty for the Vietnamese ones
    std::string secondName;
};

class PEncoding {
public:
    PEncoding();
    explicit PEncoding(const PEncodingPrivate& record);
    virtual ~PEncoding();

    virtual bool canEncode();
    virtual bool canDecode();
    // Empty on any failure; lastError() then says why.
    virtual std::string encode(const std::wstring& text);
    virtual std::wstring decode(const std::string& bytes);

    // The outcome of the last encode or decode of this object: 0 success; 1 the code page
    // cannot convert in that direction; 3 the system converter does not know the code page;
    // 4 the text has a character the code page lacks, or bytes invalid in it.
    PError lastError() const;

protected:
    std::shared_ptr<PEncodingPrivate> d;
    PError error;
};

class PTCVN3 : public PEncoding {
public:
    PTCVN3();
    bool canEncode() override;
    bool canDecode() override;
    std::string encode(const std::wstring& text) override;
    std::wstring decode(const std::string& bytes) override;
};

class PTCVN3Short : public PEncoding {
public:
    PTCVN3Short();
    bool canEncode() override;
    bool canDecode() override;
    std::string encode(const std::wstring& text) override;
    std::wstring decode(const std::string& bytes) override;
};

class PTCVN3Low : public PEncoding {
public:
    PTCVN3Low();
    bool canEncode() override;
    bool canDecode() override;
    std::string encode(const std::wstring& text) override;
    std::wstring decode(const std::string& bytes) override;
};

class PVNI : public PEncoding {
public:
    PVNI();
    bool canEncode() override;
    bool canDecode() override;
    std::string encode(const std::wstring& text) override;
    std::wstring decode(const std::string& bytes) override;
};

class PVNIShort : public PEncoding {
public:
    PVNIShort();
    bool canEncode() override;
    bool canDecode() override;
    std::string encode(const std::wstring& text) override;
    std::wstring decode(const std::string& bytes) override;
};

class PVPS : public PEncoding {
public:
    PVPS();
    bool canEncode() override;
    bool canDecode() override;
    std::string encode(const std::wstring& text) override;
    std::wstring decode(const std::string& bytes) override;
};

class PVISCII : public PEncoding {
public:
    PVISCII();
    bool canEncode() override;
    bool canDecode() override;
    std::string encode(const std::wstring& text) override;
    std::wstring decode(const std::string& bytes) override;
};

class PVILAT : public PEncoding {
public:
    PVILAT();
    bool canEncode() override;
    bool canDecode() override;
    std::string encode(const std::wstring& text) override;
    std::wstring decode(const std::string& bytes) override;
};

struct PEncodingFactoryPrivate {
    PEncodingFactoryPrivate();
    std::map<int, PEncodingPrivate> records;
};

class PEncodingFactory {
public:
    PEncodingFactory();
    virtual ~PEncodingFactory();

    // Ascending.
    virtual std::vector<int> encodings();
    virtual bool hasEncoding(int id);
    // A new object owned by the caller, or null.
    virtual PEncoding* create(int id);
    // Encodings are not known by alias: always null.
    virtual PEncoding* create(const std::string& alias);

private:
    std::shared_ptr<PEncodingFactoryPrivate> d;
};

// A code-page table: code point to one or two bytes.
typedef std::map<wchar_t, std::string> PCodeTable;

const PCodeTable& tcvn3Table();
const PCodeTable& tcvn3ShortTable();
const PCodeTable& tcvn3LowTable();
const PCodeTable& vniTable();
const PCodeTable& vniShortTable();
const PCodeTable& vpsTable();
const PCodeTable& visciiTable();
const PCodeTable& vilatTable();

// ASCII as it is, characters of the table by the table, anything else as "?".
std::string unicode2codepage(const std::wstring& text, const PCodeTable& table);
std::string unicode2tcvn3(const std::wstring& text);
std::string unicode2tcvn3short(const std::wstring& text);
// As the TCVN3 table with every letter small, ASCII capitals included.
std::string unicode2tcvn3low(const std::wstring& text);
std::string unicode2vni(const std::wstring& text);
std::string unicode2vnishort(const std::wstring& text);
std::string unicode2vps(const std::wstring& text);
std::string unicode2viscii(const std::wstring& text);
std::string unicode2vilat(const std::wstring& text);

// Empty text when the identifier is unknown, cannot convert in that direction or the
// conversion fails; `error` (when given) receives the outcome.
std::string encodeToCodePage(const std::wstring& text, int id, PError* error = nullptr);
std::wstring decodeFromCodePage(const std::string& bytes, int id, PError* error = nullptr);

#endif
