/*
 * Shows a modal GTK dialog for the host's alerts and confirmations. startGtk registers
 * gtkMessageBox with the platform layer, whose messageBox then calls it; a call first asks
 * gtkReady, which keeps the outcome of the one start attempt.
 */
#include "MessageBoxGtk.h"

#include "Platform.h"

#include <gtk/gtk.h>

#include <cstdlib>

namespace webhost {
namespace platform {

namespace {

bool hasDisplay()
{
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

// The browser's arguments are none of GTK's business: it starts with an empty list.
bool gtkReady()
{
    static int state = -1;
    // The state stays -1 while no display is named, so a later call looks again; once
    // gtk_init_check has run, its 1 or 0 is final.
    if (state < 0) {
        if (!hasDisplay())
            return false;
        state = gtk_init_check(nullptr, nullptr) ? 1 : 0;
    }
    return state == 1;
}

bool gtkMessageBox(const std::string& text, MessageKind kind)
{
    if (!gtkReady())
        return false;
    const bool confirm = kind == MessageConfirm;
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                               confirm ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // No main loop runs after the dialog returns, so the pending events are drained here to let
    // the window vanish from the screen.
    while (gtk_events_pending())
        gtk_main_iteration();
    return confirm && response == GTK_RESPONSE_YES;
}

} // namespace

void startGtk()
{
    gtk_disable_setlocale();
    setMessageBox(&gtkMessageBox);
}

} // namespace platform
} // namespace webhost
