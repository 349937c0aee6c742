#ifndef SIGVAULT_HOST_STRING_H
#define SIGVAULT_HOST_STRING_H

#include <string>

#include "tessary/memory_manager.h"
#include "tessary/tvariant.h"

// Hands a text result to Tessary: a wide string allocated with the host's memory manager.
// False without a variant or manager, for an empty text, and when the host refuses memory.
bool setVariantWString(tVariant* variant, const std::u16string& text, IMemoryManager* memory);

// The add-in's private folder "T8EXT<pid>" in the user's temporary folder; "" on failure.
std::u16string createTempFolder();

// The add-in objects of the process count themselves in and out; when the last one leaves,
// each folder createTempFolder answered is removed if it is empty, so that a long-running
// host does not keep one folder per process for ever.
void tempFolderUserArrived();
void tempFolderUserLeft();

#endif
