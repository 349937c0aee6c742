/*
 * Keeps a record for each registered parameter next to an XML builder that describes the visible
 * ones. Registration writes to both; setParameter later changes only the record, so getXML() goes
 * on showing defaults while getSettings() returns current values. Pages and groups exist only in
 * the builder. Failures in setParameter are thrown and caught inside it, then kept as the last
 * error. There is no locking.
 */
#include "PVKSettings.h"

#include <exception>
#include <map>

#include "PDebug.h"
#include "pconversion.h"

namespace {

const char kModule[] = "NativeAPI/player/PVKSettings";
#if PLAYER_SCOPED_TRACE
const char kSetMethod[] = "setParameter";
#else
const char kSetMethod[] = "";
#endif

// `line` is the __LINE__ of the throwing statement, which tells apart failures that share a code.
PError settingsError(int code, const char* message, int line)
{
    return PError(code, PString(message), PString(kModule), PString(kSetMethod), line);
}

} // namespace

struct PVKSettingsPrivate {
    PError lastError;
    std::map<PString, PVKSettingsParameterMetadata> parameters;
    PXMLParametersBuilder builder;
};

namespace {

// The parameter's own record, holding its default; false when the name is taken.
bool addRecord(PVKSettingsPrivate& d, const PString& name, PXMLParametersBuilder::ParametersTypes type,
               const PString& defaultValue, bool readOnly, bool hidden, const PVKSettingsConverter& converter)
{
    // Tested before operator[] below, which would create the record and so hide that the name was
    // new.
    if (d.parameters.count(name))
        return false;
    PVKSettingsParameterMetadata& record = d.parameters[name];
    record.hidden = hidden;
    record.readOnly = readOnly;
    record.converter = converter;
    record.type = type;
    // The default is stored as text whatever the parameter's type. A numeric parameter with
    // default "5" therefore holds a string until setParameter puts a converted value in its place.
    record.value = PVariant(defaultValue.toStdString());
    return true;
}

} // namespace

PVKSettings::PVKSettings() : d(new PVKSettingsPrivate) {}

PVKSettings::~PVKSettings()
{
    delete d;
}

bool PVKSettings::addPage(const PString& caption) { return d->builder.addPage(caption); }

bool PVKSettings::addGroup(const PString& caption) { return d->builder.addGroup(caption); }

bool PVKSettings::addParameter(const PString& name, const PString& caption, const PString& description,
                               PXMLParametersBuilder::ParametersTypes type, const PString& defaultValue,
                               const PXMLParametersBuilder::ChoiceList& choices, bool hidden,
                               const PVKSettingsConverter& converter)
{
    PLAYER_TRACE_SCOPE("PVKSettings::addParameter");
    // The record comes first because it detects duplicates. A repeated name returns here, before
    // the builder could get a second element for it.
    if (!addRecord(*d, name, type, defaultValue, false, hidden, converter))
        return false;
    // A hidden parameter stays out of the XML but can be set, and getSettings() returns it like
    // the others.
    if (!hidden)
        d->builder.addParameter(name, caption, description, type, defaultValue, choices);
    return true;
}

bool PVKSettings::addParameter(const PString& name, const PString& caption, const PString& description,
                               PXMLParametersBuilder::ParametersTypes type, const PString& defaultValue, bool readOnly,
                               bool hidden, const PVKSettingsConverter& converter)
{
    // This overload passes the read-only flag on to the form and takes no choice list; the one
    // above records its parameters as writable.
    if (!addRecord(*d, name, type, defaultValue, readOnly, hidden, converter))
        return false;
    if (!hidden)
        d->builder.addParameter(name, caption, description, type, defaultValue, readOnly);
    return true;
}

bool PVKSettings::empty() const { return d->parameters.empty(); }

PPropertyBag PVKSettings::getSettings() const
{
    PPropertyBag bag;
    // Entries come in the map's order of names, not in the order of registration.
    for (const auto& entry : d->parameters)
        bag.addValue(entry.first, entry.second.value);
    return bag;
}

PString PVKSettings::getXML() const { return d->builder.toString("UTF-8"); }

bool PVKSettings::setParameter(const PString& name, tVariant* value)
{
    PError error;
    try {
        // Checked before the name, so a null value gives code 2 even for an unknown parameter.
        if (!value)
            throw settingsError(2, "Parameter value corrupted", __LINE__);
        auto it = d->parameters.find(name);
        if (it == d->parameters.end())
            throw settingsError(100, "Wrong parameter name", __LINE__);
        // Neither the type nor the read-only flag is checked: the flag is for the settings form.
        PVKSettingsParameterMetadata& record = it->second;
        PVariant converted;
        if (record.converter) {
            // A converter's result is stored without a validity test. To refuse a value it has to
            // throw: a PError is kept as it is, anything else becomes code 2.
            converted = record.converter(value);
        } else {
            converted = player::var2var(value);
            if (!converted.isValid())
                throw settingsError(100, "Wrong parameter type/value", __LINE__);
        }
        // The last step that can change the record, so a failed conversion leaves the earlier
        // value in place.
        record.value = converted;
    } catch (const PError& e) {
        error = e;
    } catch (...) {
        error = settingsError(2, "", __LINE__);
    }
    // Success does not reset the last error. After a failed call and then a good one,
    // getLastError() still describes the failure until clear() or the next one.
    if (error.code() != 0)
        d->lastError = error;
    return error.code() == 0;
}

PError PVKSettings::getLastError() const { return d->lastError; }

void PVKSettings::clear()
{
    // Builder and records must be emptied together: with records left behind, registering the same
    // names again would be refused and their elements would be missing from the XML.
    d->builder.clear();
    d->lastError = PError();
    d->parameters.clear();
}
