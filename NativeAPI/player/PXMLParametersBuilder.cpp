/*
 * Builds a settings document as a tinyxml2 tree and prints it as text. The private record works as
 * a cursor: it remembers the root, the current page and the current group, and an add call hangs
 * its new element under the matching one. Calls therefore have to run page, group, parameter, and
 * starting a page drops the current group. The tree owns the elements; the cursor pointers are
 * borrowed and end with clear().
 */
#include "PXMLParametersBuilder.h"

#include <tinyxml2.h>

#include "PDebug.h"

struct PXMLParametersBuilderPrivate {
    // The first argument turns on entity processing, so characters such as an ampersand in a
    // caption are escaped when the tree is printed.
    tinyxml2::XMLDocument document{true, tinyxml2::PRESERVE_WHITESPACE};
    tinyxml2::XMLElement* root = nullptr;
    tinyxml2::XMLElement* page = nullptr;
    tinyxml2::XMLElement* group = nullptr;
};

namespace {

const char* typeWord(PXMLParametersBuilder::ParametersTypes type)
{
    switch (type) {
    case PXMLParametersBuilder::Boolean: return "Boolean";
    case PXMLParametersBuilder::Number: return "Number";
    case PXMLParametersBuilder::String: return "String";
    }
    // Reached when a number outside 1 to 3 was cast to the enum; TypeValue is then written as
    // empty text.
    return "";
}

// Shared by both addParameter overloads, which add their own part to the returned element. The
// caller must have checked that d->group is set, since it is used here without a test.
tinyxml2::XMLElement* newParameter(PXMLParametersBuilderPrivate* d, const PString& name, const PString& caption,
                                   const PString& description, PXMLParametersBuilder::ParametersTypes type,
                                   const PString& defaultValue)
{
    tinyxml2::XMLElement* p = d->document.NewElement("Parameter");
    d->group->InsertEndChild(p);
    p->SetAttribute("Name", name.toStdString().c_str());
    p->SetAttribute("Caption", caption.toStdString().c_str());
    p->SetAttribute("Description", description.toStdString().c_str());
    p->SetAttribute("TypeValue", typeWord(type));
    p->SetAttribute("DefaultValue", defaultValue.toStdString().c_str());
    return p;
}

} // namespace

PXMLParametersBuilder::PXMLParametersBuilder() : d(new PXMLParametersBuilderPrivate)
{
    init();
}

PXMLParametersBuilder::~PXMLParametersBuilder()
{
    delete d;
}

void PXMLParametersBuilder::init()
{
    // Expects an empty document, as the constructor and clear() provide: it appends a declaration
    // and a root and leaves the page and group pointers alone.
    d->document.InsertEndChild(d->document.NewDeclaration());
    d->root = d->document.NewElement("Settings");
    d->document.InsertEndChild(d->root);
}

void PXMLParametersBuilder::clear()
{
    d->document.Clear();
    d->document.ClearError();
    // Clear() has destroyed the elements these pointed to, so they are reset before init() sets a
    // new root.
    d->root = d->page = d->group = nullptr;
    init();
}

bool PXMLParametersBuilder::addPage(const PString& caption)
{
    if (!d->root)
        return false;
    tinyxml2::XMLElement* page = d->document.NewElement("Page");
    page->SetAttribute("Caption", caption.toStdString().c_str());
    // The current page is the last one added, so inserting after it keeps pages in call order.
    // Groups follow the same scheme in addGroup.
    if (d->page)
        d->root->InsertAfterChild(d->page, page);
    else
        d->root->InsertFirstChild(page);
    d->page = page;
    // Without this, the next parameter would land in a group of the previous page.
    d->group = nullptr;
    return true;
}

bool PXMLParametersBuilder::addGroup(const PString& caption)
{
    if (!d->page)
        return false;
    tinyxml2::XMLElement* group = d->document.NewElement("Group");
    group->SetAttribute("Caption", caption.toStdString().c_str());
    if (d->group)
        d->page->InsertAfterChild(d->group, group);
    else
        d->page->InsertFirstChild(group);
    d->group = group;
    return false;
}

bool PXMLParametersBuilder::addParameter(const PString& name, const PString& caption, const PString& description,
                                         ParametersTypes type, const PString& defaultValue, const ChoiceList& choices)
{
    PLAYER_TRACE_SCOPE("PXMLParametersBuilder::addParameter");
    if (!d->group)
        return false;
    tinyxml2::XMLElement* p = newParameter(d, name, caption, description, type, defaultValue);
    // An empty list leaves the parameter without a ChoiceList element rather than with an empty
    // one.
    if (choices.empty())
        return false;
    tinyxml2::XMLElement* list = d->document.NewElement("ChoiceList");
    p->InsertFirstChild(list);
    for (const auto& choice : choices) {
        tinyxml2::XMLElement* item = d->document.NewElement("Item");
        // The pair ("1", "One") becomes an Item with Value "1" and the text "One".
        item->SetAttribute("Value", choice.first.toStdString().c_str());
        item->SetText(choice.second.toStdString().c_str());
        list->InsertEndChild(item);
    }
    return false;
}

bool PXMLParametersBuilder::addParameter(const PString& name, const PString& caption, const PString& description,
                                         ParametersTypes type, const PString& defaultValue, bool readOnly)
{
    if (!d->group)
        return false;
    tinyxml2::XMLElement* p = newParameter(d, name, caption, description, type, defaultValue);
    p->SetAttribute("ReadOnly", readOnly ? "True" : "False");
    return false;
}

PString PXMLParametersBuilder::toString(const std::string&) const
{
    tinyxml2::XMLPrinter printer;
    d->document.Print(&printer);
    // The printer owns the buffer behind CStr(), so the text is copied before the printer goes out
    // of scope.
    return PString(std::string(printer.CStr()));
}
