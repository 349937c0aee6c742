#ifndef SIGVAULT_XML_QUIET_H
#define SIGVAULT_XML_QUIET_H

#include <libxml/xmlerror.h>

namespace detail {
namespace crypto {

// libxml2 reports to stderr unless told otherwise; inside an add-in its failures are ours
// to report. Silences this thread's libxml2 messages for the scope.
class XmlQuietErrors {
public:
    XmlQuietErrors();
    ~XmlQuietErrors();
    XmlQuietErrors(const XmlQuietErrors&) = delete;
    XmlQuietErrors& operator=(const XmlQuietErrors&) = delete;

private:
    xmlStructuredErrorFunc previous;
    void* previousContext;
};

} // namespace crypto
} // namespace detail

#endif
