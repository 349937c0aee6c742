#pragma once
// The serial scanner "Scanlatch": port settings as properties, codes as external events.
#include <mutex>
#include <string>

#include "SerialPortReader.h"
#include "SmallAddIn.h"

namespace portwatch {

extern const small::AddInTable kScanlatchTable;

class Scanlatch : public small::SmallAddIn, public IReader {
public:
    Scanlatch();
    ~Scanlatch() override;

    void OnReader(const std::u16string& code) override;

    // The reader, for the tests that count its reads.
    const SerialPortReader& portReader() const { return reader; }

protected:
    void trace(const char* operation) override;
    bool getProp(long num, tVariant* value) override;
    bool setProp(long num, tVariant* value) override;
    bool callProc(long num, tVariant* params, long count) override;

private:
    bool claim();
    void release();

    bool m_bClaimed = false;
    std::mutex eventLock; // the event texts, read on the reader thread
    std::u16string eventDescription = u"Barcode";
    std::u16string eventName = u"Scanlatch";
    SerialPortReader reader;
};

} // namespace portwatch
