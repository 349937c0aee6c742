// Type libraries over the descriptions servers export: ITypeLib and ITypeInfo over a copy,
// loading from a module and from the registry, and the per-user registration.
#include "oaidl.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "automation_server.h"
#include "registry_keys.h"
#include "winreg.h"

// Copies the static type description a server module exports into owned, reference-counted data
// and answers type queries from that copy. A library object and the type objects it hands out
// share the one copy, which stays unchanged once built, so only the table of lent function
// descriptors needs a lock. Types refer to each other by index, interfaces first and classes after
// them, and callers see that index plus one as a reference, with zero standing for IDispatch. The
// registry functions write a module's path under its library id, version, locale and platform.
// Lookup by id builds the same key, reads the path and goes through the ordinary module load.
const IID IID_ITypeInfo = {0x00020401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_ITypeLib = {0x00020402, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

using winstandin::com::hasSubkeys;
using winstandin::com::keyExists;
using winstandin::com::SingleInterface;
using winstandin::com::writeText;

// The marshaller of Automation interfaces, named by their Interface keys.
const char16_t kAutomationProxy[] = u"{00020424-0000-0000-C000-000000000046}";

// vt is the innermost type and pointers the levels of indirection around it, so a BSTR* is VT_BSTR
// with pointers 1. flags holds PARAMFLAG_ bits, of which PARAMFLAG_FRETVAL moves the parameter
// into the return type.
struct Param {
    std::u16string name;
    VARTYPE vt = VT_EMPTY;
    uint16_t pointers = 0;
    uint16_t flags = 0;
    int type = -1;  // index of an interface for VT_USERDEFINED
};
struct Function {
    DISPID id = 0;
    std::u16string name, help;
    std::vector<Param> params;
    WORD flags = 0;
};
struct Interface {
    GUID iid{};
    std::u16string name, help;
    // Index into Library::interfaces. Walks along the bases end only at -1, so bases must not form
    // a cycle.
    int base = -1;  // -1: IDispatch
    std::vector<Function> functions;
    WORD typeFlags = 0;
};
struct Class {
    GUID clsid{};
    std::u16string name, help;
    // Index into Library::interfaces, or -1 when the description names no default or one that the
    // library does not list.
    int defaultInterface = -1;
    WORD typeFlags = 0;
};
struct Library {
    GUID libid{};
    std::u16string name, help;
    WORD major = 0, minor = 0;
    LCID lcid = 0;
    SYSKIND syskind = SYS_WIN64;
    std::vector<Interface> interfaces;
    std::vector<Class> classes;
    // Type indexes run over the interfaces and then the classes: with 3 interfaces and 1 class the
    // count is 4 and the class has index 3. Every index check here relies on that order.
    UINT count() const { return static_cast<UINT>(interfaces.size() + classes.size()); }
};

std::u16string text(const char16_t* t) { return t ? std::u16string(t) : std::u16string(); }

char16_t folded(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// Compares without regard to case for ASCII letters only; other characters must match exactly. A
// null b matches nothing, not even an empty name.
bool sameName(const std::u16string& a, const OLECHAR* b)
{
    if (!b)
        return false;
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (folded(a[i]) != folded(b[i]))
            return false;
    // Both strings must end together, otherwise a prefix would match: "Add" against "AddItem"
    // leaves the loop at i = 3, where b still has a character.
    return i == a.size() && b[i] == 0;
}

// The caller owns the string and frees it with SysFreeString.
BSTR bstr(const std::u16string& t) { return SysAllocStringLen(t.data(), static_cast<UINT>(t.size())); }

// GetDocumentation's answer: the name and help text, no help context or file.
HRESULT documentation(const std::u16string& n, const std::u16string& h, BSTR* name, BSTR* doc, DWORD* helpContext,
                      BSTR* helpFile)
{
    // Each output is optional, so a caller asking for the name alone gets no other string to free.
    if (name)
        *name = bstr(n);
    if (doc)
        *doc = bstr(h);
    if (helpContext)
        *helpContext = 0;
    if (helpFile)
        *helpFile = nullptr;
    return S_OK;
}

// Makes a deep copy: strings, GUIDs and arrays are duplicated and pointers between interfaces
// become indexes. The result holds no pointer into d, so it outlives the module that d came from.
std::shared_ptr<Library> copyOf(const TessaryTypeLibrary& d)
{
    auto lib = std::make_shared<Library>();
    lib->libid = d.libid ? *d.libid : IID_NULL;
    lib->name = text(d.name);
    lib->help = text(d.help);
    lib->major = d.major;
    lib->minor = d.minor;
    lib->lcid = d.lcid;
    lib->syskind = d.syskind;
    // Finds an interface by its address in the description, not by its IID. A null pointer or an
    // interface outside the library's list gives -1, which as a base or a parameter type then
    // reads as IDispatch.
    auto indexOf = [&d](const TessaryTypeInterface* face) {
        for (UINT i = 0; face && i < d.interfaceCount; ++i)
            if (d.interfaces[i] == face)
                return static_cast<int>(i);
        return -1;
    };
    for (UINT i = 0; i < d.interfaceCount; ++i) {
        const TessaryTypeInterface& f = *d.interfaces[i];
        Interface out;
        out.iid = f.iid ? *f.iid : IID_NULL;
        out.name = text(f.name);
        out.help = text(f.help);
        // A base may stand later in the list than the interface deriving from it, because the
        // search runs over the description rather than over the part copied so far.
        out.base = indexOf(f.base);
        out.typeFlags = f.typeFlags;
        for (UINT k = 0; k < f.functionCount; ++k) {
            const TessaryTypeFunction& fn = f.functions[k];
            Function g;
            g.id = fn.id;
            g.name = text(fn.name);
            g.help = text(fn.help);
            g.flags = fn.funcFlags;
            for (UINT p = 0; p < fn.paramCount; ++p)
                g.params.push_back({text(fn.params[p].name), fn.params[p].vt, fn.params[p].pointers, fn.params[p].flags,
                                    indexOf(fn.params[p].type)});
            out.functions.push_back(std::move(g));
        }
        lib->interfaces.push_back(std::move(out));
    }
    for (UINT i = 0; i < d.classCount; ++i) {
        const TessaryTypeClass& c = d.classes[i];
        lib->classes.push_back({c.clsid ? *c.clsid : IID_NULL, text(c.name), text(c.help), indexOf(c.defaultInterface),
                                c.typeFlags});
    }
    return lib;
}

class TypeLib;

// One type of a library: index < interfaces: an interface; then the classes; -1 the
// IDispatch every interface ends in.
class TypeInfo final : public SingleInterface<ITypeInfo, IID_ITypeInfo> {
public:
    TypeInfo(std::shared_ptr<Library> lib, ITypeLib* owner, int index);

    HRESULT GetTypeAttr(TYPEATTR** attr) override;
    HRESULT GetTypeComp(void** comp) override
    {
        if (comp)
            *comp = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetFuncDesc(UINT index, FUNCDESC** desc) override;
    HRESULT GetVarDesc(UINT, void** desc) override
    {
        if (desc)
            *desc = nullptr;
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT GetNames(MEMBERID id, BSTR* names, UINT max, UINT* count) override;
    HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* type) override;
    HRESULT GetImplTypeFlags(UINT index, INT* flags) override;
    HRESULT GetIDsOfNames(OLECHAR** names, UINT count, MEMBERID* ids) override;
    // Checks that the member exists in this interface or one of its bases, then leaves the call to
    // the object itself. A class or the plain IDispatch has no members here, so each id is refused
    // for them.
    HRESULT Invoke(void* instance, MEMBERID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                   UINT* argError) override
    {
        if (!instance)
            return E_INVALIDARG;
        if (!interfaceData() || !find(id))
            return DISP_E_MEMBERNOTFOUND;
        // The cast from void* adjusts nothing, so instance must have been passed as an IDispatch
        // pointer; a pointer to another base of the same object would call through the wrong
        // table.
        return static_cast<IDispatch*>(instance)->Invoke(id, IID_NULL, 0, flags, params, result, exception, argError);
    }
    HRESULT GetDocumentation(MEMBERID id, BSTR* name, BSTR* doc, DWORD* helpContext, BSTR* helpFile) override;
    HRESULT GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override { return TYPE_E_ELEMENTNOTFOUND; }
    HRESULT GetRefTypeInfo(HREFTYPE type, ITypeInfo** info) override;
    HRESULT AddressOfMember(MEMBERID, INVOKEKIND, void** address) override
    {
        if (address)
            *address = nullptr;
        return E_NOTIMPL;
    }
    HRESULT CreateInstance(IUnknown*, REFIID, void** object) override
    {
        if (object)
            *object = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetMops(MEMBERID, BSTR* mops) override
    {
        if (mops)
            *mops = nullptr;
        return S_OK;
    }
    HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) override;
    void ReleaseTypeAttr(TYPEATTR* attr) override { delete attr; }
    // Erasing the entry frees the descriptor together with its parameter array and pointer chain.
    // A descriptor must come back to the type object that lent it, since each keeps its own table;
    // a pointer missing from the table is ignored.
    void ReleaseFuncDesc(FUNCDESC* desc) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_descs.erase(desc);
    }
    void ReleaseVarDesc(void*) override {}

private:
    // Gives back the reference taken in the constructor. Descriptors still in the table are freed
    // along with the object, so none may be used after its last release.
    ~TypeInfo() { m_owner->Release(); }

    // Owns everything a lent FUNCDESC points to. The chain is a deque because growing it at the
    // end leaves the addresses of earlier elements valid, and the TYPEDESCs link to each other by
    // address.
    struct FuncHolder {
        FUNCDESC desc{};
        std::vector<ELEMDESC> params;
        std::deque<TYPEDESC> chain;
    };

    const Interface* interfaceData() const
    {
        return m_index >= 0 && size_t(m_index) < m_lib->interfaces.size() ? &m_lib->interfaces[m_index] : nullptr;
    }
    const Class* classData() const
    {
        // For index -1 or an interface this subtraction wraps around, which is harmless for
        // unsigned values: the tests below reject those cases before the result is used as an
        // index.
        const size_t at = size_t(m_index) - m_lib->interfaces.size();
        return m_index >= 0 && size_t(m_index) >= m_lib->interfaces.size() && at < m_lib->classes.size()
                   ? &m_lib->classes[at]
                   : nullptr;
    }
    // The functions of the interface and of the ones it derives from.
    UINT inheritedCount(const Interface& face) const
    {
        // Counts the functions of the bases only, not those of face. With a base of 2 functions
        // deriving from one of 3 the result is 5.
        UINT n = 0;
        for (int b = face.base; b >= 0; b = m_lib->interfaces[b].base)
            n += static_cast<UINT>(m_lib->interfaces[b].functions.size());
        return n;
    }
    // Searches from the interface itself down through its bases, so a derived function hides an
    // inherited one with the same id. The pointer refers into the shared library data and stays
    // valid as long as m_lib does.
    const Function* find(MEMBERID id) const
    {
        for (const Interface* face = interfaceData(); face;
             face = face->base >= 0 ? &m_lib->interfaces[face->base] : nullptr)
            for (const Function& f : face->functions)
                if (f.id == id)
                    return &f;
        return nullptr;
    }
    // Writes one VT_PTR link per level and the real type at the end. For VT_BSTR with pointers 1,
    // root becomes VT_PTR and points to a chain element holding VT_BSTR; with pointers 0, root
    // itself holds VT_BSTR and the chain stays untouched.
    void describe(TYPEDESC& root, std::deque<TYPEDESC>& chain, VARTYPE vt, int pointers, int type) const
    {
        TYPEDESC* at = &root;
        for (int i = 0; i < pointers; ++i) {
            at->vt = VT_PTR;
            chain.emplace_back();
            at->lptdesc = &chain.back();
            at = at->lptdesc;
        }
        at->vt = vt;
        // References are index plus one, so an interface at index 2 gives 3, and a type of -1
        // gives 0, which GetRefTypeInfo resolves to IDispatch.
        if (vt == VT_USERDEFINED)
            at->hreftype = static_cast<HREFTYPE>(type + 1);
    }

    std::shared_ptr<Library> m_lib;
    // A counted reference, held from constructor to destructor, so the library object lives at
    // least as long as its types.
    ITypeLib* m_owner;
    int m_index;
    std::mutex m_lock;
    // Lent descriptors by address, guarded by m_lock. The holder lives on the heap, so its
    // descriptor keeps its address when the table changes.
    std::map<FUNCDESC*, std::unique_ptr<FuncHolder>> m_descs;
};

class TypeLib final : public SingleInterface<ITypeLib, IID_ITypeLib> {
public:
    explicit TypeLib(std::shared_ptr<Library> lib) : m_lib(std::move(lib)) {}

    UINT GetTypeInfoCount() override { return m_lib->count(); }
    // Makes a new object on each call, so two requests for one index give different pointers over
    // the same data. The caller owns the reference.
    HRESULT GetTypeInfo(UINT index, ITypeInfo** info) override
    {
        if (!info)
            return E_INVALIDARG;
        *info = nullptr;
        if (index >= m_lib->count())
            return TYPE_E_ELEMENTNOTFOUND;
        *info = new TypeInfo(m_lib, this, static_cast<int>(index));
        return S_OK;
    }
    HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) override
    {
        if (!kind)
            return E_INVALIDARG;
        if (index >= m_lib->count())
            return TYPE_E_ELEMENTNOTFOUND;
        *kind = index < m_lib->interfaces.size() ? TKIND_DISPATCH : TKIND_COCLASS;
        return S_OK;
    }
    // Looks through the interfaces before the classes, so an interface wins should both carry the
    // same GUID. A class position is shifted by the number of interfaces to get its type index.
    HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) override
    {
        if (!info)
            return E_INVALIDARG;
        *info = nullptr;
        for (size_t i = 0; i < m_lib->interfaces.size(); ++i)
            if (m_lib->interfaces[i].iid == guid)
                return GetTypeInfo(static_cast<UINT>(i), info);
        for (size_t i = 0; i < m_lib->classes.size(); ++i)
            if (m_lib->classes[i].clsid == guid)
                return GetTypeInfo(static_cast<UINT>(m_lib->interfaces.size() + i), info);
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT GetLibAttr(TLIBATTR** attr) override
    {
        if (!attr)
            return E_INVALIDARG;
        *attr = new TLIBATTR{m_lib->libid, m_lib->lcid, m_lib->syskind, m_lib->major, m_lib->minor, 0};
        return S_OK;
    }
    HRESULT GetTypeComp(void** comp) override
    {
        if (comp)
            *comp = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetDocumentation(INT index, BSTR* name, BSTR* doc, DWORD* helpContext, BSTR* helpFile) override
    {
        const std::u16string* n = nullptr;
        const std::u16string* h = nullptr;
        // Index -1 asks for the library itself; the remaining valid indexes are those of
        // GetTypeInfo.
        if (index == -1) {
            n = &m_lib->name;
            h = &m_lib->help;
        } else if (index >= 0 && size_t(index) < m_lib->interfaces.size()) {
            n = &m_lib->interfaces[index].name;
            h = &m_lib->interfaces[index].help;
        } else if (index >= 0 && size_t(index) < m_lib->count()) {
            n = &m_lib->classes[index - m_lib->interfaces.size()].name;
            h = &m_lib->classes[index - m_lib->interfaces.size()].help;
        } else {
            return TYPE_E_ELEMENTNOTFOUND;
        }
        return documentation(*n, *h, name, doc, helpContext, helpFile);
    }
    // Looks at the names of interfaces, their functions and classes; parameter names and the
    // library's own name do not count.
    HRESULT IsName(OLECHAR* name, ULONG, BOOL* found) override
    {
        if (!name || !found)
            return E_INVALIDARG;
        *found = FALSE;
        for (const Interface& face : m_lib->interfaces) {
            if (sameName(face.name, name))
                *found = TRUE;
            for (const Function& f : face.functions)
                if (sameName(f.name, name))
                    *found = TRUE;
        }
        for (const Class& c : m_lib->classes)
            if (sameName(c.name, name))
                *found = TRUE;
        return S_OK;
    }
    // On entry found holds the room in infos and ids, on return the number of matches written.
    // Only function names are searched, and an inherited function is reported once, under the
    // interface that declares it.
    HRESULT FindName(OLECHAR* name, ULONG, ITypeInfo** infos, MEMBERID* ids, USHORT* found) override
    {
        if (!name || !infos || !ids || !found)
            return E_INVALIDARG;
        USHORT n = 0;
        for (size_t i = 0; i < m_lib->interfaces.size() && n < *found; ++i)
            for (const Function& f : m_lib->interfaces[i].functions)
                if (sameName(f.name, name) && n < *found) {
                    // The index comes from the loop over the interfaces and so is in range. The
                    // caller must release each of the returned type objects.
                    GetTypeInfo(static_cast<UINT>(i), &infos[n]);
                    ids[n++] = f.id;
                }
        *found = n;
        return S_OK;
    }
    void ReleaseTLibAttr(TLIBATTR* attr) override { delete attr; }

    const Library& data() const { return *m_lib; }

private:
    ~TypeLib() = default;
    std::shared_ptr<Library> m_lib;
};

// The library pointer is borrowed from the caller, so the object takes a reference of its own,
// which the destructor returns.
TypeInfo::TypeInfo(std::shared_ptr<Library> lib, ITypeLib* owner, int index)
    : m_lib(std::move(lib)), m_owner(owner), m_index(index)
{
    m_owner->AddRef();
}

// Builds a separate structure for the caller, to be handed back through ReleaseTypeAttr. Fields
// that do not apply to the kind of type stay zero from the value initialisation.
HRESULT TypeInfo::GetTypeAttr(TYPEATTR** attr)
{
    if (!attr)
        return E_INVALIDARG;
    auto* a = new TYPEATTR{};
    a->lcid = m_lib->lcid;
    a->memidConstructor = MEMBERID_NIL;
    a->memidDestructor = MEMBERID_NIL;
    a->cbAlignment = sizeof(void*);
    a->cbSizeInstance = sizeof(void*);
    if (const Interface* face = interfaceData()) {
        a->guid = face->iid;
        a->typekind = TKIND_DISPATCH;
        a->cFuncs = static_cast<WORD>(face->functions.size());
        // An interface has exactly one implemented type, its base or IDispatch when base is -1,
        // and GetRefTypeOfImplType answers index 0 accordingly.
        a->cImplTypes = 1;
        // IDispatch occupies 7 slots, three from IUnknown and four of its own; inherited functions
        // follow, then the interface's own. With 2 inherited and 3 own functions that is 12 slots,
        // or 96 bytes with 8-byte pointers. cFuncs above counts the own functions only.
        a->cbSizeVft = static_cast<WORD>((7 + inheritedCount(*face) + face->functions.size()) * sizeof(void*));
        a->wTypeFlags = face->typeFlags;
    } else if (const Class* c = classData()) {
        a->guid = c->clsid;
        a->typekind = TKIND_COCLASS;
        a->cImplTypes = c->defaultInterface >= 0 ? 1 : 0;
        a->wTypeFlags = c->typeFlags;
    } else {
        a->guid = IID_IDispatch;
        a->typekind = TKIND_INTERFACE;
        a->cbSizeVft = 7 * sizeof(void*);
    }
    *attr = a;
    return S_OK;
}

// Takes an index into the interface's own functions; inherited ones are reached through the base's
// type object. The result must go back through ReleaseFuncDesc on this same object.
HRESULT TypeInfo::GetFuncDesc(UINT index, FUNCDESC** desc)
{
    if (!desc)
        return E_INVALIDARG;
    *desc = nullptr;
    const Interface* face = interfaceData();
    if (!face || index >= face->functions.size())
        return TYPE_E_ELEMENTNOTFOUND;
    const Function& f = face->functions[index];
    auto holder = std::make_unique<FuncHolder>();
    FUNCDESC& d = holder->desc;
    d.memid = f.id;
    d.funckind = FUNC_DISPATCH;
    d.invkind = INVOKE_FUNC;
    d.callconv = CC_STDCALL;
    // Byte offset of the function's slot, counted as for cbSizeVft: with 2 inherited functions,
    // index 1 lies in slot 10, at offset 80 with 8-byte pointers.
    d.oVft = static_cast<SHORT>((7 + inheritedCount(*face) + index) * sizeof(void*));
    d.wFuncFlags = f.flags;
    d.elemdescFunc.tdesc.vt = VT_VOID;
    for (const Param& p : f.params) {
        // The return-value parameter becomes the function's result and loses one level, the
        // pointer the callee writes through: VT_I4 with pointers 1 is described as returning
        // VT_I4. It does not count in cParams.
        if (p.flags & PARAMFLAG_FRETVAL) {
            describe(d.elemdescFunc.tdesc, holder->chain, p.vt, p.pointers > 0 ? p.pointers - 1 : 0, p.type);
            continue;
        }
        ELEMDESC e{};
        describe(e.tdesc, holder->chain, p.vt, p.pointers, p.type);
        e.paramdesc.wParamFlags = p.flags;
        // Copying the ELEMDESC is fine although it may link to other TYPEDESCs, because those
        // links lead into the holder's chain and not into the local e.
        holder->params.push_back(e);
    }
    d.cParams = static_cast<SHORT>(holder->params.size());
    // Taken only after the last push_back, since a growing vector moves its elements and would
    // leave this pointer dangling.
    d.lprgelemdescParam = holder->params.empty() ? nullptr : holder->params.data();
    *desc = &d;
    // The descriptor is built without the lock, as no other thread can reach it yet; only the
    // change to the table is guarded.
    std::lock_guard<std::mutex> guard(m_lock);
    m_descs[&d] = std::move(holder);
    return S_OK;
}

// Writes the function's name first, then the parameter names in order, and stops at max without an
// error. With max 2 and three parameters, the function and its first parameter are returned. The
// return-value parameter is left out, matching GetFuncDesc.
HRESULT TypeInfo::GetNames(MEMBERID id, BSTR* names, UINT max, UINT* count)
{
    if (!names || !count)
        return E_INVALIDARG;
    *count = 0;
    const Function* f = find(id);
    if (!f)
        return TYPE_E_ELEMENTNOTFOUND;
    if (max == 0)
        return S_OK;
    names[(*count)++] = bstr(f->name);
    for (const Param& p : f->params)
        if (!(p.flags & PARAMFLAG_FRETVAL) && *count < max)
            names[(*count)++] = bstr(p.name);
    return S_OK;
}

HRESULT TypeInfo::GetRefTypeOfImplType(UINT index, HREFTYPE* type)
{
    if (!type)
        return E_INVALIDARG;
    if (index != 0)
        return TYPE_E_ELEMENTNOTFOUND;
    // A base of -1 yields reference 0, the IDispatch; a base at index 0 yields 1.
    if (const Interface* face = interfaceData()) {
        *type = static_cast<HREFTYPE>(face->base + 1);
        return S_OK;
    }
    if (const Class* c = classData()) {
        // Agrees with GetTypeAttr, which reports no implemented types for a class without a
        // default interface.
        if (c->defaultInterface < 0)
            return TYPE_E_ELEMENTNOTFOUND;
        *type = static_cast<HREFTYPE>(c->defaultInterface + 1);
        return S_OK;
    }
    return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT TypeInfo::GetImplTypeFlags(UINT index, INT* flags)
{
    if (!flags)
        return E_INVALIDARG;
    if (index != 0 || (!interfaceData() && !classData()))
        return TYPE_E_ELEMENTNOTFOUND;
    *flags = classData() ? IMPLTYPEFLAG_FDEFAULT : 0;
    return S_OK;
}

// names[0] is the function and the rest are its parameters. An unknown function fails at once,
// while an unknown parameter leaves DISPID_UNKNOWN in its place, lets the others be resolved and
// turns the overall result into DISP_E_UNKNOWNNAME.
HRESULT TypeInfo::GetIDsOfNames(OLECHAR** names, UINT count, MEMBERID* ids)
{
    if (!names || !ids || count == 0)
        return E_INVALIDARG;
    // Filled in first so that each slot has a defined value on failure. DISPID_UNKNOWN is negative
    // and cannot be mistaken for a parameter position, which starts at 0.
    for (UINT i = 0; i < count; ++i)
        ids[i] = DISPID_UNKNOWN;
    const Function* found = nullptr;
    // Ends with the first interface that has the name, starting at the most derived one. Within
    // one interface the last function of that name is taken.
    for (const Interface* face = interfaceData(); face && !found;
         face = face->base >= 0 ? &m_lib->interfaces[face->base] : nullptr)
        for (const Function& f : face->functions)
            if (sameName(f.name, names[0]))
                found = &f;
    if (!found)
        return DISP_E_UNKNOWNNAME;
    ids[0] = found->id;
    HRESULT hr = S_OK;
    for (UINT i = 1; i < count; ++i) {
        MEMBERID position = 0;
        // Positions count only the parameters a caller passes. For a return value followed by a
        // and b, the flagged entry is skipped before the increment, so a is 0 and b is 1.
        for (const Param& p : found->params) {
            if (p.flags & PARAMFLAG_FRETVAL)
                continue;
            if (sameName(p.name, names[i]))
                ids[i] = position;
            ++position;
        }
        if (ids[i] == DISPID_UNKNOWN)
            hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT TypeInfo::GetDocumentation(MEMBERID id, BSTR* name, BSTR* doc, DWORD* helpContext, BSTR* helpFile)
{
    std::u16string n, h;
    // MEMBERID_NIL asks about the type itself; other ids are looked up as functions, inherited
    // ones included.
    if (id == MEMBERID_NIL) {
        if (const Interface* face = interfaceData()) {
            n = face->name;
            h = face->help;
        } else if (const Class* c = classData()) {
            n = c->name;
            h = c->help;
        } else {
            n = u"IDispatch";
        }
    } else if (const Function* f = find(id)) {
        n = f->name;
        h = f->help;
    } else {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    return documentation(n, h, name, doc, helpContext, helpFile);
}

HRESULT TypeInfo::GetRefTypeInfo(HREFTYPE type, ITypeInfo** info)
{
    if (!info)
        return E_INVALIDARG;
    *info = nullptr;
    // Undoes the plus one: reference 0 becomes -1, the IDispatch, and with 3 interfaces reference
    // 4 becomes 3, the first class. The new object shares this one's data and library object.
    const int index = static_cast<int>(type) - 1;
    if (index < -1 || index >= static_cast<int>(m_lib->count()))
        return TYPE_E_ELEMENTNOTFOUND;
    *info = new TypeInfo(m_lib, m_owner, index);
    return S_OK;
}

HRESULT TypeInfo::GetContainingTypeLib(ITypeLib** lib, UINT* index)
{
    if (!lib)
        return E_INVALIDARG;
    *lib = m_owner;
    m_owner->AddRef();
    if (index)
        *index = m_index < 0 ? 0 : static_cast<UINT>(m_index);
    return S_OK;
}

// Lower case, without prefix or padding: 0x0409 becomes "409" and 0 becomes "0". Locale keys are
// written and looked up in this form, so changing it would hide existing registrations.
std::u16string hex(uint32_t value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%x", value);
    return std::u16string(buffer, buffer + std::char_traits<char>::length(buffer));
}

// Both parts are decimal and unpadded, so 1 and 10 give "1.10". Registration, lookup and removal
// share this form and have to keep agreeing.
std::u16string decimalVersion(WORD major, WORD minor)
{
    const std::string t = std::to_string(major) + "." + std::to_string(minor);
    return std::u16string(t.begin(), t.end());
}

std::u16string guidText(REFGUID guid)
{
    // A GUID in braces takes 38 characters plus the terminator, which fits in 40.
    OLECHAR buffer[40] = {};
    StringFromGUID2(guid, buffer, 40);
    return buffer;
}

const char16_t* kindFolder(SYSKIND kind) { return kind == SYS_WIN32 ? u"win32" : u"win64"; }

SYSKIND ownKind() { return sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32; }

// Reads one value below HKEY_CLASSES_ROOT; a null name means the key's default value. On failure
// value is left unchanged.
bool readText(const std::u16string& path, const char16_t* name, std::u16string& value)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    char16_t buffer[2048] = {};
    // Holds back one character of the zero-filled buffer, so the text ends in a terminator even if
    // the stored data has none. At most 2047 characters fit; a longer value makes the query fail
    // and the function return false.
    DWORD size = sizeof buffer - sizeof(char16_t), type = 0;
    const bool ok = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    if (ok)
        value.assign(buffer, std::char_traits<char16_t>::length(buffer));
    return ok;
}

HRESULT fromStatus(LSTATUS status)
{
    // Puts the low 16 bits of the status under the Win32 facility: ERROR_FILE_NOT_FOUND, which is
    // 2, becomes 0x80070002.
    return status == ERROR_SUCCESS ? S_OK : static_cast<HRESULT>(0x80070000u | (static_cast<uint32_t>(status) & 0xFFFF));
}

} // namespace

namespace winstandin {
namespace com {

HRESULT createTypeLib(const TessaryTypeLibrary& description, ITypeLib** lib)
{
    if (!lib)
        return E_INVALIDARG;
    *lib = nullptr;
    // Both the copy and the object allocate, so both sit inside the try, and running out of memory
    // reaches the caller as a result code instead of an exception.
    try {
        *lib = new TypeLib(copyOf(description));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

} // namespace com
} // namespace winstandin

// Loads the module, copies the description it exports and, for REGKIND_REGISTER alone, registers
// the result. On success the caller owns one reference; on failure lib is null.
HRESULT LoadTypeLibEx(const OLECHAR* path, REGKIND kind, ITypeLib** lib)
{
    if (!path || !lib)
        return E_INVALIDARG;
    *lib = nullptr;
    const std::string file = winstandin::com::utf8(std::u16string(path));
    // RTLD_LOCAL keeps the module's symbols out of later lookups by other modules, each of which
    // exports its description under the same name.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return TYPE_E_CANTLOADLIBRARY;
    const auto* description = static_cast<const TessaryTypeLibrary*>(dlsym(handle, "TessaryTypeLibraryResource"));
    HRESULT hr = description ? winstandin::com::createTypeLib(*description, lib) : TYPE_E_CANTLOADLIBRARY;
    // The description lies inside the module, so closing must wait until createTypeLib has made
    // its copy; after that the library no longer depends on the module.
    dlclose(handle);
    if (SUCCEEDED(hr) && kind == REGKIND_REGISTER) {
        const std::u16string whole(path);
        // The help directory is the module's folder with its slash: "/opt/app/lib.so" gives
        // "/opt/app/". Without a slash, rfind returns npos, adding one wraps to 0 and the
        // directory is empty.
        hr = RegisterTypeLibForUser(*lib, path, whole.substr(0, whole.rfind(u'/') + 1).c_str());
        // A library that could not be registered is not handed out, so the reference made above is
        // dropped here.
        if (FAILED(hr)) {
            (*lib)->Release();
            *lib = nullptr;
        }
    }
    return hr;
}

HRESULT LoadTypeLib(const OLECHAR* path, ITypeLib** lib) { return LoadTypeLibEx(path, REGKIND_NONE, lib); }

HRESULT QueryPathOfRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, BSTR* path)
{
    if (!path)
        return E_INVALIDARG;
    *path = nullptr;
    const std::u16string base = u"TypeLib\\" + guidText(libid) + u"\\" + decimalVersion(major, minor) + u"\\";
    // The locale, then its primary language, then the neutral one.
    for (const LCID tried : {lcid, LCID(lcid & 0x3FF), LCID(0)}) {
        std::u16string value;
        if (readText(base + hex(tried) + u"\\" + kindFolder(ownKind()), nullptr, value)) {
            *path = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
            return S_OK;
        }
    }
    return TYPE_E_LIBNOTREGISTERED;
}

HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** lib)
{
    if (!lib)
        return E_INVALIDARG;
    *lib = nullptr;
    BSTR path = nullptr;
    HRESULT hr = QueryPathOfRegTypeLib(libid, major, minor, lcid, &path);
    if (SUCCEEDED(hr))
        hr = LoadTypeLib(path, lib);
    // Reached on failure as well, where path is still null; SysFreeString accepts that.
    SysFreeString(path);
    return hr;
}

HRESULT RegisterTypeLibForUser(ITypeLib* lib, const OLECHAR* path, const OLECHAR* helpDir)
{
    // Registration reads the copied data directly, so only library objects of this class are
    // accepted. A null lib also gives null here and is refused.
    auto* ours = dynamic_cast<TypeLib*>(lib);
    if (!ours || !path)
        return E_INVALIDARG;
    const Library& d = ours->data();
    const std::u16string version = decimalVersion(d.major, d.minor);
    const std::u16string libid = guidText(d.libid);
    const std::u16string base = u"TypeLib\\" + libid + u"\\" + version;
    LSTATUS status = writeText(HKEY_CLASSES_ROOT, base, nullptr, d.help);
    // The folder follows the platform in the description, whereas QueryPathOfRegTypeLib looks
    // under that of the running process, so the two have to agree for the path to be found.
    if (status == ERROR_SUCCESS)
        status = writeText(HKEY_CLASSES_ROOT, base + u"\\" + hex(d.lcid) + u"\\" + kindFolder(d.syskind), nullptr, path);
    if (status == ERROR_SUCCESS)
        status = writeText(HKEY_CLASSES_ROOT, base + u"\\FLAGS", nullptr, u"0");
    if (status == ERROR_SUCCESS)
        status = writeText(HKEY_CLASSES_ROOT, base + u"\\HELPDIR", nullptr,
                           helpDir ? std::u16string(helpDir) : std::u16string());
    for (const Interface& face : d.interfaces) {
        // The first failed write ends the loop, and its status becomes the result.
        if (status != ERROR_SUCCESS)
            break;
        // Only interfaces marked dual or Automation-compatible get an Interface key, because that
        // key names the Automation marshaller as their proxy.
        if (!(face.typeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION)))
            continue;
        const std::u16string key = u"Interface\\" + guidText(face.iid);
        status = writeText(HKEY_CLASSES_ROOT, key, nullptr, face.name);
        if (status == ERROR_SUCCESS)
            status = writeText(HKEY_CLASSES_ROOT, key + u"\\ProxyStubClsid32", nullptr, kAutomationProxy);
        if (status == ERROR_SUCCESS)
            status = writeText(HKEY_CLASSES_ROOT, key + u"\\TypeLib", nullptr, libid);
        if (status == ERROR_SUCCESS)
            status = writeText(HKEY_CLASSES_ROOT, key + u"\\TypeLib", u"Version", version);
    }
    return fromStatus(status);
}

// Removes the interface keys first and the version key after them, since the module's path, needed
// to learn the interfaces, is stored under the version. A library that is not registered counts as
// success.
HRESULT UnRegisterTypeLibForUser(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND kind)
{
    const std::u16string libidText = guidText(libid);
    const std::u16string top = u"TypeLib\\" + libidText;
    const std::u16string version = top + u"\\" + decimalVersion(major, minor);
    // The interfaces come from the registered library itself, when it still loads.
    std::u16string module;
    if (readText(version + u"\\" + hex(lcid) + u"\\" + kindFolder(kind), nullptr, module)) {
        ITypeLib* lib = nullptr;
        if (SUCCEEDED(LoadTypeLib(module.c_str(), &lib))) {
            // The cast holds because LoadTypeLib gets its objects from createTypeLib, which makes
            // nothing but TypeLib.
            for (const Interface& face : static_cast<TypeLib*>(lib)->data().interfaces) {
                const std::u16string key = u"Interface\\" + guidText(face.iid);
                std::u16string owner;
                // The key goes only if it still names this library; an interface since registered
                // by another library keeps its entry.
                if (readText(key + u"\\TypeLib", nullptr, owner) && owner == libidText)
                    RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
            }
            lib->Release();
        }
    }
    LSTATUS status = ERROR_SUCCESS;
    if (keyExists(HKEY_CLASSES_ROOT, version))
        status = RegDeleteTreeW(HKEY_CLASSES_ROOT, version.c_str());
    // The library's key is shared by its versions, so it is removed only when none is left: taking
    // out 1.0 while 2.0 is registered leaves it in place.
    if (status == ERROR_SUCCESS && keyExists(HKEY_CLASSES_ROOT, top) && !hasSubkeys(HKEY_CLASSES_ROOT, top))
        status = RegDeleteKeyW(HKEY_CLASSES_ROOT, top.c_str());
    return fromStatus(status);
}
