/*
 * Turns signature texts into parameter and result entries, and checks variants against them.
 * fromString cuts the text at its parentheses and looks up each type name; check later walks the
 * resulting entries in call order and leaves each value to its entry. Failures on both sides are
 * PError values labelled with the method unit's module name. A check stores or throws its error,
 * whereas parsing stores it if asked and falls back to the default signature.
 */
#include "PMethodSemantic.h"

#include <cstring>
#include <iostream>

#include "PDebug.h"
#include "pconversion.h"

namespace {

#if PLAYER_SCOPED_TRACE
const char* const kParseMethod = "fromString";
const char* const kCheckMethod = "check";
#else
const char* const kParseMethod = "";
const char* const kCheckMethod = "";
#endif

// Signature errors are reported under the method unit, which owns signatures.
PString methodModule()
{
    // The last occurrence of the name is replaced and the text around it kept: a module text
    // ending in "PMethodSemantic" comes out ending in "PMethod". A text without the name passes
    // through unchanged.
    std::string path = P_MODULE.toStdString();
    const char* own = "PMethodSemantic";
    std::string::size_type at = path.rfind(own);
    if (at != std::string::npos)
        path.replace(at, std::strlen(own), "PMethod");
    return PString(path);
}

PError methodError(int code, const PString& message, const char* method, int line)
{
    return PError(code, message, methodModule(), PString(method), line);
}

// Runs a check: its error goes to `error` when one is given and is thrown otherwise.
template <typename Check>
bool runCheck(PError* error, Check check)
{
    PError working;
    try {
        // A check may fail by filling `working` or by throwing. Both ways end in the same
        // variable, so the code after the try block has one value to store or throw.
        check(working);
    } catch (const PError& e) {
        working = e;
    } catch (...) {
        working = methodError(2, PString(), kCheckMethod, __LINE__);
    }
    if (error)
        *error = working;
    else if (working.code() != 0)
        throw working;
    return working.code() == 0;
}

} // namespace

PMethodSemantic::PMethodSemantic() = default;

PMethodSemantic::PMethodSemantic(const std::vector<PSemanticEntry>& parameters, const PSemanticEntry& result)
{
    PMethodSemanticPrivate* p = d.writableRecord();
    p->parameters = parameters;
    p->result = result;
}

unsigned long PMethodSemantic::parametersCount() const { return d.record()->parameters.size(); }
// Type 0 marks a procedure, and a negative type counts as no result too.
bool PMethodSemantic::hasRetValue() const { return d.record()->result.type() > 0; }
bool PMethodSemantic::isValid() const { return true; }

PVariant PMethodSemantic::defValue(unsigned long index) const
{
    const PMethodSemanticPrivate* p = d.record();
    return index < p->parameters.size() ? p->parameters[index].defValue() : PVariant();
}

PSemanticEntry PMethodSemantic::parameter(unsigned long index) const
{
    const PMethodSemanticPrivate* p = d.record();
    return index < p->parameters.size() ? p->parameters[index] : PSemanticEntry();
}

PSemanticEntry PMethodSemantic::result() const { return d.record()->result; }

bool PMethodSemantic::check(unsigned long index, const tVariant* value, PError* error) const
{
    const PMethodSemanticPrivate* p = d.record();
    return runCheck(error, [&](PError& working) {
        if (index >= p->parameters.size())
            working = methodError(111, PString(), kCheckMethod, __LINE__);
        else
            p->parameters[index].check(value, nullptr);
    });
}

bool PMethodSemantic::check(const tVariant* values, PError* error) const
{
    const unsigned long count = parametersCount();
    return runCheck(error, [&](PError& working) {
        for (unsigned long i = 0; i < count; ++i) {
            // A null array is not offset: every declared parameter is then checked against null.
            // With no parameters the loop does not run and the check passes.
            const tVariant* value = values ? values + i : nullptr;
            // Passing &working makes the inner check store its error instead of throwing it, so
            // the position can be added here. If the second parameter fails with message "m", the
            // text becomes "Parameter failed with error: [index = 1] m" under the same code. The
            // first failure ends the loop.
            if (!check(i, value, &working)) {
                PString message = PString("Parameter failed with error: ") + PString("[index = ") +
                                  PString(player::t2s<char>(i)) + PString("] ") + working.message();
                working = methodError(working.code(), message, kCheckMethod, __LINE__);
                break;
            }
        }
    });
}

PMethodSemantic PMethodSemantic::fromString(const std::string& text)
{
    PError error;
    PMethodSemantic semantic = fromString(text, &error);
    if (error.code() != 0) {
        // A rejected signature would silently register a parameterless procedure.
        std::string line = "PMethodSemantic::fromString: rejected signature \"" + text + "\": " +
                           error.toString().toStdString();
        // Through the debug output when it is on, straight to stderr when it is not.
        if (PDebug::debugLevel() >= 0)
            PDebug(0) << line;
        else
            std::cerr << "[W]" << line << std::endl;
    }
    return semantic;
}

PMethodSemantic PMethodSemantic::fromString(const std::string& text, PError* error)
{
    const PString badSemantic("bad semantic");
    PMethodSemantic semantic;
    PError working;
    try {
        if (text.empty())
            throw methodError(2, badSemantic, kParseMethod, __LINE__);
        std::string::size_type open = text.find('(');
        if (open == std::string::npos)
            throw methodError(100, badSemantic, kParseMethod, __LINE__);
        std::string::size_type close = text.find(')');
        // The order test also guards the length close - open - 1 used below: it is unsigned and
        // would wrap round for a text such as ")(".
        if (close == std::string::npos || close < open)
            throw methodError(100, badSemantic, kParseMethod, __LINE__);

        // In "BOOL(STR,REF)" open is 4 and close is 12, so the result name is "BOOL" and the list
        // is the 7 characters "STR,REF". A negative type means that the name is unknown.
        int resultType = PSemanticEntry::typeByName(player::trimed(text.substr(0, open)));
        if (resultType < 0)
            throw methodError(100, badSemantic, kParseMethod, __LINE__);

        std::vector<PSemanticEntry> parameters;
        // Cut first, trim each piece after: only a truly empty tail is dropped, so "(STR, )"
        // has two parameters and "( )" one.
        const std::string list = text.substr(open + 1, close - open - 1);
        if (!list.empty()) {
            std::vector<std::string> names = player::split(list, ',');
            for (const std::string& name : names) {
                int type = PSemanticEntry::typeByName(player::trimed(name));
                if (type < 0)
                    throw methodError(100, badSemantic, kParseMethod, __LINE__);
                // Text order becomes index order, which check relies on to pair entries with
                // consecutive values.
                parameters.push_back(PSemanticEntry(type, false));
            }
        }
        // Built only once every name has been resolved, so one unknown type rejects the whole
        // signature and no shortened parameter list gets out.
        semantic = PMethodSemantic(parameters, PSemanticEntry(resultType, true));
    } catch (const PError& e) {
        working = e;
        semantic = PMethodSemantic();
    } catch (...) {
        working = methodError(2, PString(), kParseMethod, __LINE__);
        semantic = PMethodSemantic();
    }
    // Unlike in runCheck, nothing is thrown when `error` is null: the caller then sees only the
    // default signature.
    if (error)
        *error = working;
    return semantic;
}
