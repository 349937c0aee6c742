/*
 * Maps the host's numbered property and method calls onto a SerialPortReader and turns the codes
 * it delivers into ExternalEvent calls. getProp, setProp and callProc work on indexes into the
 * tables at the top, while OnReader is called from the reader's own thread. claim() and release()
 * use m_bClaimed so that repeated calls open or close the port once. Line settings and the port
 * name have to be written before a claim, because the reader takes them over only when it opens.
 * The two event texts may change while the port is open, since eventLock guards them between
 * threads.
 */
#include "Scanlatch.h"

#include <cstring>

#include "Trace.h"

namespace portwatch {

namespace {

// The values are the indexes the host passes, so their order must match the rows of props; Port is
// 5 in both.
enum Prop { Claimed, DataBits, EventDescription, EventName, Parity, Port, Speed, StopBits, StopChar };
enum Method { Claim, Close };

const small::MemberName props[] = {
    {u"Claimed", u"УстройствоЗанято"},
    {u"DataBits", u"БитДанных"},
    {u"EventDescription", u"ОписаниеСобытия"},
    {u"EventName", u"ИмяСобытия"},
    {u"Parity", u"Четность"},
    {u"Port", u"Порт"},
    {u"Speed", u"Скорость"},
    {u"StopBits", u"СтопБит"},
    {u"StopChar", u"СтопСимвол"},
};

const small::MethodInfo methods[] = {
    {{u"Claim", u"Занять"}, 0, false},
    {{u"Close", u"Отсоединить"}, 0, false},
};

void putInt(tVariant* value, int32_t number)
{
    *value = tVariant();
    value->type = TV_I4;
    value->value.i32 = number;
}

} // namespace

// The counts 2 and 9 must follow the lengths of methods and props. The header's extern declaration
// gives this const external linkage, which exports.cpp needs.
const small::AddInTable kScanlatchTable = {
    u"Scanlatch", u"Scanlatch", methods, 2, props, 9, small::Language::English, small::Language::English,
    nullptr, 0, u"rus_RUS",
};

Scanlatch::Scanlatch() : SmallAddIn(kScanlatchTable), reader(this) {}

Scanlatch::~Scanlatch()
{
    // Stops the reader thread while OnReader and the event texts it uses still exist.
    reader.close();
}

bool Scanlatch::claim()
{
    if (!m_bClaimed)
        m_bClaimed = reader.open();
    return m_bClaimed;
}

void Scanlatch::release()
{
    if (m_bClaimed) {
        reader.close();
        m_bClaimed = false;
    }
}

void Scanlatch::trace(const char* operation)
{
#ifdef PORTWATCH_EARLIER_BUILD
    // The earlier build has no trace call in SetLocale.
    if (std::strcmp(operation, "SetLocale") == 0)
        return;
#endif
    traceHook(operation);
}

void Scanlatch::OnReader(const std::u16string& code)
{
    trace("OnReader");
    IAddInDefBase* host = connection();
    if (!host)
        return;
    // Copied under the lock and used after it, so a host that writes EventName while handling the
    // event does not block on eventLock.
    std::u16string name, message;
    {
        std::lock_guard<std::mutex> guard(eventLock);
        name = eventName;
        message = eventDescription;
    }
    if (host->GetEventBufferDepth() < 100)
        host->SetEventBufferDepth(100);
    static_assert(sizeof(char16_t) == sizeof(WCHAR_T), "one UTF-16 unit");
    host->ExternalEvent(reinterpret_cast<const WCHAR_T*>(name.c_str()), reinterpret_cast<const WCHAR_T*>(message.c_str()),
                        reinterpret_cast<const WCHAR_T*>(code.c_str()));
}

bool Scanlatch::getProp(long num, tVariant* value)
{
    switch (num) {
    case Claimed:
        *value = tVariant();
        value->type = TV_BOOL;
        // Without a claim of its own the object tries the port, so a port held elsewhere or
        // missing also reads as true.
        value->value.b = m_bClaimed || !reader.probe();
        return true;
    case DataBits: putInt(value, reader.dataBits); return true;
    case Parity: putInt(value, reader.parity); return true;
    case Speed: putInt(value, reader.speed); return true;
    case StopBits: putInt(value, reader.stopBits); return true;
    case StopChar: putInt(value, reader.stopChar); return true;
    case Port: return putText(value, reader.portName);
    case EventDescription:
    case EventName: {
        std::u16string text;
        {
            std::lock_guard<std::mutex> guard(eventLock);
            text = num == EventName ? eventName : eventDescription;
        }
        return putText(value, text);
    }
    default: return false;
    }
}

bool Scanlatch::setProp(long num, tVariant* value)
{
    switch (num) {
    case Claimed:
        if (value->type != TV_BOOL)
            return false;
        // The write answers true even if the port fails to open; the Claim method returns that
        // result instead.
        if (value->value.b)
            claim();
        else
            release();
        return true;
    case DataBits:
    case Parity:
    case Speed:
    case StopBits:
    case StopChar: {
        if (value->type != TV_I4)
            return false;
        const int32_t v = value->value.i32;
        switch (num) {
        case DataBits: reader.dataBits = v; break;
        case Parity: reader.parity = v; break;
        case Speed: reader.speed = v; break;
        case StopBits: reader.stopBits = v; break;
        // Keeps the low byte as a signed number: 240 is 0xF0 and is stored as -16, 300 is 0x12C
        // and is stored as 0x2C, 44.
        default: reader.stopChar = static_cast<int8_t>(static_cast<uint8_t>(v & 0xFF)); break;
        }
        return true;
    }
    case Port:
    case EventDescription:
    case EventName: {
        std::u16string text;
        if (!small::stringValue(*value, text))
            return false;
        if (num == Port) {
            reader.portName = text;
        } else {
            std::lock_guard<std::mutex> guard(eventLock);
            (num == EventName ? eventName : eventDescription) = text;
        }
        return true;
    }
    default: return false;
    }
}

bool Scanlatch::callProc(long num, tVariant*, long)
{
    switch (num) {
    case Claim: return claim();
    case Close: release(); return true;
    default: return false;
    }
}

} // namespace portwatch
