// The PKCS#11 token methods (44 to 65): parameters, one operation of the token layer, the answer.
#include "CXMLDSign.h"

#include <nlohmann/json.hpp>

#include "AddInErrors.h"
#include "VariantGetters.h"
#include "host_string.h"
#include "pconversion.h"
#include "pkcs11_cms.h"
#include "pkcs11_config.h"
#include "pkcs11_errors.h"
#include "pkcs11_info.h"
#include "pkcs11_slots.h"
#include "pkcs11_token.h"
#include "pkcs11_wrapper.h"
#include "utf_conversion.h"

namespace pk = detail::pkcs11;

namespace {

// What the handler raises itself for an empty key identifier.
struct KeyLabelMissing {
};

std::u16string wide(const std::string& utf8)
{
    return utf8ToWstring(utf8);
}

// A line without its line feed: report() adds it.
std::u16string withoutNewline(std::u16string line)
{
    // Takes off one line feed at most; without this, the line would end in two once report adds
    // its own.
    if (!line.empty() && line.back() == u'\n')
        line.pop_back();
    return line;
}

} // namespace

void CXMLDSign::reportToken(tVariant* result, const addon_exception::AddonException& e)
{
    report(result, e.code(), e.title(), e.text(), e.codeText(), withoutNewline(tokenErrorLine(e)));
}

// A PError has no title or code text of its own, so both go in empty. The family version above
// fills them from the exception.
void CXMLDSign::reportToken(tVariant* result, const PError& e)
{
    const std::u16string message = wide(e.message().toStdString());
    report(result, e.code(), std::u16string(), message, std::u16string(), withoutNewline(tokenErrorLine(e)));
}

// Answers false only for an unknown number. A failed operation is reported and still answers true,
// so the error records have to be read to tell it from success.
bool CXMLDSign::callToken(long num, tVariant* result, const Params& p)
{
    // Refuses an empty value, since variantToUtf8 has no case for TV_EMPTY. Parameters read
    // through variantToWString instead, such as the subject and extensions of method 54, may be
    // left empty.
    auto text = [&](long i) { return variantToUtf8(p.at(i)); };
    try {
        switch (num) {
        case 44:
            storeBool(result, pk::init_library(variantToWString(p.at(0))));
            break;
        case 45:
            storeText(result, wide(pk::get_slot_list(variantToBool(p.at(0)))));
            break;
        case 46:
            storeText(result, wide(pk::get_token_info(text(0))));
            break;
        case 47:
            storeText(result, wide(pk::get_slot_info(text(0))));
            break;
        case 48:
            storeText(result, wide(pk::get_support_mechanisms(text(0))));
            break;
        case 49: {
            const std::string slot = text(0), pin = text(1);
            storeText(result, wide(pk::enum_public_keys(slot, pin)));
            break;
        }
        case 50: {
            // Slot, label, security-officer PIN, user PIN; the layer takes the user PIN second.
            const std::string slot = text(0), label = text(1), soPin = text(2), userPin = text(3);
            storeBool(result, pk::init_token(slot, userPin, label, soPin));
            break;
        }
        case 51: {
            const std::string slot = text(0), pin = text(1);
            // Read as 64 bits so that a large number given as a real gets through: 2147483649.0
            // fits the unsigned 32-bit mechanism, but variantToInt32 would refuse it.
            const int64_t mechanism = variantToInt64(p.at(2));
            const std::string id = text(3);
            storeBool(result, pk::create_key_pair(slot, pin, static_cast<uint32_t>(mechanism), id));
            break;
        }
        case 52: {
            const std::string slot = text(0), pin = text(1), id = text(2);
            storeBool(result, pk::delete_key_pair(slot, pin, id));
            break;
        }
        case 53: {
            const std::string slot = text(0), pin = text(1), id = text(2);
            const std::string key = pk::get_public_key(slot, pin, id);
            // The key is binary, so it is copied into the result as a blob. A failed copy is
            // raised here, because otherwise the call would answer true with no key and no error.
            if (!player::blob2var(result, key.data(), static_cast<unsigned long>(key.size()), memory_))
                P_THROW(1, "Failed to transfer operation result to output");
            break;
        }
        case 54: {
            const std::string slot = text(0), pin = text(1), id = text(2);
            const std::u16string subject = variantToWString(p.at(3));
            const std::u16string extensions = variantToWString(p.at(4));
            storeText(result, wide(pk::create_csr(slot, pin, id, subject, extensions)));
            break;
        }
        // The three methods take the same four parameters and answer with text, so only the
        // operation differs; 57 is the last branch of the choice.
        case 55:
        case 56:
        case 57: {
            const std::string slot = text(0), pin = text(1), id = text(2), data = text(3);
            const std::string answer = num == 55   ? pk::hash(slot, pin, id, data)
                                       : num == 56 ? pk::sign(slot, pin, id, data)
                                                   : pk::sign_with_hash(slot, pin, id, data);
            storeText(result, wide(answer));
            break;
        }
        case 58: {
            // The signature comes before the data, in the call as well as in the layer's function.
            const std::string slot = text(0), pin = text(1), id = text(2), signature = text(3), data = text(4);
            storeBool(result, pk::verify_sign(slot, pin, id, signature, data));
            break;
        }
        case 59:
            storeText(result, pk::get_library_paths());
            break;
        case 60: {
            // No key identifier: refused before the token is touched.
            const std::string id = text(3);
            if (id.empty())
                throw KeyLabelMissing();
            const std::string slot = text(0), pin = text(1), certificate = text(2);
            storeBool(result, pk::import_certificate(slot, pin, id, certificate));
            break;
        }
        case 61: {
            const std::string slot = text(0), pin = text(1);
            // Started as an array explicitly: a default json value is null, so a token without
            // certificates would give "null" instead of "[]".
            nlohmann::json list = nlohmann::json::array();
            for (const std::string& pem : pk::list_certificates(slot, pin))
                list.push_back(pem);
            storeText(result, wide(list.dump(4)));
            break;
        }
        case 62: {
            // Here the slot is a number, while the other methods that take one read it as text.
            const int32_t slot = variantToInt32(p.at(0));
            const std::string pin = text(1), certificate = text(2), data = text(3);
            // The number is dropped, as is the one at position 6; converting them only refuses
            // values that are not numbers.
            variantToInt32(p.at(4));
            const bool detached = variantToBool(p.at(5));
            variantToInt32(p.at(6));
            storeText(result, wide(cms_sign(static_cast<uint32_t>(slot), pin, certificate, data, detached)));
            break;
        }
        case 63: {
            // Only the signature is checked, against the message's own certificates. The layer
            // swallows a failure and answers false; the method raises it, so that the page
            // finds the failure and its reason in ErrorList and never a bare false.
            const std::string message = text(0), data = text(1);
            PError reason;
            // The fourth argument is true only when data was given. With empty data the call has
            // nothing but the message to check.
            if (!cms_verify_sign(message, data, {}, !data.empty(), &reason))
                throw reason.code() != 0 ? reason : PError(1, PString("CMS verify error: "));
            storeBool(result, true);
            break;
        }
        case 64:
            storeText(result, pk::get_supported_backends());
            break;
        case 65:
            storeText(result, pk::get_default_backend_settings(variantToWString(p.at(0))));
            break;
        default:
            return false;
        }
    } catch (const KeyLabelMissing&) {
        // The two records differ: the last error gets the texts of entry 1 and is skipped when
        // hideErrors_ is set, while the error list gets this line in either case. The catch must
        // stay ahead of the general one, which would report entry 1 alone.
        const std::u16string line = u"Cannot find key label.";
        const addon_exception::XMLDSignAddInException entry1(1, true);
        if (!hideErrors_)
            recordLastError(entry1.code(), entry1.title(), entry1.text(), entry1.codeText());
        errorList_ += line + u"\n";
        if (result)
            result->type = TV_EMPTY;
    } catch (const addon_exception::AddonException& e) {
        reportToken(result, e);
    } catch (const PError& e) {
        reportToken(result, e);
    } catch (...) {
        // Parameters of the wrong type end here, since the getters raise std::invalid_argument. So
        // does a certificate text that is not valid UTF-8, on which the JSON dump of method 61
        // throws.
        reportEntry1(result);
    }
    return true;
}
