// The request-template reader: its codes and what it fills.
#include "ctcl_template.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::u16string s(BSTR b) { return b != nullptr ? std::u16string(b) : std::u16string(u"<none>"); }

// Parses in its constructor and frees in its destructor, so a test that stops at a failed ASSERT
// still releases the record. The order of members matters: code's initializer fills record, which
// must already be constructed by then.
struct Parsed {
    CtclTemplate record;
    int32_t code;
    explicit Parsed(const std::u16string& text) : code(ctclParseTemplate(record, text.c_str())) {}
    // Runs after failed parses too, and a second time over a record that a test has freed itself,
    // so ctclFreeTemplate has to accept a record that holds nothing.
    ~Parsed() { ctclFreeTemplate(record); }
};

} // namespace

// Subject and a non-zero key usage are the two required sections. The later rows add one line to a
// template that is valid without it, so their code comes from the added line alone.
TEST(CtclTemplate, Codes)
{
    // Expected codes: the template grammar (1 bad use, 28 no line or no list item).
    const struct {
        const char16_t* text;
        int32_t code;
        const char* row;
    } rows[] = {
        {u"", 1, "empty text"},
        {u"\r\n\n\r", 28, "no line at all"},
        {u"CertAttrs:{<2.5.4.3=Name>}", 1, "subject without key usage"},
        {u"dwKeyUsage:{240}", 1, "key usage without subject"},
        {u"CertAttrs:{<2.5.4.3=Name>}\ndwKeyUsage:{240}", 0, "the least valid template"},
        {u"CertAttrs:{<2.5.4.3=Name>}\ndwKeyUsage:{0}", 1, "key usage 0"},
        {u"CertAttrs:{<2.5.4.3=Name>}\ndwKeyUsage:{abc}", 1, "key usage without digits"},
        {u"CertAttrs:{<2.5.4.3>}\ndwKeyUsage:{240}", 1, "pair without ="},
        {u"CertAttrs:{}\ndwKeyUsage:{240}", 1, "empty pair list"},
        {u"CertAttrs:{\ndwKeyUsage:{240}", 1, "a line that is only its key"},
        {u"CertAttrs:{<2.5.4.3=N>}\ndwKeyUsage:{240}\nCertEnhKeyUsage:{,}", 28, "comma list without item"},
        {u"CertAttrs:{<2.5.4.3=N>}\ndwKeyUsage:{240}\nCertAltNames:{<5=2.5.4.3>}", 1, "alternative name of two fields"},
        {u"CertAttrs:{<2.5.4.3=N>}\ndwKeyUsage:{240}\nCertAltNames:{<5=2.5.4.3=a=b>}", 1,
         "alternative name of four fields"},
        {u"CertAttrs:{<2.5.4.3=N>}\ndwKeyUsage:{240}\nx", 0, "a one-character line is skipped"},
        {u"CertAttrs:{<2.5.4.3=N>}\ndwKeyUsage:{240}\nno section here", 0, "a line without key is ignored"},
    };
    for (const auto& row : rows) {
        // Names the row in a failure message, since the checks below share the same source lines
        // for the whole table.
        SCOPED_TRACE(row.row);
        Parsed p(row.text);
        EXPECT_EQ(p.code, row.code);
        // A failed parse must not leave half a record. The key-usage-only row holds a readable
        // 240, yet keyUsage has to be 0 once code 1 is returned.
        if (p.code != 0) {
            EXPECT_TRUE(p.record.subject.empty() && p.record.keyUsage == 0);
        }
    }
}

TEST(CtclTemplate, LineEndingsAndBlankLinesParseAlike)
{
    // Expected: each form gives the two sections of the least valid template.
    for (const char16_t* text : {u"CertAttrs:{<2.5.4.3=Name>}\ndwKeyUsage:{240}",
                                 u"CertAttrs:{<2.5.4.3=Name>}\rdwKeyUsage:{240}",
                                 u"CertAttrs:{<2.5.4.3=Name>}\r\ndwKeyUsage:{240}\r\n",
                                 u"\r\n\r\nCertAttrs:{<2.5.4.3=Name>}\n\n\r\r\ndwKeyUsage:{240}\n\n"}) {
        Parsed p(text);
        // ASSERT rather than EXPECT: the lines below index subject[0], which exists only after a
        // successful parse.
        ASSERT_EQ(p.code, 0);
        EXPECT_EQ(p.record.keyUsage, 240u);
        ASSERT_EQ(p.record.subject.size(), 1u);
        EXPECT_EQ(s(p.record.subject[0].oid), u"2.5.4.3");
        EXPECT_EQ(s(p.record.subject[0].value), u"Name");
    }
}

TEST(CtclTemplate, EverySection)
{
    // Odd forms sit among the plain ones: an equals sign inside a value, an empty value, an empty
    // list item, and blanks, a sign and a letter around a number.
    Parsed p(u"CertAttrs:{<2.5.4.3=Example Ltd>,<2.5.4.6=RU>,<1.2.643.100.5=a=b>}\n"
             u"dwKeyUsage:{  +240x}\n"
             u"CertEnhKeyUsage:{1.3.6.1.5.5.7.3.2,,1.3.6.1.5.5.7.3.4}\n"
             u"CertPolicies:{<1.2.643.100.113.1=>,<1.2.643.100.113.2=http://ca.example/cps>}\n"
             u"NotBefore:{01.03.2024 12:00:00}\n"
             u"NotAfter:{01.03.2025 12:00:00}\n"
             u"AppCertPolicies:{1.2.3.4}\n"
             u"SignTool:{Средство \"СКЗИ\"}\n"
             u"CertAltNames:{<5=2.5.4.3=Alt>,<5=2.5.4.10=Org>}\n"
             u"CertTemplate:{1.2.643.1.2.3}\n"
             u"IdentKind:{1}\n");
    ASSERT_EQ(p.code, 0);
    const CtclTemplate& r = p.record;
    // Expected values: the sections above as the grammar cuts them.
    ASSERT_EQ(r.subject.size(), 3u);
    EXPECT_EQ(s(r.subject[1].oid), u"2.5.4.6");
    EXPECT_EQ(s(r.subject[1].value), u"RU");
    // A subject pair splits at its first equals sign only, so the OID is 1.2.643.100.5 and the
    // rest, a=b, is the value. An alternative name with a surplus equals sign is refused instead.
    EXPECT_EQ(s(r.subject[2].value), u"a=b");
    // Read from "  +240x": leading blanks and the plus sign are accepted, and reading stops at the
    // x.
    EXPECT_EQ(r.keyUsage, 240u);
    // The two commas in a row enclose an empty item, which is dropped, so the list has two entries
    // and not three.
    ASSERT_EQ(r.enhancedKeyUsage.size(), 2u);
    EXPECT_EQ(s(r.enhancedKeyUsage[1]), u"1.3.6.1.5.5.7.3.4");
    ASSERT_EQ(r.policies.size(), 2u);
    // Nothing after the equals sign is still a valid pair, and its value is an empty string, not
    // null.
    EXPECT_EQ(s(r.policies[0].value), u"");
    EXPECT_EQ(s(r.policies[1].value), u"http://ca.example/cps");
    // Dates are kept as text exactly as written; the colons inside them do not disturb the search
    // for keys.
    EXPECT_EQ(s(r.notBefore), u"01.03.2024 12:00:00");
    EXPECT_EQ(s(r.notAfter), u"01.03.2025 12:00:00");
    ASSERT_EQ(r.applicationPolicies.size(), 1u);
    EXPECT_EQ(s(r.signTool), u"Средство \"СКЗИ\"");
    ASSERT_EQ(r.altNames.size(), 2u);
    EXPECT_EQ(r.altNames[1].kind, 5u);
    EXPECT_EQ(s(r.altNames[1].oid), u"2.5.4.10");
    EXPECT_EQ(s(r.altNames[1].value), u"Org");
    EXPECT_EQ(s(r.templateOid), u"1.2.643.1.2.3");
    EXPECT_EQ(r.identKind, 1u);
}

TEST(CtclTemplate, PositionalValuesRepeatsAndDefaults)
{
    {
        // Two leading blanks: recognised, but the value starts two characters early, so the
        // opening brace leads the first OID (a hand cut of the line).
        Parsed p(u"  CertAttrs:{<2.5.4.3=Name>}\ndwKeyUsage:{240}");
        ASSERT_EQ(p.code, 0);
        ASSERT_EQ(p.record.subject.size(), 1u);
        // This matches a cut at a fixed offset: "CertAttrs:{<" is 12 characters long, and after
        // two blanks the character at index 12 is the opening brace.
        EXPECT_EQ(s(p.record.subject[0].oid), u"{<2.5.4.3");
    }
    {
        // A repeated section replaces the earlier line's value.
        Parsed p(u"CertAttrs:{<2.5.4.3=First>,<2.5.4.6=RU>}\nNotBefore:{a}\nCertAttrs:{<2.5.4.3=Second>}\n"
                 u"NotBefore:{01.01.2030 00:00:00}\ndwKeyUsage:{128}\ndwKeyUsage:{192}");
        ASSERT_EQ(p.code, 0);
        // The first line gave two pairs; appending instead of replacing would leave three.
        ASSERT_EQ(p.record.subject.size(), 1u);
        EXPECT_EQ(s(p.record.subject[0].value), u"Second");
        // The replaced value "a" is no date, yet the parse succeeds.
        EXPECT_EQ(s(p.record.notBefore), u"01.01.2030 00:00:00");
        EXPECT_EQ(p.record.keyUsage, 192u);
    }
    {
        // Absent and digit-less identification kinds are 0.
        Parsed absent(u"CertAttrs:{<2.5.4.3=N>}\ndwKeyUsage:{240}");
        // Unlike dwKeyUsage, where a value without digits gives code 1, this optional number falls
        // back to 0 and the parse succeeds.
        Parsed noDigits(u"CertAttrs:{<2.5.4.3=N>}\ndwKeyUsage:{240}\nIdentKind:{x}");
        EXPECT_EQ(absent.record.identKind, 0u);
        EXPECT_EQ(noDigits.code, 0);
        EXPECT_EQ(noDigits.record.identKind, 0u);
    }
    {
        // "AppCertPolicies:{" holds "CertPolicies:{"; the longer key is tried first.
        Parsed p(u"CertAttrs:{<2.5.4.3=N>}\ndwKeyUsage:{240}\nAppCertPolicies:{1.2.3}");
        ASSERT_EQ(p.code, 0);
        EXPECT_EQ(p.record.applicationPolicies.size(), 1u);
        // Matching the shorter key inside the longer one would put 1.2.3 here.
        EXPECT_TRUE(p.record.policies.empty());
    }
}

TEST(CtclTemplate, FreeClearsEveryField)
{
    Parsed p(u"CertAttrs:{<2.5.4.3=N>}\ndwKeyUsage:{240}\nSignTool:{x}\nCertAltNames:{<5=2.5.4.3=A>}");
    ASSERT_EQ(p.code, 0);
    // The destructor of p frees the same record again at the end of the test, so this call must
    // leave nothing behind that could be released twice.
    EXPECT_EQ(ctclFreeTemplate(p.record), 0);
    EXPECT_TRUE(p.record.subject.empty());
    EXPECT_TRUE(p.record.altNames.empty());
    EXPECT_EQ(p.record.signTool, nullptr);
    EXPECT_EQ(p.record.keyUsage, 0u);
}
