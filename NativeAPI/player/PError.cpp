#include "PError.h"

#include "pconversion.h"

namespace {
// A moved-from error reads as the default one.
const PErrorPrivate& readable(const PSharedDataPtr<PErrorPrivate>& d)
{
    static const PErrorPrivate none;
    return d.record() ? *d.record() : none;
}
}  // namespace

PError::PError() = default;

PError::PError(int code, const PString& message)
{
    setError(code, message);
}

PError::PError(int code, const PString& message, const PString& module, const PString& method, int line)
{
    setError(code, message);
    setInfo(module, method, line);
}

void PError::setError(int code, const PString& message)
{
    PErrorPrivate* p = d.writableRecord();
    p->code = code;
    p->message = message;
}

void PError::setInfo(const PString& module, const PString& method, int line)
{
    PErrorPrivate* p = d.writableRecord();
    p->module = module;
    p->method = method;
    p->line = line;
}

void PError::clear()
{
    d = PSharedDataPtr<PErrorPrivate>();
}

int PError::code() const
{
    return readable(d).code;
}

int PError::line() const
{
    return readable(d).line;
}

PString PError::message() const
{
    return readable(d).message;
}

PString PError::module() const
{
    return readable(d).module;
}

PString PError::method() const
{
    return readable(d).method;
}

PString PError::toString() const
{
    const PErrorPrivate* p = &readable(d);
    PString text;
    if (!p->module.isEmpty()) {
        text += p->module;
        text += PString(":");
    }
    if (!p->method.isEmpty()) {
        text += p->method;
        text += PString(":");
    }
    if (p->line > 0)
        text += PString(player::t2s<char>(p->line));
    text += PString("[");
    text += PString(player::t2s<char>(p->code));
    text += PString("]");
    text += p->message;
    return text;
}

bool pSetError(PError* sink, const PError& error)
{
    if (sink) {
        *sink = error;
        return error.code() == 0;
    }
    if (error.code() != 0)
        throw error;
    return true;
}

bool pClearError(PError* sink)
{
    if (sink)
        *sink = PError();
    return true;
}
