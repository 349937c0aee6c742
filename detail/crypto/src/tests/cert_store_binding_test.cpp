// Binding certificates to the user's stores and asking whether a store holds one.
#include "base64.h"
#include "cert_store_binding.h"
#include "cms_fixture.h"
#include "utf_conversion.h"

#include "PError.h"

#include <gtest/gtest.h>

#include <dirent.h>

namespace {

using capi_fixture::CapiTest;
using namespace cms_fixture;

int derFiles(const std::string& folder)
{
    int count = 0;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            count += name.size() > 4 && name.compare(name.size() - 4, 4, ".der") == 0;
        }
        ::closedir(dir);
    }
    return count;
}

bool exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

TEST_F(CapiTest, BindingToAMissingStoreIsTheWindowsError)
{
    removeStore("NoSuchStore");
    try {
        bind_cert_to_store(base64::encode(root().der("leaf256")), u"NoSuchStore");
        ADD_FAILURE() << "no error";
    } catch (const PError& e) {
        // ERROR_FILE_NOT_FOUND, the system's code for a store that is not there.
        EXPECT_EQ(e.code(), 2);
        EXPECT_EQ(e.message().toStdString().rfind("Ошибка ", 0), 0u) << e.message().toStdString();
        EXPECT_EQ(e.module().toStdString(), "detail/crypto/src/Certificate");
    }
    EXPECT_FALSE(exists(storeFolder("NoSuchStore")));
    // Asking for membership makes the store, which holds nothing.
    const CertificateRecord record = certificate_from_value(base64::encode(root().der("leaf256")));
    EXPECT_FALSE(cert_contained_in_store(record, u"NoSuchStore"));
    EXPECT_TRUE(exists(storeFolder("NoSuchStore")));
    EXPECT_EQ(derFiles(storeFolder("NoSuchStore")), 0);
    removeStore("NoSuchStore");
}

TEST_F(CapiTest, BindingTwiceLeavesOneCopy)
{
    removeStore("ADDRESSBOOK");
    ::mkdir(storeFolder("ADDRESSBOOK").c_str(), 0700);
    const std::string text = base64::encode(root().der("leaf512"));
    EXPECT_TRUE(bind_cert_to_store(text, u"ADDRESSBOOK"));
    EXPECT_TRUE(bind_cert_to_store(text, u"ADDRESSBOOK"));
    EXPECT_EQ(derFiles(storeFolder("ADDRESSBOOK")), 1);
    const CertificateRecord record = certificate_from_value(text);
    EXPECT_TRUE(cert_contained_in_store(record, u"ADDRESSBOOK"));
    EXPECT_FALSE(cert_contained_in_store(certificate_from_value(base64::encode(root().der("leaf256"))), u"ADDRESSBOOK"));
    // The stored bytes are the certificate's own (compared with the file openssl wrote).
    bool same = false;
    if (DIR* dir = ::opendir(storeFolder("ADDRESSBOOK").c_str())) {
        while (dirent* e = ::readdir(dir))
            if (std::string(e->d_name).find(".der") != std::string::npos)
                same = readFile(storeFolder("ADDRESSBOOK") + "/" + e->d_name) == root().der("leaf512");
        ::closedir(dir);
    }
    EXPECT_TRUE(same);
    removeStore("ADDRESSBOOK");
}

TEST_F(CapiTest, MembershipGoesByIssuerAndSerial)
{
    // Two certificates of the fixture CA with one serial number and other subjects and keys.
    ASSERT_TRUE(issue("twinA", "/CN=twinA", "0x7777"));
    ASSERT_TRUE(issue("twinB", "/CN=twinB", "0x7777"));
    ASSERT_NE(root().der("twinA"), root().der("twinB"));
    removeStore("CA");
    ::mkdir(storeFolder("CA").c_str(), 0700);
    ASSERT_TRUE(bind_cert_to_store(base64::encode(root().der("twinA")), u"CA"));
    EXPECT_TRUE(cert_contained_in_store(certificate_from_value(base64::encode(root().der("twinB"))), u"CA"));
    // Binding the second replaces the first: still one certificate in the store.
    ASSERT_TRUE(bind_cert_to_store(base64::encode(root().der("twinB")), u"CA"));
    EXPECT_EQ(derFiles(storeFolder("CA")), 1);
    removeStore("CA");
}

TEST_F(CapiTest, MembershipOfWhatIsNoCertificateIsFalse)
{
    const struct {
        std::string value;
        const char* why;
    } rows[] = {
        {"", "empty value"},
        {"not base64!", "not Base64"},
        {"AAAA", "Base64 of no certificate"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        CertificateRecord record;
        record.value = row.value;
        EXPECT_FALSE(cert_contained_in_store(record, u"MY"));
    }
    // A certificate that does not decode is not added either; the store stays as it was.
    ::mkdir(storeFolder("CA").c_str(), 0700);
    EXPECT_THROW(bind_cert_to_store("AAAA", u"CA"), PError);
    EXPECT_EQ(derFiles(storeFolder("CA")), 0);
    removeStore("CA");
}

} // namespace
