/* The platform floor: the least an X11 program does to show a 600 x 300 window and fill it.
   It draws its fill on Expose, as a toolkit does, so its first frame is its own drawing. */

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

enum { width = 600, height = 300 };

int main (void)
{
    Display* display = XOpenDisplay (NULL);
    if (display == NULL)
        return 1;

    int screen = DefaultScreen (display);
    XSetWindowAttributes attributes = { 0 };
    attributes.background_pixmap = None;
    attributes.event_mask = ExposureMask;

    Window window = XCreateWindow (display, RootWindow (display, screen),
                                   (DisplayWidth (display, screen) - width) / 2,
                                   (DisplayHeight (display, screen) - height) / 2,
                                   width, height, 0, CopyFromParent, InputOutput, CopyFromParent,
                                   CWBackPixmap | CWEventMask, &attributes);

    /* What the benchmark and a window manager look for: a name, the owner, a fixed size and
       the close protocol. */
    XStoreName (display, window, "OrvelXlibFloor");
    long pid = (long) getpid();
    XChangeProperty (display, window, XInternAtom (display, "_NET_WM_PID", False), XA_CARDINAL,
                     32, PropModeReplace, (unsigned char*) &pid, 1);
    XSizeHints* hints = XAllocSizeHints();
    hints->flags = PMinSize | PMaxSize;
    hints->min_width = hints->max_width = width;
    hints->min_height = hints->max_height = height;
    XSetWMNormalHints (display, window, hints);
    XFree (hints);
    Atom deleteWindow = XInternAtom (display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols (display, window, &deleteWindow, 1);

    GC gc = XCreateGC (display, window, 0, NULL);
    XSetForeground (display, gc, 0x333333); /* a 24-bit TrueColor visual, as Xvfb's */
    XMapWindow (display, window);

    for (;;)
    {
        XEvent event;
        XNextEvent (display, &event);

        if (event.type == Expose && event.xexpose.count == 0)
        {
            XFillRectangle (display, window, gc, 0, 0, width, height);
            XFlush (display);
        }
        else if (event.type == ClientMessage && (Atom) event.xclient.data.l[0] == deleteWindow)
        {
            break;
        }
    }

    XFreeGC (display, gc);
    XDestroyWindow (display, window);
    XCloseDisplay (display);
    return 0;
}
