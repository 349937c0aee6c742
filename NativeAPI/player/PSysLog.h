#ifndef PSYSLOG_H
#define PSYSLOG_H

#include <memory>
#include <streambuf>
#include <string>

class PPropertyBag;
struct PSysLogPrivate;

// Stream buffer over the POSIX system log: one record per write, under the tag
// given to open(). Single characters sent through a stream (overflow) are dropped.
class PSysLog : public std::streambuf {
public:
    PSysLog();
    ~PSysLog() override;
    PSysLog(const PSysLog&) = delete;
    PSysLog& operator=(const PSysLog&) = delete;

    // Reads "tag" and "flags" from the bag; false (and no change) for an empty tag.
    bool open(const PPropertyBag& settings);
    bool isOpen() const;
    explicit operator bool() const;
    // The kind does not change the record's priority.
    bool write(int kind, const char* text, unsigned long length);
    // The tag is kept, so later records still go out (the C library reconnects).
    void close();

protected:
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int_type overflow(int_type c) override;

private:
    std::unique_ptr<PSysLogPrivate> d;
};

#endif
