#ifndef XPCOM_LAYER_BROWSER_H
#define XPCOM_LAYER_BROWSER_H

// The browser's side of the layer: starting and ending it, and loading component libraries.

#include "xpcom/xpcom.h"

extern "C" {
// Starts the layer; the calling thread becomes the main thread. Answers the service manager.
XPCOM_API nsresult NS_InitXPCOM(nsIServiceManager** result);
// Drops the services and the registrations, runs what is still queued for the main thread
// and unloads the component libraries. Main thread only.
XPCOM_API nsresult NS_ShutdownXPCOM(nsIServiceManager* manager);
// Loads a component library by its full path, takes its module from NSGetModule and lets
// it register its classes.
XPCOM_API nsresult NS_RegisterComponentLibrary(const char* path);
}

#endif
