#ifndef XPCOM_LAYER_INTERNAL_H
#define XPCOM_LAYER_INTERNAL_H

#include "xpcom/glue.h"
#include "xpcom/threads.h"

namespace xpcom {
namespace layer {

// The main thread's loop (threads.cpp).
void startMainThread();
void stopMainThread();  // runs what is queued, then drops the rest
nsIThread* mainThread();
nsIThreadManager* threadManager();

// Constructors of the built-in classes.
nsresult newTimer(nsISupports* outer, const nsIID& iid, void** result);
nsresult newVariant(nsISupports* outer, const nsIID& iid, void** result);
nsresult getXPConnect(nsISupports* outer, const nsIID& iid, void** result);
nsresult getThreadManager(nsISupports* outer, const nsIID& iid, void** result);

} // namespace layer
} // namespace xpcom

#endif
